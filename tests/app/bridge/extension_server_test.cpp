/*
 * Runs the extension bridge's server in the test process and talks to it over Unix sockets as a
 * browser extension would. Through BridgeClient a test connects, says hello, pairs and then sends
 * requests, while the fixture records each pairing question in asked and userAnswers supplies the
 * reply. RawBridgeClient writes length-prefixed frames itself where a test needs control over when
 * bytes are sent or read. The order connect, hello, pair matters, since a pair sent before hello
 * is declined. Tests that need other limits, another peer check or another socket path copy the
 * fixture server's dependencies and start a second server.
 */
#include "app/bridge/extension_server.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>

#include <chrono>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "channels/messenger_hub.h"
#include "channels/method_channel.h"
#include "core/bridge/extension_protocol.h"
#include "tests/app/bridge/bridge_test_support.h"
#include "tests/support/descriptor_squeeze.h"
#include "tests/support/hub_app_end.h"

namespace ostrel {
namespace {

using testing::BridgeClient;
using testing::waitUntil;
namespace json = boost::json;

// Names the suite; the tests use the inherited asked, extensionBridge, services and sandbox
// directly.
class ExtensionServerTest : public testing::BridgeFixture {};

using testing::HubAppEnd;

// Reduces a decrypted answer to one word to compare: the error's code, or "ok" whenever there is
// no "error" key, whatever else the answer holds.
std::string code(const json::object& inner) {
  return inner.contains("error") ? std::string(inner.at("error").at("code").as_string()) : "ok";
}

std::string frameBytes(std::string_view body) {
  std::string bytes(4, '\0');
  // The length goes first, lowest byte first, and does not count its own four bytes: "{}" becomes
  // 02 00 00 00 7b 7d, and a body of 300 bytes starts with 2c 01 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(body.size() >> (8 * i));
  return bytes.append(body);
}

std::string hexFrame(std::string_view body) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // The bytes are taken as unsigned: with a signed char, 0xff would shift to a negative index into
  // kHex instead of giving "ff".
  for (unsigned char c : frameBytes(body)) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

TEST_F(ExtensionServerTest, AnExtensionPairsThenSearchesFillsAndAsksToUnlock) {
  startServer();
  struct stat info {};
  // lstat does not follow links, so a symbolic link pointing at a socket would fail the check
  // below.
  ASSERT_EQ(::lstat(socketPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask drops the file type bits; what remains must let the owner read and write and give
  // group and others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(QFileInfo(QString::fromStdString(socketPath())).fileName(), "bridge.sock");

  BridgeClient client;
  connectAndPair(client, "chrome-extension://abc/");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].label, "Work laptop");
  ASSERT_EQ(extensionBridge->pairings().pairings().size(), 1u);
  EXPECT_EQ(extensionBridge->activity().entries().back().detail, "pair_accepted");

  // The whole text is compared, so the order of the keys counts too. No vault has been opened yet,
  // hence the empty list.
  EXPECT_EQ(json::serialize(ask(client, {{"id", "1"}, {"op", "status"}})),
            R"({"id":"1","status":"ok","result":{"locked":true,"vaults":[]}})");
  const std::int64_t vault = openVault("Personal");
  const std::int64_t item = storeLogin(vault, "Bank", "https://bank.example.co.uk/login", "me", "s3cret");
  storeLogin(vault, "Pages", "https://alice.github.io", "alice", "x");

  const json::object found = ask(client, {{"id", "2"}, {"op", "search"}, {"origin", "https://www.bank.example.co.uk"}});
  // Stops here on an error answer and prints it, because at("result") below would throw on one.
  ASSERT_EQ(code(found), "ok") << json::serialize(found);
  ASSERT_EQ(found.at("result").at("matches").as_array().size(), 1u);
  const json::value entry = found.at("result").at("matches").at(0);
  EXPECT_EQ(entry.at("title"), "Bank");
  EXPECT_EQ(entry.at("entryId").as_string(), bridge::encodeEntryId(vault, item));
  EXPECT_TRUE(ask(client, {{"id", "3"}, {"op", "search"}, {"origin", "https://bob.github.io"}})
                  .at("result")
                  .at("matches")
                  .as_array()
                  .empty())
      << "neighbours on a shared provider domain";

  // The entry id goes back just as the search gave it, together with the origin, which a fill
  // names again.
  const json::object filled =
      ask(client, {{"id", "4"},
                   {"op", "fill"},
                   {"origin", "https://www.bank.example.co.uk"},
                   {"args", {{"entryId", entry.at("entryId")}, {"fields", {"username", "password"}}}}});
  EXPECT_EQ(json::serialize(filled.at("result")), R"({"fields":{"username":"me","password":"s3cret"}})");

  (*services)->appLock().setLocked(true);
  // Locking refuses the search but leaves the session usable: the requests that follow go over the
  // same connection without pairing again.
  EXPECT_EQ(code(ask(client, {{"id", "5"}, {"op", "search"}, {"origin", "https://bank.example.co.uk"}})), "locked");
  // Without a host to raise the window, nothing was shown.
  EXPECT_EQ(json::serialize(ask(client, {{"id", "6"}, {"op", "unlock_request"}}).at("result")),
            R"({"prompted":false})");
  // "prompted" only once the host has brought the window forward; it answers late.
  channels::MessengerHub hub;
  // Counts completed raises. The hub is a local that is destroyed before the fixture's services,
  // so the host built on it is taken away again with setHost(nullptr) before the test ends.
  int raised = 0;
  // The timer's lambda keeps its own copy of result so that it can answer 300 ms after the handler
  // has returned. raised goes up just before that answer, so finding 1 right after the reply
  // proves the server waited for the host.
  channels::MethodChannel(hub.hostEnd(), "ostrel/window")
      .setMethodCallHandler([&raised](const channels::MethodCall& call, channels::MethodResult result) {
        if (call.method != "restoreAndFocus") return result.notImplemented();
        QTimer::singleShot(300, [&raised, result] {
          ++raised;
          result.success();
        });
      });
  (*services)->setHost(std::make_unique<HubAppEnd>(hub), {});
  EXPECT_EQ(json::serialize(ask(client, {{"id", "6"}, {"op", "unlock_request"}}).at("result")), R"({"prompted":true})");
  EXPECT_EQ(raised, 1) << "answered after the window came forward";
  (*services)->appLock().setLocked(false);
  // With the program unlocked there is nothing to prompt for, so the answer is false although a
  // host is now set.
  EXPECT_EQ(json::serialize(ask(client, {{"id", "7"}, {"op", "unlock_request"}}).at("result")),
            R"({"prompted":false})");
  EXPECT_EQ(raised, 1) << "an unlocked program is not raised";
  (*services)->setHost(nullptr, {});
  EXPECT_EQ(ask(client, {{"op", "ping"}}).at("id"), "0") << "a request without an id";

  // A second connection of the paired extension is greeted as paired.
  BridgeClient again;
  // The first connection is still open here, so this is a second session at the same time. It is
  // known as paired by its extension id alone, without a new pairing question.
  ASSERT_TRUE(again.started());
  again.send({{"cmd", "connect"}, {"path", socketPath()}});
  ASSERT_EQ(again.next()->at("event"), "connected");
  again.send({{"cmd", "hello"}, {"ext", "chrome-extension://abc/"}});
  const json::object ack = again.nextFrame()->at("frame").as_object();
  EXPECT_EQ(ack.at("paired"), true);
  EXPECT_EQ(ack.at("locked"), false);
}

// Both refusals come back as outer error frames on the open connection. The pings before and after
// them use one pairing, so a bad frame must neither close the session nor spoil it for the next
// good request.
TEST_F(ExtensionServerTest, ReplayedAndAlteredFramesAreRefused) {
  startServer();
  BridgeClient client;
  connectAndPair(client, "ext-replay");
  EXPECT_EQ(code(ask(client, {{"id", "1"}, {"op", "ping"}})), "ok");
  client.send({{"cmd", "replay"}});
  std::optional<json::object> frame = client.nextFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(json::serialize(frame->at("frame")),
            R"({"v":1,"op":"error","error":{"code":"unsupported","message":"replayed frame"}})");
  client.send({{"cmd", "tamper"}});
  frame = client.nextFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->at("frame").at("error").at("message"), "decryption failed");
  EXPECT_EQ(code(ask(client, {{"id", "2"}, {"op", "ping"}})), "ok") << "the session goes on";
}

// An extension's end written straight on the socket: it reads only when told
// to, so the server's answers stay unread for as long as a test wants.
class RawBridgeClient {
 public:
  // The socket does not block: a call that waited here would hold up the thread in which the
  // server object lives, and neither end would get any further.
  explicit RawBridgeClient(const std::string& path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most size - 1 bytes are copied, so the path always ends in
    // a zero byte.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~RawBridgeClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawBridgeClient(const RawBridgeClient&) = delete;
  RawBridgeClient& operator=(const RawBridgeClient&) = delete;

  bool connected() const { return connected_; }
  // As much of the bytes as the socket takes now.
  std::size_t writeSome(std::string_view bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process. A full socket and a failed send both give 0.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n > 0 ? std::size_t(n) : 0;
  }
  // Reads what has arrived; counts the whole frames and notes the end.
  void readArrived() {
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
      // Only a read of 0 bytes means the server closed its end; a negative result, such as nothing
      // having arrived yet, just ends this round.
      if (n == 0) closed_ = true;
      if (n <= 0) break;
      received_.append(chunk, std::size_t(n));
    }
    // An incomplete frame stays in received_ until a later call brings the rest. With 02 00 00 00
    // 7b held, the length is 2 but only 5 of the 6 bytes are there, so nothing is counted yet.
    while (received_.size() >= 4) {
      std::size_t length = 0;
      for (int i = 0; i < 4; ++i) length |= std::size_t(static_cast<unsigned char>(received_[i])) << (8 * i);
      if (received_.size() < 4 + length) break;
      received_.erase(0, 4 + length);
      ++frames_;
    }
  }
  std::size_t frames() const { return frames_; }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
  std::size_t frames_ = 0;
};

// A client that sends and never reads: every 6-byte frame earns an answer of
// about 85 bytes. The server stops reading while a bound of answers waits
// unsent, so the client's writes block instead of the answers piling up; once
// the client reads, every frame is answered.
TEST_F(ExtensionServerTest, AClientThatNeverReadsIsNotReadEither) {
  startServer();
  RawBridgeClient client(socketPath());
  ASSERT_TRUE(client.connected());
  std::string burst;
  // 4096 frames of 6 bytes make 24576 bytes. Because the burst is a whole number of frames,
  // sending it again and again gives an unbroken stream of frames.
  for (int i = 0; i < 4096; ++i) burst += frameBytes("{}");
  constexpr std::size_t kOffered = 4 * 1024 * 1024;
  std::size_t written = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  const bool stopped = testing::waitUntil(
      [&] {
        while (written < kOffered) {
          // Continues exactly where the last write stopped, even inside a frame: after 25000 bytes
          // the offset is 25000 % 24576 = 424, which is 4 bytes into a frame.
          const std::size_t n = client.writeSome(std::string_view(burst).substr(written % burst.size()));
          if (n == 0) break;
          written += n;
          lastProgress = std::chrono::steady_clock::now();
        }
        // Ends in one of two ways: everything was taken, which the check on written below then
        // reports, or no byte was taken for two seconds, which counts as the server having stopped
        // reading.
        return written >= kOffered || std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(2);
      },
      120000);
  ASSERT_TRUE(stopped);
  // The bound of answers (1 MiB) stands for about 74 KiB of frames; the
  // kernel's buffers hold a few hundred more.
  EXPECT_LT(written, kOffered / 4) << "the server read on while its answers piled up";
  // Holding back the reading must not drop the connection.
  EXPECT_EQ(extensionBridge->server().sessionCount(), 1);

  // The frame cut by the last write goes out whole; the client reads meanwhile.
  const std::string one = frameBytes("{}");
  // Bytes of the last frame already sent. With 100000 written, 100000 % 6 = 4, so two more bytes
  // complete it. Left cut, that frame would never be answered and the count below would stay one
  // short.
  std::size_t cut = written % one.size();
  if (cut != 0) {
    ASSERT_TRUE(testing::waitUntil([&] {
      client.readArrived();
      cut += client.writeSome(std::string_view(one).substr(cut));
      return cut == one.size();
    }));
  }
  // Rounds up to count the frame completed above, as written does not include the bytes added
  // there: (100000 + 5) / 6 = 16667.
  const std::size_t expected = (written + one.size() - 1) / one.size();
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        // Reading makes room for the answers held back, which lets the server read the remaining
        // frames. A closed connection ends the wait early, so a failure does not take the full two
        // minutes.
        client.readArrived();
        return client.frames() >= expected || client.closed();
      },
      120000));
  EXPECT_EQ(client.frames(), expected);
  EXPECT_FALSE(client.closed());
}

