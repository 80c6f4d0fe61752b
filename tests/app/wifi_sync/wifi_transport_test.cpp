// The Wi-Fi transfer on loopback: two devices, each with its server and a
// client to the other's. Linux gives every loopback connection the source
// address 127.0.0.1 whatever server it reaches, so both devices see each
// other's requests coming from 127.0.0.1 and confirm that address as the
// peer's; requests bound to 127.0.0.3 stand for a third host.

#include <gtest/gtest.h>

#include <functional>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "app/wifi_sync/sync_client.h"
#include "app/wifi_sync/sync_server.h"
#include "app/wifi_sync/wifi_peer_session.h"
#include "core/crypto/base64.h"
#include "core/sync/device_identity.h"
#include "core/sync/peer_envelope.h"
#include "core/sync/wifi_http_request.h"
#include "tests/support/qt_wait.h"
#include "tests/support/run_task.h"
#include "tests/support/task_capture.h"

namespace ostrel {
namespace {

using testing::runTask;
using testing::waitUntil;

constexpr std::int64_t kTransportNow = 1'700'000'000'000;
const QString kSeenPeer = QStringLiteral("127.0.0.1");

TrustedDevice recordOf(const DeviceIdentity& identity) {
  return {identity.deviceId, identity.deviceName, identity.certificate, identity.fingerprint, {}, {}, true};
}

// One device: its identity, its screen's session and routes, its server.
struct Device {
  explicit Device(const char* name, const char* address, std::chrono::milliseconds idle = std::chrono::seconds(15))
      : Device(name, address, SyncServer::Options{.port = 0, .idleTimeout = idle}) {}
  Device(const char* name, const char* address, SyncServer::Options options)
      : identity(std::make_shared<DeviceIdentity>(DeviceIdentity::generate(name, kTransportNow))),
        session(std::make_shared<WifiPeerSession>(
            SharedIdentity{identity->deviceId, identity->deviceName, identity->certificate, identity->fingerprint},
            identity)),
        server(options) {
    SyncServerRoutes routes;
    routes.session = session;
    routes.declined = [this](const QString& remote) { return declined.contains(remote); };
    routes.listVaults = [this] { return vaults; };
    routes.vaultSyncStart = [this](WifiSyncStartFields f) { starts.push_back(std::move(f)); };
    routes.vaultSyncPayload = [this](WifiSyncPayloadFields f) { payloads.push_back(std::move(f)); };
    routes.vaultSyncResult = [this](WifiSyncResultFields f) { results.push_back(std::move(f)); };
    routes.vaultSyncCancel = [this](WifiSyncCancelFields f) { cancels.push_back(std::move(f)); };
    routes.stopSync = [this](const std::string& reason) {
      ++stops;
      stopReasons.push_back(reason);
    };
    server.attach(std::move(routes));
    listening = server.listen(QHostAddress(QString::fromLatin1(address)));
    host = QString::fromLatin1(address);
  }

  std::size_t handled() const { return starts.size() + payloads.size() + results.size() + cancels.size() + stops; }

  std::shared_ptr<DeviceIdentity> identity;
  std::shared_ptr<WifiPeerSession> session;
  SyncServer server;
  bool listening = false;
  QString host;
  std::map<std::string, std::string> vaults;
  std::set<QString> declined;
  std::vector<WifiSyncStartFields> starts;
  std::vector<WifiSyncPayloadFields> payloads;
  std::vector<WifiSyncResultFields> results;
  std::vector<WifiSyncCancelFields> cancels;
  int stops = 0;
  std::vector<std::string> stopReasons;
};

struct RawAnswer {
  bool closed = false;
  QByteArray bytes;
};

// Sends the bytes from the given source address and reads until the server closes.
RawAnswer rawExchange(const QString& from, const Device& to, const QByteArray& bytes) {
  QTcpSocket socket;
  EXPECT_TRUE(socket.bind(QHostAddress(from)));
  RawAnswer answer;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer.bytes += socket.readAll(); });
  // Written once connected; a server that refuses the address may close at once.
  socket.connectToHost(QHostAddress(to.host), to.server.port());
  socket.write(bytes);
  answer.closed = waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
  answer.bytes += socket.readAll();
  return answer;
}

QByteArray postBytes(std::string_view route, const std::string& body) {
  return QByteArray::fromStdString("POST /" + std::string(route) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
}

class WifiTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(alice.listening);
    ASSERT_TRUE(bob.listening);
  }

  // Both screens confirmed and trusted each other.
  void pair() {
    alice.session->setPeer(kSeenPeer, bob.session->ownHello());
    bob.session->setPeer(kSeenPeer, alice.session->ownHello());
    ASSERT_TRUE(alice.session->establish(recordOf(*bob.identity)));
    ASSERT_TRUE(bob.session->establish(recordOf(*alice.identity)));
  }

  // A command Bob seals for Alice, to send by hand.
  std::string bobSeals(const json::object& inner) { return toJsonText(*bob.session->seal(inner)); }
  // A payload's body as Bob's client builds it; the envelope's inner object
  // and the folder's cipher text may be changed first.
  std::string bobPayload(const std::string& folder, const std::function<void(WifiPayloadToSend&)>& change = {}) {
    WifiPayloadToSend sent = prepareWifiPayload({"r", "v", WifiVaultSyncMode::push, folder, ""});
    if (change) change(sent);
    std::string body = wifiPayloadBodyHead(bobSeals(sent.inner)) + sent.folder;
    return body.append(reinterpret_cast<const char*>(sent.tag.data()), sent.tag.size());
  }

  Device alice{"Alice", "127.0.0.1"};
  Device bob{"Bob", "127.0.0.2"};
  SyncClient aliceToBob{bob.host, alice.session, bob.server.port()};
  SyncClient bobToAlice{alice.host, bob.session, alice.server.port()};
};

TEST_F(WifiTransportTest, HelloTellsWhoAnswersAndAsksTheFirstCallerBack) {
  std::vector<QString> firstCallers;
  alice.server.setOnFirstConnection([&](const QString& remote) { firstCallers.push_back(remote); });
  const WifiHello answered = runTask(bobToAlice.hello());
  EXPECT_EQ(answered.deviceId, alice.identity->deviceId);
  EXPECT_EQ(answered.nonce, alice.session->ownHello().nonce);
  runTask(bobToAlice.hello());
  EXPECT_EQ(firstCallers, std::vector<QString>{kSeenPeer});  // once, then cleared
}

