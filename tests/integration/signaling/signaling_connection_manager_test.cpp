// The signalling connection manager against real socket.io servers on
// loopback: connections that follow the settings, the 5-second reconnect and
// the 20-second watchdog (on a test clock), availability answers, adoption.
#include "app/signaling/signaling_connection_manager.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "platform/fake/recording_notifications.h"
#include "tests/support/fake_periodic_timers.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"
#include "tests/support/sync_test_doubles.h"

namespace ostrel {
namespace {

using State = SignalingConnectionState;
using testing::waitUntil;
using namespace std::chrono_literals;

// Wires a real manager and a real coordinator to two local servers, with test doubles for trust,
// dialogs and timers. A test fills servers, calls refreshFromSettings and then waits on the Qt
// event loop for network results, while reconnect and watchdog time moves only when the test
// advances it.
class SignalingConnectionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = testing::SignalingTestServer::skipReason(); !reason.empty()) GTEST_SKIP() << reason;
    for (auto* server : {&first, &second}) {
      *server = std::make_unique<testing::SignalingTestServer>();
      // The servers start before anything asks for their URLs, and a failed start ends SetUp
      // before the manager exists.
      ASSERT_TRUE((*server)->start());
    }
    trust->trust("fp-B", "device-B", "Bob");
    SyncIncomingRequestDependencies requests;
    // The dependencies hold addresses of fixture members, so those members must outlive the
    // coordinator and the manager.
    requests.isLocked = &locked;
    requests.hasOpenVault = [] { return true; };
    requests.dialogs = dialogs;
    requests.trust = testing::fakeTrust(trust);
    requests.sessionBusy = &busy;
    requests.clock = &clock;
    requests.timers = timers;
    coordinator = std::make_unique<SyncIncomingRequestCoordinator>(std::move(requests));
    SignalingConnectionManagerDependencies deps;
    // The list is read through the fixture at each call, so a test edits servers and calls
    // refreshFromSettings to apply the edit.
    deps.servers = [this] { return servers; };
    deps.trust = testing::fakeTrust(trust);
    deps.sessionBusy = &busy;
    deps.coordinator = coordinator.get();
    deps.clock = &clock;
    // The manager and the coordinator share one set of timers and one clock, so a single advance
    // moves time for both.
    deps.timers = timers;
    manager = std::make_unique<SignalingConnectionManager>(std::move(deps));
    QObject::connect(manager.get(), &SignalingConnectionManager::changed, [this] { ++changes; });
  }

  // Any value other than 1 means the second server.
  QString url(int which) const { return (which == 1 ? first : second)->url(); }
  bool connected(int which) {
    return waitUntil([&] { return manager->isConnected(url(which)); });
  }
  bool inState(int which, State state) {
    return waitUntil([&] { return manager->getConnectionState(url(which)) == state; });
  }
  // Stops a server and starts it again on the same port.
  std::unique_ptr<testing::SignalingTestServer> restartLater(std::unique_ptr<testing::SignalingTestServer>& server) {
    // The port must be read before the stop so that the new server can take the same one. The
    // returned server is not started yet: the caller decides when, and can first watch the manager
    // see the loss.
    const int port = server->port();
    server->stop();
    return std::make_unique<testing::SignalingTestServer>(testing::SignalingTestServer::Options{.port = port});
  }

  // Members are destroyed in reverse order: the manager goes before the coordinator it points to,
  // and both go before the clock, busy state and lock they refer to. Keep this order when adding
  // members.
  std::unique_ptr<testing::SignalingTestServer> first, second;
  std::vector<SignalingServer> servers;
  Observable<bool> locked{false};
  P2pSessionBusy busy;
  testing::ManualClock clock;
  std::shared_ptr<testing::FakePeriodicTimers> timers = std::make_shared<testing::FakePeriodicTimers>(clock);
  std::shared_ptr<testing::ScriptedInviteDialogs> dialogs = std::make_shared<testing::ScriptedInviteDialogs>();
  std::shared_ptr<testing::FakeTrustState> trust = std::make_shared<testing::FakeTrustState>();
  std::unique_ptr<SyncIncomingRequestCoordinator> coordinator;
  std::unique_ptr<SignalingConnectionManager> manager;
  int changes = 0;
};