// Quiet connections are closed after the greeting limit until they greet,
// after the idle limit from then on.
TEST_F(ExtensionServerTest, AGreetedConnectionIsKeptForTheIdleLimit) {
  // A copy of the fixture's dependencies, changed for a second server with its own socket. The two
  // limits lie far apart so that the moment of closing shows which one applied.
  ExtensionServerDependencies deps = extensionBridge->server().dependencies();
  deps.greetingTimeoutMs = 300;
  deps.idleTimeoutMs = 60000;
  const QString path = sandbox.filePath("idle.sock");
  deps.socketPath = [path](QString*) { return std::optional<QString>(path); };
  ExtensionServer server(deps);
  bool done = false;
  // The server and the flag are passed as parameters, which the coroutine keeps in its own frame.
  // The returned task is dropped, so the flag tells the test when start() has finished.
  auto run = [](ExtensionServer* starting, bool* finished) -> QCoro::Task<> {
    co_await starting->start();
    *finished = true;
  };
  run(&server, &done);
  ASSERT_TRUE(waitUntil([&] { return done; }));
  struct Case {
    const char* name;
    std::string sent;
    bool kept;
  };
  // What counts as a greeting is the hello, not just any frame: an unknown op leaves the short
  // limit running, while a hello without an id already earns the long one.
  const Case cases[] = {
      {"says nothing", "", false},
      {"sends an unknown op", frameBytes(R"({"op":"fly"})"), false},
      {"greets", frameBytes(R"({"op":"hello","ext":"e"})"), true},
      {"greets without an id", frameBytes(R"({"op":"hello"})"), true},
  };
  for (const Case& c : cases) {
    RawBridgeClient client(path.toStdString());
    ASSERT_TRUE(client.connected()) << c.name;
    // These few bytes fit into an empty socket buffer in one write. For the silent case both sides
    // of the comparison are 0.
    ASSERT_EQ(client.writeSome(c.sent), c.sent.size()) << c.name;
    const bool closed = waitUntil(
        [&] {
          client.readArrived();
          return client.closed();
        },
        // Five greeting limits.
        1500);
    // A kept connection makes the wait run out at 1500 ms, five times the greeting limit and far
    // below the idle limit of 60000 ms.
    EXPECT_EQ(closed, !c.kept) << c.name;
  }
  server.stop();
}