TEST_F(WifiTransportTest, TwoTrustedDevicesExchangeEveryCommand) {
  pair();
  alice.vaults = {{"v-1", "Família"}, {"v-2", "Work"}};
  EXPECT_EQ(runTask(bobToAlice.listVaults()), alice.vaults);
  EXPECT_EQ(runTask(aliceToBob.listVaults()), (std::map<std::string, std::string>{}));

  EXPECT_TRUE(runTask(bobToAlice.vaultSyncStart(WifiVaultSyncMode::pull, "r1", "v-1")));
  ASSERT_EQ(alice.starts.size(), 1u);
  EXPECT_EQ(alice.starts[0].mode, WifiVaultSyncMode::pull);
  EXPECT_EQ(alice.starts[0].vaultId, "v-1");

  const SecureBytes key(Bytes(32, 5));
  const std::optional<std::string> wrapped = alice.session->wrapTransferKey(key);
  ASSERT_TRUE(wrapped);
  EXPECT_TRUE(runTask(aliceToBob.vaultSyncPayload(WifiVaultSyncMode::merge, "r1", R"({"id":[49]})", "v-1", wrapped)));
  ASSERT_EQ(bob.payloads.size(), 1u);
  EXPECT_EQ(bob.payloads[0].serVault, R"({"id":[49]})");
  const std::optional<SecureBytes> unwrapped = bob.session->unwrapTransferKey(bob.payloads[0].wrappedTransferKey);
  ASSERT_TRUE(unwrapped);
  EXPECT_TRUE(std::ranges::equal(unwrapped->view(), key.view()));
  EXPECT_FALSE(alice.session->unwrapTransferKey(bob.payloads[0].wrappedTransferKey));

  runTask(bobToAlice.vaultSyncResult("r1", false, "v-1", "Declined by peer"));
  ASSERT_EQ(alice.results.size(), 1u);
  EXPECT_FALSE(alice.results[0].success);
  EXPECT_EQ(alice.results[0].error, "Declined by peer");
  runTask(aliceToBob.vaultSyncCancel("r2", "v-2"));
  ASSERT_EQ(bob.cancels.size(), 1u);
  EXPECT_EQ(bob.cancels[0].requestId, "r2");
  // A reason travels in the stop when there is one.
  runTask(aliceToBob.stopSync({}));
  runTask(aliceToBob.stopSync(std::string(kSyncEndTrustWithdrawn)));
  EXPECT_EQ(bob.stops, 2);
  EXPECT_EQ(bob.stopReasons, (std::vector<std::string>{"", "trust_removed"}));
}

TEST_F(WifiTransportTest, CommandsOnParallelConnectionsAllArrive) {
  pair();
  std::vector<std::shared_ptr<testing::Captured<bool>>> sent;
  for (int i = 0; i < 6; ++i)
    sent.push_back(testing::capture(bobToAlice.vaultSyncStart(WifiVaultSyncMode::merge, "r" + std::to_string(i), "v")));
  EXPECT_TRUE(waitUntil([&] { return std::ranges::all_of(sent, [](const auto& c) { return c->done; }); }));
  EXPECT_TRUE(std::ranges::all_of(sent, [](const auto& c) { return c->value; }));
  EXPECT_EQ(alice.starts.size(), 6u);
}

TEST_F(WifiTransportTest, APairedButUntrustingPeerIsNotReady) {
  alice.session->setPeer(kSeenPeer, bob.session->ownHello());
  bob.session->setPeer(kSeenPeer, alice.session->ownHello());
  ASSERT_TRUE(bob.session->establish(recordOf(*alice.identity)));
  EXPECT_THROW(runTask(bobToAlice.listVaults()), WifiPeerNotReadyError);
  // Without a channel of its own the client does not even ask.
  EXPECT_THROW(runTask(aliceToBob.listVaults()), WifiTransportError);
  ASSERT_TRUE(alice.session->establish(recordOf(*bob.identity)));
  EXPECT_NO_THROW(runTask(bobToAlice.listVaults()));
}

TEST_F(WifiTransportTest, ARecordOfAnotherDeviceOrUntrustedOpensNoChannel) {
  alice.session->setPeer(kSeenPeer, bob.session->ownHello());
  const Device carol("Carol", "127.0.0.1");
  EXPECT_FALSE(alice.session->establish(recordOf(*carol.identity)));
  TrustedDevice untrusted = recordOf(*bob.identity);
  untrusted.isTrusted = false;
  EXPECT_FALSE(alice.session->establish(untrusted));
  TrustedDevice otherCertificate = recordOf(*bob.identity);
  otherCertificate.certificate = carol.identity->certificate;
  EXPECT_FALSE(alice.session->establish(otherCertificate));
  EXPECT_FALSE(alice.session->isEstablished());
}

TEST_F(WifiTransportTest, AThirdHostIsClosedWithoutABody) {
  pair();
  const std::string sealed = bobSeals(wifiCommand(wifi_route::stopSync));
  for (const std::string_view route : {wifi_route::hello, wifi_route::stopSync, wifi_route::listVaults}) {
    const RawAnswer answer = rawExchange("127.0.0.3", alice, postBytes(route, sealed));
    EXPECT_TRUE(answer.closed) << route;
    EXPECT_TRUE(answer.bytes.isEmpty()) << route << ": " << answer.bytes.toStdString();
  }
  EXPECT_EQ(alice.stops, 0);
  // Before any peer is confirmed, hello is answered and a sealed command is
  // told to wait, its body unread.
  Device dave("Dave", "127.0.0.2");
  const RawAnswer sealedBeforePairing = rawExchange("127.0.0.3", dave, postBytes(wifi_route::stopSync, sealed));
  EXPECT_TRUE(sealedBeforePairing.bytes.startsWith("HTTP/1.1 409")) << sealedBeforePairing.bytes.toStdString();
  EXPECT_TRUE(sealedBeforePairing.bytes.endsWith("NOT_READY"));
  EXPECT_EQ(dave.stops, 0);
  const std::string hello = toJsonText(toJson(bob.session->ownHello()));
  EXPECT_TRUE(rawExchange("127.0.0.3", dave, postBytes(wifi_route::hello, hello)).bytes.startsWith("HTTP/1.1 200"));
}

