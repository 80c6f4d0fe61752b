// The socket.io client against the real npm socket.io v4 server on loopback.
#include "app/signaling/socket_io_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTemporaryDir>

#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"

namespace ostrel {
namespace {

using testing::SignalingTestServer;
using testing::waitUntil;

// What one client saw of its client events.
struct Seen {
  // The handlers capture this, so a Seen must stay where it was built. Create it before
  // connectToServer, so that the first connection or error is recorded too.
  explicit Seen(SocketIoClient& client) {
    client.on("connect", [this](const auto&, const auto&) { ++connects; });
    client.on("connect_error", [this](const SocketIoClient::Args& args, const auto&) {
      // An error without arguments is stored as empty text, so errors still grows and the waits on
      // it end.
      errors.push_back(args.empty() ? std::string() : std::string(args[0].as_string()));
    });
    client.on("disconnect", [this](const SocketIoClient::Args& args, const auto&) {
      disconnects.push_back(std::string(args[0].as_string()));
    });
  }
  int connects = 0;
  std::vector<std::string> errors;
  std::vector<std::string> disconnects;
};

class SocketIoClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = SignalingTestServer::skipReason(); !reason.empty()) GTEST_SKIP() << reason;
  }

  // ASSERT macros need a function that returns void, so a failed start is recorded with
  // ADD_FAILURE and returned as null. Callers must check the pointer before using it.
  std::unique_ptr<SignalingTestServer> startServer(SignalingTestServer::Options options = {}) {
    auto server = std::make_unique<SignalingTestServer>(std::move(options));
    if (!server->start()) {
      ADD_FAILURE() << "the signalling server did not start";
      return nullptr;
    }
    return server;
  }
};

TEST_F(SocketIoClientTest, ExchangesEventsAndAcknowledgementsBothWays) {
  auto server = startServer();
  ASSERT_TRUE(server);
  SocketIoClient client(QUrl(server->url()));
  Seen seen(client);
  // An event emitted too early is refused with false and not queued for later.
  EXPECT_FALSE(client.emitEvent("echo", {1})) << "nothing is sent before the connection";
  client.connectToServer();
  ASSERT_TRUE(waitUntil([&] { return client.isConnected(); })) << (seen.errors.empty() ? "" : seen.errors[0]);
  EXPECT_EQ(seen.connects, 1);
  EXPECT_FALSE(client.id().isEmpty());

  // Our acknowledgement request, answered by the server with our arguments.
  std::optional<SocketIoClient::Args> acked;
  // The last argument is the callback for the acknowledgement; the arguments before it are what
  // the server sends back.
  ASSERT_TRUE(client.emitEvent("echo", {boost::json::parse(R"({"requestId":7,"x":"é"})"), "two"},
                               [&](SocketIoClient::Args args) { acked = std::move(args); }));
  // A plain event, answered by an event.
  std::optional<SocketIoClient::Args> echoed;
  client.on("echoed", [&](const SocketIoClient::Args& args, const auto&) { echoed = args; });
  client.emitEvent("echo", {"plain"});
  // Waits for both replies together, so the test does not depend on which comes first.
  ASSERT_TRUE(waitUntil([&] { return acked && echoed; }));
  // The arguments form one JSON array, so the object and the text come back as its two elements,
  // with the non-ASCII letter intact.
  EXPECT_EQ(boost::json::serialize(*acked), R"([{"requestId":7,"x":"é"},"two"])");
  EXPECT_EQ(boost::json::serialize(*echoed), R"(["plain"])");

  // The server's acknowledgement request, answered by our handler.
  client.on("question", [](const SocketIoClient::Args& args, const SocketIoClient::Ack& ack) {
    // The text sent with ask_me comes back as the question's argument, so "life" becomes "answer
    // to life".
    ack({boost::json::value("answer to " + std::string(args[0].as_string()))});
  });
  std::optional<SocketIoClient::Args> answered;
  client.on("answered", [&](const SocketIoClient::Args& args, const auto&) { answered = args; });
  client.emitEvent("ask_me", {"life"});
  ASSERT_TRUE(waitUntil([&] { return answered.has_value(); }));
  EXPECT_EQ(boost::json::serialize(*answered), R"(["answer to life"])");

  client.disconnectFromServer();
  EXPECT_FALSE(client.isConnected());
  // No wait is needed: the disconnect handler has run by the time disconnectFromServer returns.
  EXPECT_EQ(seen.disconnects, std::vector<std::string>{"io client disconnect"});
}

TEST_F(SocketIoClientTest, AnswersPingsAndNoticesAServerThatStopsPinging) {
  // Short times keep the test quick: 150 ms between pings plus 150 ms of patience gives the 300 ms
  // limit.
  auto server = startServer({.pingIntervalMs = 150, .pingTimeoutMs = 150});
  ASSERT_TRUE(server);
  SocketIoClient client(QUrl(server->url()));
  Seen seen(client);
  client.connectToServer();
  ASSERT_TRUE(waitUntil([&] { return client.isConnected(); }));
  // Several heartbeats pass: a client that did not answer would be dropped after 300 ms.
  EXPECT_FALSE(waitUntil([&] { return !seen.disconnects.empty(); }, 1000));
  // A round trip shows that the connection still carries events after the quiet second, and is not
  // merely reported as open.
  bool acked = false;
  client.emitEvent("echo", {}, [&](auto) { acked = true; });
  ASSERT_TRUE(waitUntil([&] { return acked; }));

  // A frozen server sends no pings: the client gives up on its own.
  const qint64 pid = server->processId();
  // kill treats 0 and negative ids as process groups, so a missing pid must stop the test here.
  ASSERT_GT(pid, 0);
  ::kill(static_cast<pid_t>(pid), SIGSTOP);
  // The result is stored and not asserted at once, because a failed ASSERT would leave the
  // function with the server still frozen.
  const bool timedOut = waitUntil([&] { return !seen.disconnects.empty(); }, 3000);
  ::kill(static_cast<pid_t>(pid), SIGCONT);
  ASSERT_TRUE(timedOut);
  EXPECT_EQ(seen.disconnects.front(), "ping timeout");
  EXPECT_FALSE(client.isConnected());
}