TEST_F(ExtensionServerTest, MalformedFramesAreAnsweredWithoutACrash) {
  startServer();
  struct Case {
    const char* name;
    std::string hex;
    const char* answer;  // the error message, or "" for none
    bool closes;
  };
  // The cases fall into two groups. A frame holding a JSON object is answered and the connection
  // stays open, even when a field has the wrong type; a frame that cannot be read as one ends the
  // connection. The length 01 00 10 00 reads as 0x00100001, or 1048577, one byte more than 1 MiB.
  const Case cases[] = {
      {"no op", hexFrame(R"({"v":1})"), "Unknown outer op: null", false},
      {"unknown op", hexFrame(R"({"op":"fly"})"), "Unknown outer op: fly", false},
      {"enc before pairing", hexFrame(R"({"op":"enc","n":"AAAA","ct":"AAAA"})"), "not paired", false},
      {"hello with a number for ext", hexFrame(R"({"op":"hello","ext":5})"), "internal error", false},
      {"array", hexFrame("[1]"), "framing error", true},
      {"not UTF-8", hexFrame("{\"op\":\"\xff\"}"), "framing error", true},
      {"empty", "00000000", "framing error", true},
      {"longer than the limit", "01001000", "framing error", true},
  };
  for (const Case& c : cases) {
    BridgeClient client;
    ASSERT_TRUE(client.started());
    client.send({{"cmd", "connect"}, {"path", socketPath()}});
    ASSERT_EQ(client.next()->at("event"), "connected") << c.name;
    client.send({{"cmd", "raw"}, {"hex", c.hex}});
    const std::optional<json::object> frame = client.nextFrame();
    ASSERT_TRUE(frame) << c.name;
    // The message is expected in the closing cases too, so the server has to send its answer
    // before it closes.
    EXPECT_EQ(frame->at("frame").at("error").at("message"), c.answer) << c.name;
    if (c.closes) {
      EXPECT_TRUE(client.waitClosed()) << c.name;
    }
  }
  // The server still serves.
  BridgeClient after;
  ASSERT_TRUE(after.started());
  after.send({{"cmd", "connect"}, {"path", socketPath()}});
  ASSERT_EQ(after.next()->at("event"), "connected");
  after.send({{"cmd", "hello"}, {"ext", "x"}});
  EXPECT_EQ(after.nextFrame()->at("frame").at("paired"), false);
}