TEST_F(WifiTransportTest, ABodyOverItsCapIsRefusedBeforeItIsSent) {
  pair();
  const std::size_t cap = wifiRequestBodyCap(wifi_route::vaultSyncStart);
  const QByteArray head = QByteArray::fromStdString(
      "POST /vaultSyncStart HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(cap + 1) + "\r\n\r\n");
  const RawAnswer answer = rawExchange(kSeenPeer, alice, head);
  EXPECT_TRUE(answer.closed);
  EXPECT_TRUE(answer.bytes.startsWith("HTTP/1.1 413 ")) << answer.bytes.toStdString();
  // And a chunked body is not read at all.
  const RawAnswer chunked =
      rawExchange(kSeenPeer, alice, "POST /vaultSyncStart HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_TRUE(chunked.bytes.startsWith("HTTP/1.1 501 "));
}

TEST(WifiTransportIdleTest, ASilentSenderIsDropped) {
  Device quiet("Quiet", "127.0.0.1", std::chrono::milliseconds(300));
  ASSERT_TRUE(quiet.listening);
  QTcpSocket socket;
  socket.connectToHost(QHostAddress(quiet.host), quiet.server.port());
  ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
  socket.write("POST /hello HTTP/1.1\r\nContent-Len");
  EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_TRUE(socket.readAll().isEmpty());
}

// A host this device's owner declined is told so, instead of being told to
// wait, and its hello starts no pairing; anyone else is still answered.
TEST_F(WifiTransportTest, ADeclinedHostIsToldSoAndItsHelloReachesNobody) {
  std::vector<QString> firstCallers;
  alice.server.setOnFirstConnection([&](const QString& remote) { firstCallers.push_back(remote); });
  alice.declined = {"127.0.0.3", kSeenPeer};
  // Bob trusts Alice; her owner declined him.
  bob.session->setPeer(alice.host, alice.session->ownHello());
  ASSERT_TRUE(bob.session->establish(recordOf(*alice.identity)));
  const std::string hello = toJsonText(toJson(bob.session->ownHello()));
  EXPECT_TRUE(rawExchange("127.0.0.3", alice, postBytes(wifi_route::hello, hello)).bytes.startsWith("HTTP/1.1 200"));
  EXPECT_TRUE(firstCallers.empty());
  const RawAnswer sealed =
      rawExchange("127.0.0.3", alice, postBytes(wifi_route::listVaults, bobSeals(wifiCommand("listVaults"))));
  EXPECT_TRUE(sealed.bytes.startsWith("HTTP/1.1 403")) << sealed.bytes.toStdString();
  EXPECT_TRUE(sealed.bytes.endsWith("NOT_TRUSTED"));
  // The client of a declined device learns it as such.
  EXPECT_THROW(runTask(bobToAlice.listVaults()), WifiPeerDeclinedError);
  // Another host still reaches this device first.
  EXPECT_TRUE(rawExchange("127.0.0.4", alice, postBytes(wifi_route::hello, hello)).bytes.startsWith("HTTP/1.1 200"));
  EXPECT_EQ(firstCallers, std::vector<QString>{"127.0.0.4"});
  // A sealed command from a host nobody declined is still told to wait.
  const RawAnswer waiting =
      rawExchange("127.0.0.4", alice, postBytes(wifi_route::listVaults, bobSeals(wifiCommand("listVaults"))));
  EXPECT_TRUE(waiting.bytes.endsWith("NOT_READY")) << waiting.bytes.toStdString();
}

// A stranger that says hello and never answers the call-back cannot pin the
// contact: every other address that said hello meanwhile is called back,
// one at a time and once each, as soon as the contact is free again.
TEST_F(WifiTransportTest, HellosWhileTheContactIsBusyAreFollowedUpOnceItIsFree) {
  std::vector<QString> called;
  const std::function<void(const QString&)> contact = [&](const QString& remote) { called.push_back(remote); };
  alice.server.setOnFirstConnection(contact);
  const QByteArray hello = postBytes(wifi_route::hello, toJsonText(toJson(bob.session->ownHello())));
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.3", "127.0.0.5", "127.0.0.4"})
    EXPECT_TRUE(rawExchange(QString::fromLatin1(from), alice, hello).bytes.startsWith("HTTP/1.1 200")) << from;
  EXPECT_EQ(called, std::vector<QString>{"127.0.0.3"});
  const std::vector<std::vector<QString>> afterEachEnd{
      {"127.0.0.3", "127.0.0.4"}, {"127.0.0.3", "127.0.0.4", "127.0.0.5"}, {"127.0.0.3", "127.0.0.4", "127.0.0.5"}};
  for (const auto& expected : afterEachEnd) {
    alice.server.setOnFirstConnection(contact);
    waitUntil([&] { return called.size() == expected.size(); }, 1000);
    testing::processPendingEvents();
    EXPECT_EQ(called, expected);
  }
  // The contact now waits; clearing it forgets who said hello meanwhile.
  EXPECT_TRUE(rawExchange("127.0.0.6", alice, hello).bytes.startsWith("HTTP/1.1 200"));
  EXPECT_EQ(called.back(), "127.0.0.6");
  EXPECT_TRUE(rawExchange("127.0.0.7", alice, hello).bytes.startsWith("HTTP/1.1 200"));
  alice.server.setOnFirstConnection({});
  alice.server.setOnFirstConnection(contact);
  testing::processPendingEvents();
  EXPECT_EQ(called.back(), "127.0.0.6");
}

// A device that asks for more than hello while the contact is busy is told
// to wait, and is called back before every one that only said hello, also
// when those fill every place kept for them.
TEST_F(WifiTransportTest, ADeviceToldToWaitIsCalledBackBeforeThoseThatOnlySaidHello) {
  std::vector<QString> called;
  const std::function<void(const QString&)> contact = [&](const QString& remote) { called.push_back(remote); };
  alice.server.setOnFirstConnection(contact);
  const QByteArray hello = postBytes(wifi_route::hello, toJsonText(toJson(bob.session->ownHello())));
  EXPECT_TRUE(rawExchange("127.0.0.3", alice, hello).bytes.startsWith("HTTP/1.1 200"));
  for (std::size_t i = 0; i < SyncServer::kMaxPendingContacts; ++i) {
    const QString from = QStringLiteral("127.0.2.%1").arg(i + 1);
    EXPECT_TRUE(rawExchange(from, alice, hello).bytes.startsWith("HTTP/1.1 200")) << from.toStdString();
  }
  for (const char* from : {"127.0.0.6", "127.0.0.7", "127.0.0.6"}) {
    // Told before its body is read, which only the peer could have sealed.
    const RawAnswer waiting = rawExchange(QString::fromLatin1(from), alice, postBytes(wifi_route::listVaults, "{}"));
    EXPECT_TRUE(waiting.bytes.endsWith("NOT_READY")) << from;
  }
  // The two that asked took the places of the first two that only said hello.
  const std::vector<QString> expected{"127.0.0.3", "127.0.0.6", "127.0.0.7", "127.0.2.3"};
  for (std::size_t n = 2; n <= expected.size(); ++n) {
    alice.server.setOnFirstConnection(contact);
    waitUntil([&] { return called.size() == n; }, 1000);
    testing::processPendingEvents();
    EXPECT_EQ(called, std::vector<QString>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

// Strangers, one more than the places kept, each say hello and ask, hold
// their call-back, and say hello and ask again once it is given up. After a
// round, each has had its turn: a device that asks now is called back next,
// its place taken from the stranger that came first, and the address this
// device's owner typed, when it says hello, goes before even that device.
TEST_F(WifiTransportTest, AHostThatHadItsTurnGoesBehindEveryNewcomer) {
  std::vector<QString> called;
  const std::function<void(const QString&)> contact = [&](const QString& remote) { called.push_back(remote); };
  alice.server.setOnFirstConnection(contact);
  const QByteArray hello = postBytes(wifi_route::hello, toJsonText(toJson(bob.session->ownHello())));
  const auto helloAndAsk = [&](const QString& from) {
    EXPECT_TRUE(rawExchange(from, alice, hello).bytes.startsWith("HTTP/1.1 200")) << from.toStdString();
    EXPECT_TRUE(rawExchange(from, alice, postBytes(wifi_route::listVaults, "{}")).bytes.endsWith("NOT_READY"));
  };
  const auto endTheCall = [&] {
    const std::size_t before = called.size();
    alice.server.setOnFirstConnection(contact);
    waitUntil([&] { return called.size() > before; }, 1000);
    testing::processPendingEvents();
  };
  constexpr std::size_t kStrangers = SyncServer::kMaxPendingContacts + 1;
  for (std::size_t i = 1; i <= kStrangers; ++i) helloAndAsk(QStringLiteral("127.0.2.%1").arg(i));
  for (std::size_t turn = 1; turn <= kStrangers; ++turn) {
    const QString givenUp = called.back();
    endTheCall();
    ASSERT_EQ(called.size(), turn + 1);
    helloAndAsk(givenUp);
  }
  // Every stranger was called once, in the order they came.
  for (std::size_t i = 0; i < kStrangers; ++i) EXPECT_EQ(called[i], QStringLiteral("127.0.2.%1").arg(i + 1)) << i;
  EXPECT_EQ(called.back(), "127.0.2.1");

  helloAndAsk("127.0.0.9");
  alice.server.setExpectedContact("127.0.0.8");
  EXPECT_TRUE(rawExchange("127.0.0.8", alice, hello).bytes.startsWith("HTTP/1.1 200"));
  endTheCall();
  EXPECT_EQ(called.back(), "127.0.0.8");
  endTheCall();
  EXPECT_EQ(called.back(), "127.0.0.9");
  // Then the strangers again, in the order of their last turns.
  endTheCall();
  EXPECT_EQ(called.back(), "127.0.2.4") << "127.0.2.2 and 127.0.2.3, the first to come back, gave their places up";
}

// A hello run in the background, whose end a test waits for.
struct HelloEnd {
  bool done = false;
  bool failed = false;
};
std::shared_ptr<HelloEnd> helloInBackground(SyncClient& client) {
  auto end = std::make_shared<HelloEnd>();
  [](QCoro::Task<WifiHello> hello, std::shared_ptr<HelloEnd> e) -> QCoro::Task<> {
    try {
      co_await std::move(hello);
    } catch (const WifiTransportError&) {
      e->failed = true;
    }
    e->done = true;
  }(client.hello(), end);
  return end;
}

// The call back to a device that said hello: a host that sends its answer's
// head at once and then a byte now and then is given up at the whole
// answer's limit, not held while each byte restarts the read limit; and the
// owner may give a call up at once.
TEST(WifiTransportCallBackTest, AnAnswerTrickledAfterItsHeadIsGivenUpOrCancelled) {
  const Device caller("Caller", "127.0.0.2");
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "trickled");
    QTcpServer trickler;
    ASSERT_TRUE(trickler.listen(QHostAddress(QStringLiteral("127.0.0.4"))));
    std::vector<QTcpSocket*> held;
    QObject::connect(&trickler, &QTcpServer::newConnection, &trickler, [&] {
      QTcpSocket* socket = trickler.nextPendingConnection();
      held.push_back(socket);
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{");
      auto* drip = new QTimer(socket);
      QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
      drip->start(200);
    });
    SyncClient client(QStringLiteral("127.0.0.4"), caller.session, trickler.serverPort());
    QElapsedTimer clock;
    clock.start();
    const std::shared_ptr<HelloEnd> answered = helloInBackground(client);
    // A pause between commands ends with the cancel too.
    auto paused = testing::capture(client.pause(std::chrono::minutes(1)));
    ASSERT_TRUE(waitUntil([&] { return !held.empty(); }));
    if (cancelled) {
      client.cancel();
      EXPECT_TRUE(client.cancelled());
      EXPECT_TRUE(waitUntil([&] { return paused->done; }, 1000));
    }
    EXPECT_TRUE(waitUntil([&] { return answered->done; }, 20000)) << "still held after " << clock.elapsed() << " ms";
    EXPECT_TRUE(answered->failed);
    if (cancelled) {
      EXPECT_LT(clock.elapsed(), SyncClient::kHelloLimit.count());
      // A cancelled client sends nothing more.
      EXPECT_THROW(runTask(client.hello()), WifiTransportError);
    }
    client.cancel();
    EXPECT_TRUE(waitUntil([&] { return paused->done; }, 1000));
  }
}

struct Dripped {
  bool closed = false;
  qsizetype sent = 0;  // bytes of the rest
  QByteArray answer;
};

// Sends the first bytes at once, then the rest a few bytes at a time, one
// step every so often, until the server closes.
Dripped drip(const Device& to, const QByteArray& atOnce, const QByteArray& rest, qsizetype step, int everyMs) {
  QTcpSocket socket;
  Dripped out;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { out.answer += socket.readAll(); });
  socket.connectToHost(QHostAddress(to.host), to.server.port());
  EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
  socket.write(atOnce);
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, &socket, [&] {
    if (out.sent >= rest.size() || socket.state() != QAbstractSocket::ConnectedState) return;
    socket.write(rest.mid(out.sent, step));
    out.sent = std::min(out.sent + step, rest.size());
  });
  timer.start(everyMs);
  out.closed = waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 20000);
  return out;
}

// Short deadlines; a sender is never idle long enough to be dropped for it.
SyncServer::Options deadlines(std::chrono::milliseconds head, std::size_t bodyBytesPerSecond) {
  SyncServer::Options options{.port = 0, .idleTimeout = std::chrono::seconds(60)};
  options.headDeadline = head;
  options.bodyBytesPerSecond = bodyBytesPerSecond;
  return options;
}

// A byte now and then keeps a connection from going quiet, but not past the
// head's deadline, nor the body's, which grows with the size it announces.
TEST(WifiTransportDeadlineTest, ATricklingSenderIsDroppedAtTheDeadlineOfWhatItSends) {
  Device slow("Slow", "127.0.0.1", deadlines(std::chrono::milliseconds(400), 100));
  ASSERT_TRUE(slow.listening);
  const struct {
    const char* what;
    QByteArray atOnce;
    QByteArray trickled;
  } senders[] = {
      {"head", "POST /hello HTTP/1.1\r\n", QByteArray(4000, 'x')},
      {"body", "POST /hello HTTP/1.1\r\nContent-Length: 200\r\n\r\n", QByteArray(200, ' ')},
  };
  for (const auto& sender : senders) {
    const Dripped dripped = drip(slow, sender.atOnce, sender.trickled, 1, 20);
    EXPECT_TRUE(dripped.closed) << sender.what;
    EXPECT_LT(dripped.sent, sender.trickled.size()) << sender.what;
    EXPECT_TRUE(dripped.answer.isEmpty()) << sender.what;
  }
  EXPECT_EQ(slow.handled(), 0u);
}

TEST(WifiTransportDeadlineTest, ABodyWithinItsAllowanceIsAnsweredThoughItTookLongerThanTheHead) {
  Device patient("Patient", "127.0.0.1", deadlines(std::chrono::milliseconds(300), 500));
  ASSERT_TRUE(patient.listening);
  const Device caller("Caller", "127.0.0.2");
  const QByteArray request = postBytes(wifi_route::hello, toJsonText(toJson(caller.session->ownHello())));
  const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;
  // The body in four parts, the last well after the head's deadline.
  const Dripped dripped =
      drip(patient, request.left(headEnd), request.mid(headEnd), (request.size() - headEnd + 3) / 4, 150);
  EXPECT_TRUE(dripped.closed);
  EXPECT_TRUE(dripped.answer.startsWith("HTTP/1.1 200")) << dripped.answer.toStdString();
}

// Until a peer is confirmed nobody may hold many connections: the ones past
// an address's cap are closed unread. Once all places are taken, a newcomer
// holding fewer than the busiest address takes the place of that address's
// oldest unfinished head, so hosts that keep every place full cannot shut
// the others out. The confirmed peer's parallel commands all arrive.
TEST(WifiTransportCapTest, ConnectionsAreCappedPerAddressAndInAllUntilAPeerIsConfirmed) {
  SyncServer::Options options{.port = 0, .idleTimeout = std::chrono::seconds(60)};
  options.headDeadline = std::chrono::seconds(60);
  options.maxConnectionsPerAddress = 2;
  options.maxConnections = 5;
  Device carol("Carol", "127.0.0.5", options);
  ASSERT_TRUE(carol.listening);
  std::vector<std::unique_ptr<QTcpSocket>> sockets;
  for (const char* from : {"127.0.1.1", "127.0.1.2", "127.0.1.3"})
    for (int i = 0; i < 3; ++i) {
      auto socket = std::make_unique<QTcpSocket>();
      ASSERT_TRUE(socket->bind(QHostAddress(QString::fromLatin1(from))));
      socket->connectToHost(QHostAddress(carol.host), carol.server.port());
      // One at a time, so that the server takes them in this order; one
      // past a cap may be closed as soon as it is taken.
      ASSERT_TRUE(waitUntil([&] {
        return socket->state() != QAbstractSocket::ConnectingState &&
               socket->state() != QAbstractSocket::HostLookupState;
      }));
      socket->write("POST /hello HTTP/1.1\r\n");
      testing::processPendingEvents();
      sockets.push_back(std::move(socket));
    }
  const auto open = [&] {
    return std::ranges::count_if(sockets, [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; });
  };
  ASSERT_TRUE(waitUntil([&] { return open() == 5; }, 10000)) << open();
  testing::processPendingEvents();
  EXPECT_EQ(open(), 5);
  // Two of the first address, two of the second; the third's second takes
  // the first address's oldest place, its third finds none busier than it.
  const std::vector<bool> kept{false, true, false, true, true, false, true, true, false};
  for (std::size_t i = 0; i < sockets.size(); ++i)
    EXPECT_EQ(sockets[i]->state() == QAbstractSocket::ConnectedState, kept[i]) << i;
  // A host holding nothing is answered: the second address gives its oldest.
  const Device caller("Caller", "127.0.0.6");
  const QByteArray hello = postBytes(wifi_route::hello, toJsonText(toJson(caller.session->ownHello())));
  EXPECT_TRUE(rawExchange("127.0.1.9", carol, hello).bytes.startsWith("HTTP/1.1 200"));
  EXPECT_TRUE(waitUntil([&] { return sockets[3]->state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(sockets[4]->state(), QAbstractSocket::ConnectedState);
  for (auto& socket : sockets) socket->abort();
  EXPECT_TRUE(waitUntil([&] { return rawExchange("127.0.1.9", carol, hello).bytes.startsWith("HTTP/1.1 200"); }));

  // Confirmed and trusted: the peer's commands all arrive at once.
  carol.session->setPeer(kSeenPeer, caller.session->ownHello());
  ASSERT_TRUE(carol.session->establish(recordOf(*caller.identity)));
  caller.session->setPeer(carol.host, carol.session->ownHello());
  ASSERT_TRUE(caller.session->establish(recordOf(*carol.identity)));
  SyncClient client(carol.host, caller.session, carol.server.port());
  std::vector<std::shared_ptr<testing::Captured<bool>>> sent;
  for (int i = 0; i < 4; ++i)
    sent.push_back(testing::capture(client.vaultSyncStart(WifiVaultSyncMode::merge, "r" + std::to_string(i), "v")));
  EXPECT_TRUE(waitUntil([&] { return std::ranges::all_of(sent, [](const auto& c) { return c->done; }); }));
  EXPECT_TRUE(std::ranges::all_of(sent, [](const auto& c) { return c->value; }));
  EXPECT_EQ(carol.starts.size(), 4u);
}

// Hosts that send whole heads and then their bodies a byte now and then hold
// their places as long as slow heads do: a newcomer takes the place of the
// busiest address's oldest body still arriving, also when no head is.
TEST(WifiTransportCapTest, ANewcomerAlsoTakesThePlaceOfABodyStillArriving) {
  SyncServer::Options options{.port = 0, .idleTimeout = std::chrono::seconds(60)};
  options.headDeadline = std::chrono::seconds(60);
  options.maxConnectionsPerAddress = 2;
  options.maxConnections = 4;
  Device erin("Erin", "127.0.0.5", options);
  ASSERT_TRUE(erin.listening);
  std::vector<std::unique_ptr<QTcpSocket>> sockets;
  for (const char* from : {"127.0.1.1", "127.0.1.2"})
    for (int i = 0; i < 2; ++i) {
      auto socket = std::make_unique<QTcpSocket>();
      ASSERT_TRUE(socket->bind(QHostAddress(QString::fromLatin1(from))));
      socket->connectToHost(QHostAddress(erin.host), erin.server.port());
      ASSERT_TRUE(waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
      socket->write("POST /hello HTTP/1.1\r\nContent-Length: 65536\r\n\r\n{");
      testing::processPendingEvents();
      sockets.push_back(std::move(socket));
    }
  // Every head is in before the newcomer comes.
  testing::processPendingEvents();
  const Device caller("Caller", "127.0.0.6");
  const QByteArray hello = postBytes(wifi_route::hello, toJsonText(toJson(caller.session->ownHello())));
  const RawAnswer answer = rawExchange("127.0.1.9", erin, hello);
  EXPECT_TRUE(answer.bytes.startsWith("HTTP/1.1 200")) << answer.bytes.toStdString();
  EXPECT_TRUE(waitUntil([&] { return sockets[0]->state() == QAbstractSocket::UnconnectedState; }));
  for (std::size_t i = 1; i < sockets.size(); ++i) EXPECT_EQ(sockets[i]->state(), QAbstractSocket::ConnectedState) << i;
}

// The confirmed peer is capped too, well below the descriptor limit: a
// flood of its heads cannot take the process's files.
TEST(WifiTransportCapTest, TheConfirmedPeersConnectionsAreCappedToo) {
  SyncServer::Options options{.port = 0, .idleTimeout = std::chrono::seconds(60)};
  options.headDeadline = std::chrono::seconds(60);
  options.maxPeerConnections = 3;
  Device dana("Dana", "127.0.0.5", options);
  ASSERT_TRUE(dana.listening);
  const Device peer("Peer", "127.0.0.6");
  dana.session->setPeer(kSeenPeer, peer.session->ownHello());
  ASSERT_TRUE(dana.session->establish(recordOf(*peer.identity)));
  std::vector<std::unique_ptr<QTcpSocket>> sockets;
  for (int i = 0; i < 5; ++i) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(dana.host), dana.server.port());
    // One past the cap may be closed as soon as it is taken.
    ASSERT_TRUE(waitUntil([&] {
      return socket->state() != QAbstractSocket::ConnectingState && socket->state() != QAbstractSocket::HostLookupState;
    }));
    socket->write("POST /listVaults HTTP/1.1\r\n");
    testing::processPendingEvents();
    sockets.push_back(std::move(socket));
  }
  const auto open = [&] {
    return std::ranges::count_if(sockets, [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; });
  };
  EXPECT_TRUE(waitUntil([&] { return open() == 3; }, 10000)) << open();
  testing::processPendingEvents();
  EXPECT_EQ(open(), 3);
}

// The body's allowance is added to the head's deadline from the moment the
// connection was taken: a head finished just before its deadline does not
// win a second one.
TEST(WifiTransportDeadlineTest, ABodysDeadlineCountsFromTheConnectionNotFromItsHead) {
  Device patient("Patient", "127.0.0.1", deadlines(std::chrono::milliseconds(1000), 1024 * 1024));
  ASSERT_TRUE(patient.listening);
  const Device caller("Caller", "127.0.0.2");
  const QByteArray request = postBytes(wifi_route::hello, toJsonText(toJson(caller.session->ownHello())));
  const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;
  QTcpSocket socket;
  QByteArray answer;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
  socket.connectToHost(QHostAddress(patient.host), patient.server.port());
  ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
  // The head at 0.9 s, the body at 2.5 s: past the 2 s that the head's second
  // and the body's one give together, within what a restarted count would give.
  socket.write(request.left(headEnd - 2));
  QTimer::singleShot(900, &socket, [&] { socket.write(request.mid(headEnd - 2, 2)); });
  QTimer::singleShot(2500, &socket, [&] { socket.write(request.mid(headEnd)); });
  EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000));
  EXPECT_TRUE(answer.isEmpty()) << answer.toStdString();
}

TEST_F(WifiTransportTest, BadBodiesChangeNothing) {
  pair();
  const std::string once = bobSeals(toJson(WifiSyncCancelFields{"r", "v"}));
  EXPECT_TRUE(rawExchange(kSeenPeer, alice, postBytes(wifi_route::vaultSyncCancel, once)).bytes.endsWith("OK"));
  ASSERT_EQ(alice.handled(), 1u);

  const Device carol("Carol", "127.0.0.3");
  PeerEnvelopeChannel forger =
      *PeerEnvelopeChannel::forPeer(*carol.identity, recordOf(*alice.identity),
                                    wifiSessionId(alice.session->ownHello().nonce, bob.session->ownHello().nonce));
  json::object forged = *forger.sealJson(wifiCommand(wifi_route::stopSync));
  forged["from"] = bob.identity->deviceId;
  json::object tampered = *bob.session->seal(toJson(WifiSyncStartFields{"r", "v", WifiVaultSyncMode::push}));
  tampered["seq"] = 99;
  const struct {
    const char* what;
    std::string_view route;
    std::string body;
  } cases[] = {
      {"not JSON", wifi_route::vaultSyncStart, "{not json"},
      {"not an object", wifi_route::stopSync, "[1]"},
      {"plain command", wifi_route::stopSync, R"({"route":"stopSync"})"},
      {"forged", wifi_route::stopSync, toJsonText(forged)},
      {"tampered", wifi_route::vaultSyncStart, toJsonText(tampered)},
      {"replayed", wifi_route::vaultSyncCancel, once},
      {"inner route differs", wifi_route::stopSync, bobSeals(toJson(WifiSyncCancelFields{"r", "v"}))},
      {"fields missing", wifi_route::vaultSyncStart, bobSeals(wifiCommand("vaultSyncStart"))},
      {"unknown route", "getVault", bobSeals(wifiCommand("getVault"))},
      {"payload folder changed", wifi_route::vaultSyncPayload,
       bobPayload(R"({"id":[1]})", [](WifiPayloadToSend& p) { p.folder[2] ^= 1; })},
      {"payload of another key", wifi_route::vaultSyncPayload,
       bobPayload(R"({"id":[1]})", [](WifiPayloadToSend& p) { p.inner["bodyKey"] = base64Encode(Bytes(32, 1)); })},
      {"payload envelope of another route", wifi_route::vaultSyncPayload,
       bobPayload("{}", [](WifiPayloadToSend& p) { p.inner["route"] = "vaultSyncStart"; })},
      {"payload as JSON only", wifi_route::vaultSyncPayload, bobSeals(wifiCommand("vaultSyncPayload"))},
  };
  for (const auto& c : cases) {
    const RawAnswer answer = rawExchange(kSeenPeer, alice, postBytes(c.route, c.body));
    EXPECT_TRUE(answer.closed) << c.what;
    EXPECT_TRUE(answer.bytes.isEmpty()) << c.what << ": " << answer.bytes.toStdString();
  }
  EXPECT_EQ(alice.handled(), 1u);
  // The session still works.
  EXPECT_TRUE(runTask(bobToAlice.vaultSyncStart(WifiVaultSyncMode::push, "r9", "v")));
}

// Pushes a body from the given address, as fast as the server reads it, until
// the server closes or all is sent; the bytes that left and the answer.
struct Pushed {
  qint64 sent = 0;
  bool closed = false;
  QByteArray answer;
};
Pushed pushBody(const QString& from, const Device& to, const QByteArray& head, qint64 bodyBytes,
                const QByteArray& bodyStart = {}) {
  constexpr qint64 kChunk = 256 * 1024;
  QTcpSocket socket;
  EXPECT_TRUE(socket.bind(QHostAddress(from)));
  Pushed out;
  qint64 queued = 0;
  const auto more = [&] {
    while (queued < bodyBytes && socket.bytesToWrite() < kChunk && socket.state() == QAbstractSocket::ConnectedState) {
      const qint64 n = std::min(kChunk, bodyBytes - queued);
      socket.write(queued == 0 && !bodyStart.isEmpty() ? bodyStart : QByteArray(n, '\0'));
      queued += queued == 0 && !bodyStart.isEmpty() ? bodyStart.size() : n;
    }
  };
  QObject::connect(&socket, &QTcpSocket::bytesWritten, [&](qint64 n) {
    out.sent += n;
    more();
  });
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { out.answer += socket.readAll(); });
  socket.connectToHost(QHostAddress(to.host), to.server.port());
  EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
  socket.write(head);
  more();
  out.closed = waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 30000);
  out.answer += socket.readAll();
  return out;
}