TEST_F(SocketIoClientTest, ServerDisconnectAndRemovedHandlers) {
  auto server = startServer();
  ASSERT_TRUE(server);
  SocketIoClient client(QUrl(server->url()));
  Seen seen(client);
  client.connectToServer();
  ASSERT_TRUE(waitUntil([&] { return client.isConnected(); }));
  // The server closes the connection on this event, so the reason differs from the one for a
  // disconnect made by the client.
  client.emitEvent("drop_me");
  ASSERT_TRUE(waitUntil([&] { return !seen.disconnects.empty(); }));
  EXPECT_EQ(seen.disconnects, std::vector<std::string>{"io server disconnect"});

  // A new connection of the same client, silenced: no handler hears the drop.
  client.connectToServer();
  ASSERT_TRUE(waitUntil([&] { return client.isConnected(); }));
  // Handlers registered once stay in place across connections, so the same Seen counts the second
  // connect.
  EXPECT_EQ(seen.connects, 2);
  // Must come before drop_me, or the disconnect handler could still record the second drop.
  client.offAll();
  client.emitEvent("drop_me");
  // With the handlers gone, the connection state is the only sign left that the drop has happened.
  ASSERT_TRUE(waitUntil([&] { return !client.isConnected(); }));
  testing::processPendingEvents();
  EXPECT_EQ(seen.disconnects.size(), 1u);
}

TEST_F(SocketIoClientTest, NothingListeningIsAConnectError) {
  // Listening without a port number makes the system choose a free one. Closing the listener then
  // leaves a port where a connection is refused.
  QTcpServer reserve;
  ASSERT_TRUE(reserve.listen(QHostAddress::LocalHost));
  const quint16 port = reserve.serverPort();
  reserve.close();
  SocketIoClient client(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
  Seen seen(client);
  client.connectToServer();
  ASSERT_TRUE(waitUntil([&] { return !seen.errors.empty(); }));
  EXPECT_EQ(seen.connects, 0);
  // A connection that never opened reports connect_error alone, without a disconnect.
  EXPECT_TRUE(seen.disconnects.empty());
}

// An untrusted certificate is accepted only for a connection that allows it,
// and once pinned only that certificate.
TEST_F(SocketIoClientTest, SelfSignedServerNeedsAllowanceAndStaysPinned) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  if (!testing::makeSelfSignedCertificate(dir.path())) GTEST_SKIP() << "openssl is not installed (package openssl)";
  auto server = startServer({.tlsKey = dir.path() + "/key.pem", .tlsCert = dir.path() + "/cert.pem"});
  ASSERT_TRUE(server);
  QFile pem(dir.path() + "/cert.pem");
  ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
  // The expected hash is SHA-256 over the DER form, computed from the file and not taken from the
  // client, so both sides are checked independently.
  const QByteArray sha256 =
      QCryptographicHash::hash(QSslCertificate(pem.readAll()).toDer(), QCryptographicHash::Sha256);
  ASSERT_EQ(sha256.size(), 32);
  const QUrl url(server->url());

  struct Case {
    const char* name;
    SocketIoClient::Options options;
    bool connects;
  };
  // The cases differ in allowance and pin. The last pin has the right length of 32 bytes but other
  // content, so it is refused for not matching, even though untrusted certificates are allowed.
  const std::vector<Case> cases = {
      {"trusted chain required", {}, false},
      {"first use", {.allowUntrustedCertificate = true}, true},
      {"same pin", {.allowUntrustedCertificate = true, .pinnedCertificateSha256 = sha256}, true},
      {"other pin", {.allowUntrustedCertificate = true, .pinnedCertificateSha256 = QByteArray(32, 'x')}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketIoClient client(url, c.options);
    Seen seen(client);
    QByteArray pinned;
    // Connected before connectToServer so that the signal cannot be missed. pinned stays empty if
    // it never comes.
    QObject::connect(&client, &SocketIoClient::certificateSeen, [&](const QByteArray& hash) { pinned = hash; });
    client.connectToServer();
    // Waits for either outcome, so a case that goes the wrong way fails on the next check and not
    // by running out of time.
    ASSERT_TRUE(waitUntil([&] { return client.isConnected() || !seen.errors.empty(); }));
    EXPECT_EQ(client.isConnected(), c.connects);
    if (c.connects) {
      // The accepted hash is available with or without a pin, unlike the signal checked next.
      EXPECT_EQ(client.acceptedCertificateSha256(), sha256);
      // Only a connection without a pin offers one to keep.
      EXPECT_EQ(pinned, c.options.pinnedCertificateSha256.isEmpty() ? sha256 : QByteArray());
    } else {
      // A refused certificate is never offered for pinning, not even in the first case, which has
      // no pin.
      EXPECT_TRUE(pinned.isEmpty());
    }
    if (std::string(c.name) == "other pin") {
      // The error has to mention the certificate, so that a pin mismatch can be told from an
      // ordinary network failure.
      EXPECT_NE(seen.errors.at(0).find("certificate"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace ostrel