TEST_F(ExtensionServerTest, PairingIsDeclinedOutOfOrderForBadKeysAndWhileLocked) {
  startServer();
  BridgeClient client;
  ASSERT_TRUE(client.started());
  client.send({{"cmd", "connect"}, {"path", socketPath()}});
  ASSERT_EQ(client.next()->at("event"), "connected");
  // No hello has been sent on this connection yet, which is what gets this request declined.
  client.send({{"cmd", "pair"}, {"ext", "e"}, {"browser", "firefox"}, {"label", "x"}});
  EXPECT_EQ(client.nextFrame()->at("frame").at("reason"), "handshake_order");
  client.send({{"cmd", "hello"}, {"ext", "e"}});
  ASSERT_TRUE(client.nextFrame());
  const std::string shortKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw==";  // 31 bytes
  const std::string zeroKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";   // all zero
  // Each bad key is tried on the same connection after a single hello, so a declined pairing must
  // leave the handshake open for another attempt.
  for (const std::string& key : {shortKey, zeroKey, std::string("not base64")}) {
    client.send({{"cmd", "pair"}, {"ext", "e"}, {"browser", "firefox"}, {"label", "x"}, {"pubkey", key}});
    std::optional<json::object> frame;
    // Skips events that are not frames. If next() gives nothing, the loop ends with frame empty
    // and the ASSERT after it fails instead of the test reading a missing value.
    while ((frame = client.next()) && frame->at("event") != "frame") {
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->at("frame").at("reason"), "bad_pubkey") << key;
  }
  (*services)->appLock().setLocked(true);
  client.send({{"cmd", "pair"}, {"ext", "e"}, {"browser", "firefox"}, {"label", "x"}});
  std::optional<json::object> frame;
  while ((frame = client.next()) && frame->at("event") != "frame") {
  }
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->at("frame").at("reason"), "locked");
  // Each refusal above was made by the server itself, before the user was involved.
  EXPECT_TRUE(asked.empty()) << "nobody was asked";
}