QByteArray payloadHead(qint64 length) {
  return QByteArray("POST /vaultSyncPayload HTTP/1.1\r\nHost: x\r\nContent-Length: ") + QByteArray::number(length) +
         "\r\n\r\n";
}

// From the peer's address, a payload announced at 128 MiB whose envelope is
// not the peer's: it is closed once its envelope is in, before the server
// takes the folder after it; the sender gets to push little more than the
// sockets' buffers hold.
TEST_F(WifiTransportTest, APayloadsEnvelopeIsOpenedBeforeItsFolderIsTaken) {
  pair();
  constexpr qint64 kAnnounced = 128LL * 1024 * 1024;
  const std::string forged = toJsonText(json::object{{"route", "vaultSyncPayload"}, {"seq", 1}});
  const QByteArray start = QByteArray::fromStdString(wifiPayloadBodyHead(forged));
  const Pushed pushed = pushBody(kSeenPeer, alice, payloadHead(kAnnounced), kAnnounced, start);
  EXPECT_TRUE(pushed.closed);
  EXPECT_TRUE(pushed.answer.isEmpty()) << pushed.answer.left(200).toStdString();
  EXPECT_LT(pushed.sent, 32LL * 1024 * 1024);
  EXPECT_EQ(alice.handled(), 0u);
}