TEST_F(SignalingConnectionManagerTest, ConnectsTheConnectAtStartServersAndFollowsTheSettings) {
  // The third entry is configured but not connected at start, so it must stay out of urls() and
  // read as disconnected.
  servers = {
      {url(1).toStdString(), true, false}, {url(2).toStdString(), true, false}, {"ws://127.0.0.1:1", false, false}};
  manager->refreshFromSettings();
  // No events have run since the refresh, so the connecting state must be set inside the call
  // itself.
  EXPECT_EQ(manager->getConnectionState(url(1)), State::connecting);
  ASSERT_TRUE(connected(1));
  ASSERT_TRUE(connected(2));
  EXPECT_EQ(manager->urls(), (std::vector<QString>{url(1), url(2)}));
  EXPECT_EQ(manager->getConnectionState("ws://127.0.0.1:1"), State::disconnected);
  EXPECT_TRUE(manager->watchdogRunning());
  EXPECT_GE(changes, 4);  // two entries made, two connected

  // Connect-at-start switched off: the entry goes at once, with a notice.
  servers[1].connectAtStart = false;
  // The count only grows, so the later check compares it with this snapshot instead of a fixed
  // number.
  const int before = changes;
  manager->refreshFromSettings();
  EXPECT_EQ(manager->urls(), std::vector<QString>{url(1)});
  EXPECT_FALSE(manager->isConnected(url(2)));
  EXPECT_GT(changes, before);
  // Switched on again: connecting at once.
  servers[1].connectAtStart = true;
  manager->refreshFromSettings();
  EXPECT_EQ(manager->getConnectionState(url(2)), State::connecting);
  ASSERT_TRUE(connected(2));

  // Nothing to connect at start: no watchdog; a URL not configured is never connected.
  servers.clear();
  manager->refreshFromSettings();
  EXPECT_TRUE(manager->urls().empty());
  EXPECT_FALSE(manager->watchdogRunning());
  EXPECT_FALSE(manager->isConfiguredSignalingUrl(url(1)));
}

TEST_F(SignalingConnectionManagerTest, TheLastFailingServerReconnectsAfterFiveSecondsAndTheWatchdogTheOther) {
  servers = {{url(1).toStdString(), true, false}, {url(2).toStdString(), true, false}};
  manager->refreshFromSettings();
  ASSERT_TRUE(connected(1));
  ASSERT_TRUE(connected(2));

  // The order of the two losses matters: the first server is seen as down before the second is
  // stopped, so the second is the last to fail and takes the single pending reconnect.
  auto firstAgain = restartLater(first);
  ASSERT_TRUE(inState(1, State::disconnected));
  auto secondAgain = restartLater(second);
  ASSERT_TRUE(inState(2, State::disconnected));
  EXPECT_EQ(manager->pendingReconnectUrl(), url(2));
  // Both servers are back before test time moves, so what decides which one reconnects is the
  // timers and not whether a server can be reached.
  ASSERT_TRUE(firstAgain->start());
  ASSERT_TRUE(secondAgain->start());
  // The running servers take the fixture's places, so url() and connected() go on working with the
  // same ports.
  first = std::move(firstAgain);
  second = std::move(secondAgain);

  // One millisecond short of the 5-second delay nothing may happen; the further 1 ms makes it
  // exactly 5000 ms.
  timers->advance(4999ms);
  testing::processPendingEvents();
  EXPECT_EQ(manager->getConnectionState(url(2)), State::disconnected);
  timers->advance(1ms);
  ASSERT_TRUE(connected(2));
  EXPECT_EQ(manager->getConnectionState(url(1)), State::disconnected);
  // The watchdog's tick (20 s after the first refresh) picks up the other.
  timers->advance(15s);
  ASSERT_TRUE(connected(1));
}