TEST_F(ExtensionServerTest, ADeclinedPairingIsLoggedAndARevokedOneNoLongerServed) {
  startServer();
  BridgeClient client;
  ASSERT_TRUE(client.started());
  client.send({{"cmd", "connect"}, {"path", socketPath()}});
  ASSERT_EQ(client.next()->at("event"), "connected");
  client.send({{"cmd", "hello"}, {"ext", "e"}});
  ASSERT_TRUE(client.nextFrame());
  client.send({{"cmd", "pair"}, {"ext", "e"}, {"browser", "firefox"}, {"label", ""}});
  ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
  // An empty label is replaced by one made from the browser's name, "firefox" becoming "Firefox",
  // so that the question still names something.
  EXPECT_EQ(asked[0].label, "Firefox");
  userAnswers(false);
  std::optional<json::object> frame;
  while ((frame = client.next()) && frame->at("event") != "frame") {
  }
  ASSERT_TRUE(frame);
  // When the user declines, the answer carries no "reason", unlike the refusals the server decides
  // on its own.
  EXPECT_EQ(json::serialize(frame->at("frame")), R"({"v":1,"op":"pair_ack","status":"declined"})");
  EXPECT_EQ(extensionBridge->activity().entries().back().detail, "pair_declined");

  BridgeClient paired;
  connectAndPair(paired, "e2");
  EXPECT_EQ(code(ask(paired, {{"id", "1"}, {"op", "ping"}})), "ok");
  bool removed = false;
  auto revoke = [](ExtensionPairingStore* store, std::string id, bool* finished) -> QCoro::Task<> {
    QCoro::Task<> removing = store->remove(std::move(id));
    co_await std::move(removing);
    *finished = true;
  };
  // The declined attempt stored nothing, so the only pairing is that of "e2".
  const std::string pairingId = extensionBridge->pairings().pairings().at(0).pairingId;
  // Shows that the key exists beforehand; without this, the check for its absence at the end would
  // also pass if the name were wrong.
  ASSERT_TRUE(services->keys->contains("ostrel_ext_session_key_" + pairingId));
  revoke(&extensionBridge->pairings(), pairingId, &removed);
  ASSERT_TRUE(waitUntil([&] { return removed; }));
  // This goes over the connection opened before the removal, so the pairing has to be looked up
  // for each request and not just at hello. The answer is an outer error frame, so it is read as a
  // frame and not through ask.
  paired.send({{"cmd", "request"}, {"req", {{"id", "2"}, {"op", "ping"}}}});
  frame = paired.nextFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->at("frame").at("error").at("code"), "unpaired");
  EXPECT_FALSE(services->keys->contains("ostrel_ext_session_key_" + pairingId)) << "its session key went with it";
}