// The peer sends one payload at a time (its client waits its turn): another
// whose envelope opens while one is arriving is refused, and once that one
// is in, the next is taken.
TEST_F(WifiTransportTest, OnePayloadArrivesAtATimeFromThePeer) {
  pair();
  const std::string folder(200 * 1024, 'f');
  const QByteArray first = postBytes(wifi_route::vaultSyncPayload, bobPayload(folder));
  const qsizetype half = first.size() / 2;
  QTcpSocket arriving;
  ASSERT_TRUE(arriving.bind(QHostAddress(kSeenPeer)));
  QByteArray firstAnswer;
  QObject::connect(&arriving, &QTcpSocket::readyRead, [&] { firstAnswer += arriving.readAll(); });
  arriving.connectToHost(QHostAddress(alice.host), alice.server.port());
  ASSERT_TRUE(waitUntil([&] { return arriving.state() == QAbstractSocket::ConnectedState; }));
  arriving.write(first.left(half));
  ASSERT_TRUE(waitUntil([&] { return arriving.bytesToWrite() == 0; }));
  testing::processPendingEvents();

  const RawAnswer second = rawExchange(kSeenPeer, alice, postBytes(wifi_route::vaultSyncPayload, bobPayload(folder)));
  EXPECT_TRUE(second.bytes.startsWith("HTTP/1.1 429")) << second.bytes.left(100).toStdString();
  EXPECT_TRUE(alice.payloads.empty());

  arriving.write(first.mid(half));
  ASSERT_TRUE(waitUntil([&] { return arriving.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_TRUE(firstAnswer.endsWith("OK")) << firstAnswer.toStdString();
  const RawAnswer third = rawExchange(kSeenPeer, alice, postBytes(wifi_route::vaultSyncPayload, bobPayload(folder)));
  EXPECT_TRUE(third.bytes.endsWith("OK")) << third.bytes.left(100).toStdString();
  ASSERT_EQ(alice.payloads.size(), 2u);
  EXPECT_EQ(alice.payloads[0].serVault, folder);

  // And its own client sends several in turn, each answered.
  std::vector<std::shared_ptr<testing::Captured<bool>>> sent;
  for (int i = 0; i < 3; ++i)
    sent.push_back(testing::capture(
        bobToAlice.vaultSyncPayload(WifiVaultSyncMode::push, "r" + std::to_string(i), folder, "v", std::nullopt)));
  EXPECT_TRUE(waitUntil([&] { return std::ranges::all_of(sent, [](const auto& c) { return c->done; }); }));
  EXPECT_TRUE(std::ranges::all_of(sent, [](const auto& c) { return c->value; }));
  EXPECT_EQ(alice.payloads.size(), 5u);
}

// The body bytes held over every connection are capped: a payload that
// would pass the cap is refused as it arrives, one within it is taken.
TEST(WifiTransportHeldBodyTest, BodyBytesHeldAtOnceAreCapped) {
  SyncServer::Options options{.port = 0};
  options.maxHeldBodyBytes = 150 * 1024;
  Device alice("Alice", "127.0.0.1", options);
  Device bob("Bob", "127.0.0.2");
  ASSERT_TRUE(alice.listening);
  alice.session->setPeer(kSeenPeer, bob.session->ownHello());
  bob.session->setPeer(kSeenPeer, alice.session->ownHello());
  ASSERT_TRUE(alice.session->establish(recordOf(*bob.identity)));
  ASSERT_TRUE(bob.session->establish(recordOf(*alice.identity)));
  SyncClient client(alice.host, bob.session, alice.server.port());
  EXPECT_THROW(
      runTask(client.vaultSyncPayload(WifiVaultSyncMode::push, "r1", std::string(200 * 1024, 'f'), "v", std::nullopt)),
      WifiTransportError);
  EXPECT_TRUE(alice.payloads.empty());
  EXPECT_TRUE(
      runTask(client.vaultSyncPayload(WifiVaultSyncMode::push, "r2", std::string(100 * 1024, 'f'), "v", std::nullopt)));
  EXPECT_EQ(alice.payloads.size(), 1u);
}

TEST_F(WifiTransportTest, AnUnreachablePeerFailsTheCommandButNotCancelOrStop) {
  pair();
  const quint16 port = alice.server.port();
  alice.server.stop();
  SyncClient client(alice.host, bob.session, port);
  EXPECT_THROW(runTask(client.hello()), WifiTransportError);
  EXPECT_THROW(runTask(client.vaultSyncStart(WifiVaultSyncMode::merge, "r", "v")), WifiTransportError);
  EXPECT_NO_THROW(runTask(client.vaultSyncCancel("r", "v")));
  EXPECT_NO_THROW(runTask(client.stopSync({})));
}

TEST_F(WifiTransportTest, OnlyTheScreenAttachedLastIsServed) {
  pair();
  auto other = std::make_shared<WifiPeerSession>(
      SharedIdentity{alice.identity->deviceId, "Alice 2", alice.identity->certificate, alice.identity->fingerprint},
      alice.identity);
  int otherStops = 0;
  const int token = alice.server.attach({.session = other, .stopSync = [&](const std::string&) { ++otherStops; }});
  // The new screen has no peer yet: the old channel's commands are not heard.
  runTask(bobToAlice.stopSync({}));
  EXPECT_EQ(alice.stops + otherStops, 0);
  alice.server.detach(token);
  runTask(bobToAlice.stopSync({}));
  EXPECT_EQ(alice.stops, 1);
}

// A host that answers a hello with far more than any hello: the answer is
// refused by its Content-Length before its body, and one without a length
// is read no further than the hello cap; either way the sender gets to push
// little more than the sockets' buffers hold.
TEST(WifiTransportAnswerCapTest, AnOversizedHelloAnswerIsRefusedWithoutBeingRead) {
  constexpr qint64 kOffered = 64LL * 1024 * 1024;
  constexpr qint64 kChunk = 256 * 1024;
  const Device caller("Caller", "127.0.0.2");
  for (const bool announced : {true, false}) {
    QTcpServer liar;
    ASSERT_TRUE(liar.listen(QHostAddress(QStringLiteral("127.0.0.4"))));
    qint64 pushed = 0;
    bool closed = false;
    QObject::connect(&liar, &QTcpServer::newConnection, &liar, [&] {
      QTcpSocket* socket = liar.nextPendingConnection();
      const QByteArray head = announced ? QByteArray(
                                              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                              "Content-Length: 1073741824\r\n\r\n")
                                        : QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      const auto more = [socket, &pushed] {
        if (pushed < kOffered && socket->bytesToWrite() < kChunk) socket->write(QByteArray(kChunk, '{'));
      };
      QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [&pushed, more](qint64 n) {
        pushed += n;
        more();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [&closed] { closed = true; });
      // The request is never read: the answer goes out at once.
      socket->write(head);
      more();
    });
    SyncClient client(QStringLiteral("127.0.0.4"), caller.session, liar.serverPort());
    try {
      runTask(client.hello());
      ADD_FAILURE() << "the oversized answer was taken";
    } catch (const WifiTransportError& e) {
      EXPECT_NE(std::string(e.what()).find("Answer too large"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(waitUntil([&] { return closed; })) << announced;
    EXPECT_LT(pushed, 8LL * 1024 * 1024) << "with a length: " << announced;
  }
}

}  // namespace
}  // namespace ostrel