TEST_F(SignalingConnectionManagerTest, AConnectionStuckConnectingIsReplacedAfterThirtySeconds) {
  // Accepts connections and never answers them.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  std::vector<QTcpSocket*> accepted;
  // Accepted sockets are held open and counted, so a second entry means that the manager gave up
  // the first attempt and made a new one.
  QObject::connect(&silent, &QTcpServer::newConnection, [&] { accepted.push_back(silent.nextPendingConnection()); });
  const QString stuck = QStringLiteral("ws://127.0.0.1:%1").arg(silent.serverPort());
  servers = {{stuck.toStdString(), true, false}};
  manager->refreshFromSettings();
  ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));

  // At 29 s the attempt is still young enough to keep. The next step brings its age to exactly 30
  // s, which already counts as stuck, so the limit is inclusive.
  clock.advance(29'000);
  manager->refreshFromSettings();
  // Gives a wrongly made second connection the chance to show up before the count is checked.
  testing::processPendingEvents();
  EXPECT_EQ(accepted.size(), 1u);
  EXPECT_EQ(manager->getConnectionState(stuck), State::connecting);
  clock.advance(1'000);
  manager->refreshFromSettings();
  ASSERT_TRUE(waitUntil([&] { return accepted.size() == 2; }));
}

TEST_F(SignalingConnectionManagerTest, AnswersAvailabilityOnlyForThisDeviceToTrustedAskers) {
  servers = {{url(1).toStdString(), true, false}};
  manager->refreshFromSettings();
  ASSERT_TRUE(connected(1));
  testing::RequestingDevice asker(url(1));
  ASSERT_TRUE(asker.connect());
  testing::RequestingDevice stranger(url(1), "device-X", "fp-X");
  ASSERT_TRUE(stranger.connect());

  // A borrower's handler runs after the manager's, which decides at once here.
  int queriesSeen = 0;
  manager->getSocket(url(1))->on("check_availability_query", [&](const auto&, const auto&) { ++queriesSeen; });
  asker.askAvailability("other-device", {"device-Z"});
  stranger.askAvailability("untrusted", {"device-A"});
  // A registered accept handler stands for an open session screen. While it is there the busy
  // flags are believed; without it they count as stale.
  const auto handler = coordinator->registerP2pAcceptHandler([](const PendingAcceptedSync&) { return false; });
  busy.peerConnected = true;  // with a session screen open: busy, no answer
  asker.askAvailability("busy", {"device-A"});
  // The busy state may be cleared only after all three queries have arrived, or a late one would
  // be judged against the wrong state.
  ASSERT_TRUE(waitUntil([&] { return queriesSeen == 3; }));
  busy.clear();
  // The numeric request id comes back as the text "7", and of the two devices asked for only
  // device-A, this one, is named in the answer.
  asker.askAvailability(7, {"device-Z", "device-A"});
  ASSERT_TRUE(waitUntil([&] { return asker.available.size() >= 1; }));
  // Stale flags without a session screen are cleared by the query.
  coordinator->unregisterP2pAcceptHandler(handler);
  // The flag is set with no handler registered, so the query must clear it and still be answered.
  busy.vaultExchangeBusy = true;
  asker.askAvailability("stale", {"device-A"});
  ASSERT_TRUE(waitUntil([&] { return asker.available.size() >= 2; }));
  testing::processPendingEvents();
  // Comparing the whole list also proves that "other-device" and "busy" got no answer.
  EXPECT_EQ(asker.available,
            (std::vector<std::pair<std::string, std::string>>{{"7", "device-A"}, {"stale", "device-A"}}));
  EXPECT_FALSE(busy.isBusy());
  EXPECT_TRUE(stranger.available.empty());
}

TEST_F(SignalingConnectionManagerTest, AdoptsOnlyAConnectedSocketOfAConfiguredServerItHasNotConnected) {
  servers = {{url(1).toStdString(), true, false}};
  // Created without a parent because a successful adoption makes the manager its parent, and a
  // QObject parent deletes its children.
  auto* own = new SocketIoClient(QUrl(url(1)));
  // A refusal leaves the socket with the caller, so the same one is offered again below once it
  // meets the conditions.
  EXPECT_FALSE(manager->adoptSocket(url(1), own)) << "not connected yet";
  own->connectToServer();
  ASSERT_TRUE(waitUntil([&] { return own->isConnected(); }));
  EXPECT_FALSE(manager->adoptSocket(url(2), own)) << "not a configured server";

  EXPECT_TRUE(manager->adoptSocket(url(1), own));
  EXPECT_EQ(manager->getSocket(url(1)), own);
  EXPECT_EQ(own->parent(), manager.get());
  // No refreshFromSettings ran in this test, so adoption itself must start the watchdog.
  EXPECT_TRUE(manager->watchdogRunning());

  // Already connected: a second socket is refused and the first stays.
  SocketIoClient other{QUrl(url(1))};
  other.connectToServer();
  ASSERT_TRUE(waitUntil([&] { return other.isConnected(); }));
  EXPECT_FALSE(manager->adoptSocket(url(1), &other));
  EXPECT_EQ(manager->getSocket(url(1)), own);

  // The adopted socket hands sync requests to the coordinator like any other.
  bool registered = false;
  // The socket was connected by the test, so the test also registers the device, and waits for the
  // acknowledgement before a request is sent.
  own->emitEvent("register_device", {boost::json::object{{"deviceId", "device-A"}}}, [&](auto) { registered = true; });
  ASSERT_TRUE(waitUntil([&] { return registered; }));
  testing::RequestingDevice requester(url(1));
  ASSERT_TRUE(requester.connect());
  requester.requestSync("via-adopted");
  ASSERT_TRUE(waitUntil([&] { return dialogs->shown.size() == 1; }));
  // Declining in the dialog must travel back to the requester, which shows that the adopted socket
  // carries the request and the reply.
  dialogs->answer(false);
  ASSERT_TRUE(waitUntil([&] { return requester.declined.size() == 1; }));

  manager->disconnectAll();
  EXPECT_TRUE(manager->urls().empty());
  EXPECT_FALSE(manager->watchdogRunning());
}

}  // namespace
}  // namespace ostrel