// The names an extension gives itself reach the pairing dialog and the
// settings: a megabyte of lines would push the dialog's buttons out of the
// window, with Escape off and nothing else to press.
TEST_F(ExtensionServerTest, TheNamesAnExtensionSendsAreShortAndOnOneLine) {
  startServer();
  BridgeClient client;
  ASSERT_TRUE(client.started());
  client.send({{"cmd", "connect"}, {"path", socketPath()}});
  ASSERT_EQ(client.next()->at("event"), "connected");
  client.send({{"cmd", "hello"}, {"ext", "e"}});
  ASSERT_TRUE(client.nextFrame());
  // The label mixes leading blanks, several kinds of line break and one very long run: 7 + 4000 *
  // 9 + 100000 = 136007 bytes, as U+2028 takes three bytes in UTF-8.
  std::string label = "  Work\n";
  for (int i = 0; i < 4000; ++i) label += "line\u2028\r\n";
  label += std::string(100000, 'x');
  client.send({{"cmd", "pair"}, {"ext", "e"}, {"browser", std::string(20000, 'b') + "\n"}, {"label", label}});
  ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
  for (const std::string& text : {asked[0].label, asked[0].browser}) {
    EXPECT_LE(text.size(), 80u + 3u);
    EXPECT_EQ(text.find_first_of("\n\r"), std::string::npos);
    // U+2028 is searched for as a whole string because find_first_of compares single bytes and
    // would also hit other characters that share one of them.
    EXPECT_EQ(text.find("\u2028"), std::string::npos);
  }
  EXPECT_TRUE(asked[0].label.starts_with("Work line line")) << asked[0].label;
  userAnswers(false);
  std::optional<json::object> frame;
  while ((frame = client.next()) && frame->at("event") != "frame") {
  }
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->at("frame").at("status"), "declined");
  // The activity log gets the shortened label as well, not the text as it was sent.
  EXPECT_LE(extensionBridge->activity().entries().back().extensionLabel.size(), 80u + 3u);
}

// The extension id is what a pairing is known by: stored, listed and matched
// at the next hello. Cutting it would make two ids one, so an id no browser
// gives is refused before anyone is asked, and a hello with it finds no
// pairing, not even that of its first 128 bytes.
TEST_F(ExtensionServerTest, AnIllFormedExtensionIdIsRefusedNotCut) {
  startServer();
  // Exactly at the limit, so it must pair; the first refused id below is one byte longer and
  // begins with this very id.
  const std::string longest(bridge::kMaxExtensionIdBytes, 'a');
  BridgeClient paired;
  connectAndPair(paired, longest);
  ASSERT_EQ(extensionBridge->pairings().pairings().size(), 1u);

  BridgeClient client;
  ASSERT_TRUE(client.started());
  client.send({{"cmd", "connect"}, {"path", socketPath()}});
  ASSERT_EQ(client.next()->at("event"), "connected");
  // Says hello and then asks to pair, giving back whether the hello was greeted as paired and the
  // answer to the pairing. It checks with EXPECT, as ASSERT cannot be used in a function that
  // returns a value, and a missing frame gives an empty object that fails the caller's comparison.
  const auto pairWith = [&](const std::string& ext) {
    client.send({{"cmd", "hello"}, {"ext", ext}});
    const std::optional<json::object> ack = client.nextFrame();
    EXPECT_TRUE(ack && ack->at("frame").at("op") == "hello_ack");
    const bool wasPaired = ack && ack->at("frame").at("paired") == true;
    client.send({{"cmd", "pair"}, {"ext", ext}, {"browser", "chrome"}, {"label", "x"}});
    std::optional<json::object> frame;
    while ((frame = client.next()) && frame->at("event") != "frame") {
    }
    return std::pair{wasPaired, frame ? frame->at("frame").as_object() : json::object{}};
  };

  // Besides length, these cover control characters, a letter outside ASCII and blanks at either
  // end. The last one passes its length, 10, because a plain literal would end at the zero byte
  // and arrive as "nul".
  const std::string refused[] = {
      longest + "b",
      std::string(100000, 'c'),
      "abc\ndef",
      "tab\there",
      "caf\xc3\xa9@example.org",
      " leading@example.org",
      "trailing@example.org ",
      std::string("nul\0inside", 10),
  };
  for (const std::string& ext : refused) {
    // Cut to 40 bytes so that a failure does not print the 100000-byte id.
    SCOPED_TRACE(ext.substr(0, 40));
    const auto [wasPaired, ack] = pairWith(ext);
    EXPECT_FALSE(wasPaired);
    EXPECT_EQ(json::serialize(ack), R"({"v":1,"op":"pair_ack","status":"declined","reason":"bad_extension_id"})");
  }
  // The one question is that of the first pairing, made with the longest id allowed.
  EXPECT_EQ(asked.size(), 1u) << "nobody was asked about an ill-formed id";
  ASSERT_EQ(extensionBridge->pairings().pairings().size(), 1u);
  EXPECT_EQ(extensionBridge->pairings().pairings()[0].extensionId, longest);

  // What browsers give is asked about as it came.
  const std::string accepted[] = {
      "abcdefghijklmnopabcdefghijklmnop",
      "{daf44bf7-a45e-4450-979c-91cf07434c3d}",
      "@addon-example",
      "com.example.Vault.Extension (ABCDE12345)",
      "",
  };
  // A space inside an id is accepted, unlike one at its ends, and so is an empty id. Each pairing
  // is declined by the user, so none is stored and the one connection serves the whole list.
  for (const std::string& ext : accepted) {
    SCOPED_TRACE(ext);
    const std::size_t before = asked.size();
    client.send({{"cmd", "hello"}, {"ext", ext}});
    ASSERT_TRUE(client.nextFrame());
    client.send({{"cmd", "pair"}, {"ext", ext}, {"browser", "chrome"}, {"label", "x"}});
    ASSERT_TRUE(waitUntil([&] { return asked.size() > before; }));
    EXPECT_EQ(asked.back().extensionId, ext);
    userAnswers(false);
    std::optional<json::object> frame;
    while ((frame = client.next()) && frame->at("event") != "frame") {
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->at("frame").at("status"), "declined");
    // The absent reason shows that the user declined and not the check of the id.
    EXPECT_FALSE(frame->at("frame").as_object().contains("reason"));
  }
}

TEST_F(ExtensionServerTest, ConnectionsOfOtherUsersAreRefused) {
  // Which user is on the other end comes from the kernel (SO_PEERCRED): a
  // server that accepts no user id turns this very user away.
  ExtensionServerDependencies deps = extensionBridge->server().dependencies();
  // Declared before the server, whose peer check writes to it by reference, so it outlives that
  // server.
  std::vector<uid_t> seen;
  deps.acceptsPeer = [&seen](uid_t uid) {
    seen.push_back(uid);
    return false;
  };
  const QString path = sandbox.filePath("other.sock");
  deps.socketPath = [path](QString*) { return std::optional<QString>(path); };
  ExtensionServer refusing(deps);
  bool done = false;
  auto run = [](ExtensionServer* server, bool* finished) -> QCoro::Task<> {
    co_await server->start();
    *finished = true;
  };
  run(&refusing, &done);
  ASSERT_TRUE(waitUntil([&] { return done; }));
  BridgeClient client;
  ASSERT_TRUE(client.started());
  // The kernel can complete a connection before the server accepts it, so the refusal shows as a
  // close afterwards and not as a failed connect.
  client.send({{"cmd", "connect"}, {"path", path.toStdString()}});
  client.send({{"cmd", "hello"}, {"ext", "e"}});
  EXPECT_TRUE(client.waitClosed());
  // The peer check ran exactly once, with the effective user id of this process.
  EXPECT_EQ(seen, std::vector<uid_t>{::geteuid()});
  EXPECT_EQ(refusing.sessionCount(), 0);
}

// Out of descriptors, an accept fails: the bridge pauses, keeps its listener
// and its socket file, says so, and takes the waiting connection once
// descriptors are free again.
TEST_F(ExtensionServerTest, AnAcceptOutOfDescriptorsPausesAndTheBridgeListensAgain) {
  startServer();
  ExtensionServer& server = extensionBridge->server();
  int changes = 0;
  QObject::connect(&server, &ExtensionServer::runningChanged, [&] { ++changes; });
  const QString path = server.socketPath();
  QLocalSocket first;
  {
    testing::DescriptorSqueeze squeeze;
    ASSERT_TRUE(squeeze.full());
    // Gives back a single descriptor, which the client's socket below takes, leaving none for the
    // server's accept.
    squeeze.freeOne();
    first.connectToServer(path);
    // This succeeds although the server cannot accept: the connection waits in the listener's
    // queue.
    ASSERT_TRUE(first.waitForConnected(5000));
    ASSERT_TRUE(waitUntil([&] { return server.paused(); }));
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.sessionCount(), 0);
    // Pausing is announced through runningChanged even though running() stays true.
    EXPECT_EQ(changes, 1);
  }
  EXPECT_TRUE(QFileInfo::exists(path));
  // The squeeze ended with the block above. The first client has not connected again, so the
  // session counted here is the one that was left waiting.
  EXPECT_TRUE(waitUntil([&] { return server.sessionCount() == 1; }));
  EXPECT_FALSE(server.paused());
  // One signal for the pause and one for the resumption.
  EXPECT_EQ(changes, 2);
  QLocalSocket second;
  second.connectToServer(path);
  ASSERT_TRUE(second.waitForConnected(5000));
  EXPECT_TRUE(waitUntil([&] { return server.sessionCount() == 2; }));
}

}  // namespace
}  // namespace ostrel
