// Incoming sync requests through the real socket.io server: a requesting
// device sends them by hand, this device's socket hands them to the
// coordinator, and the answers travel back through the server.
#include "app/signaling/sync_incoming_request_coordinator.h"

#include <gtest/gtest.h>

#include "platform/fake/recording_notifications.h"
#include "tests/support/fake_periodic_timers.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"
#include "tests/support/sync_test_doubles.h"

namespace ostrel {
namespace {

using testing::waitUntil;
using Declines = std::vector<std::pair<std::string, std::string>>;

QCoro::Task<bool> answerNow(std::shared_ptr<bool> value) { co_return *value; }

class SyncIncomingRequestCoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = testing::SignalingTestServer::skipReason(); !reason.empty()) GTEST_SKIP() << reason;
    server = std::make_unique<testing::SignalingTestServer>();
    ASSERT_TRUE(server->start());
    url = server->url();

    trust->trust("fp-B", "device-B", "Bob's laptop (trusted)");
    coordinator = std::make_unique<SyncIncomingRequestCoordinator>(SyncIncomingRequestDependencies{
        &locked, [this] { return vaultOpen; }, [front = inFront] { return answerNow(front); },
        [this] { ++focusRequests; }, dialogs, notifications, [] { return QStringLiteral("en"); },
        testing::fakeTrust(trust), &busy, &clock, timers});
    coordinator->initializeNotificationPlugin();

    device = std::make_unique<SocketIoClient>(QUrl(url));
    device->on("sync_request", [this](const SocketIoClient::Args& args, const auto&) {
      coordinator->handleSocketSyncRequest(args.at(0), url, device.get());
    });
    device->on("sync_request_cancelled", [this](const SocketIoClient::Args& args, const auto&) {
      coordinator->handleSyncRequestCancelled(args.at(0));
    });
    device->connectToServer();
    ASSERT_TRUE(waitUntil([this] { return device->isConnected(); }));
    bool registered = false;
    device->emitEvent("register_device", {boost::json::object{{"deviceId", "device-A"}}},
                      [&registered](auto) { registered = true; });
    ASSERT_TRUE(waitUntil([&] { return registered; }));
    coordinator->setSocketLookup([this](const QString& u) { return u == url ? device.get() : nullptr; });

    requester = std::make_unique<testing::RequestingDevice>(url);
    ASSERT_TRUE(requester->connect());
  }

  // A dialog still open ends unanswered, so no task is left waiting for it.
  void TearDown() override {
    if (device) device->disconnectFromServer();
    dialogs->close();
    testing::processPendingEvents();
  }

  // Sends a request and waits until the coordinator is done checking it:
  // a dialog, a notification or an answer for this very request.
  void send(const boost::json::value& requestId, testing::RequestingDevice* from = nullptr) {
    testing::RequestingDevice& sender = from ? *from : *requester;
    const std::string key = requestIdKey(requestId);
    const std::size_t shown = dialogs->shown.size();
    const int failed = notifications->failedShows;
    const auto notified = [&] {
      return std::count_if(notifications->shown.begin(), notifications->shown.end(), [&](const auto& note) {
        return boost::json::parse(note.payload).at("requestId") == boost::json::value(key);
      });
    };
    const auto answered = [&] {
      return std::any_of(sender.declined.begin(), sender.declined.end(),
                         [&](const auto& decline) { return decline.first == key; });
    };
    const auto notifiedBefore = notified();
    sender.requestSync(requestId);
    ASSERT_TRUE(waitUntil([&] {
      return dialogs->shown.size() > shown || notifications->failedShows > failed || notified() > notifiedBefore ||
             answered();
    })) << "the request had no visible outcome";
  }

  void expectDeclines(const Declines& expected) {
    EXPECT_TRUE(waitUntil([&] { return requester->declined.size() >= expected.size(); }));
    testing::processPendingEvents();
    EXPECT_EQ(requester->declined, expected);
  }

  std::unique_ptr<testing::SignalingTestServer> server;
  QString url;
  Observable<bool> locked{false};
  bool vaultOpen = true;
  std::shared_ptr<bool> inFront = std::make_shared<bool>(true);
  int focusRequests = 0;
  std::shared_ptr<testing::ScriptedInviteDialogs> dialogs = std::make_shared<testing::ScriptedInviteDialogs>();
  std::shared_ptr<platform::RecordingNotifications> notifications =
      std::make_shared<platform::RecordingNotifications>();
  std::shared_ptr<testing::FakeTrustState> trust = std::make_shared<testing::FakeTrustState>();
  P2pSessionBusy busy;
  testing::ManualClock clock;
  std::shared_ptr<testing::FakePeriodicTimers> timers = std::make_shared<testing::FakePeriodicTimers>(clock);
  std::unique_ptr<SyncIncomingRequestCoordinator> coordinator;
  std::unique_ptr<SocketIoClient> device;
  std::unique_ptr<testing::RequestingDevice> requester;
};

TEST_F(SyncIncomingRequestCoordinatorTest, UntrustedRequesterIsDeclinedWhateverTheLockState) {
  testing::RequestingDevice stranger(url, "device-B", "fp-unknown");
  ASSERT_TRUE(stranger.connect());
  // The trusted fingerprint under another device id is not trusted either.
  testing::RequestingDevice impostor(url, "device-C", "fp-B");
  ASSERT_TRUE(impostor.connect());
  for (bool isLocked : {false, true}) {
    locked.set(isLocked);
    send(isLocked ? 1 : 2, &stranger);
    send(isLocked ? 3 : 4, &impostor);
  }
  EXPECT_EQ(stranger.declined, (Declines{{"2", "untrusted"}, {"1", "untrusted"}}));
  EXPECT_EQ(impostor.declined, (Declines{{"4", "untrusted"}, {"3", "untrusted"}}));
  EXPECT_TRUE(dialogs->shown.empty());
  EXPECT_TRUE(notifications->shown.empty());
  EXPECT_FALSE(coordinator->hasQueuedInvite());
}

TEST_F(SyncIncomingRequestCoordinatorTest, AnswersOfTheDialogReachTheRequesterOrTheSessionScreen) {
  std::vector<PendingAcceptedSync> taken;
  const auto handler = coordinator->registerP2pAcceptHandler([&](const PendingAcceptedSync& accepted) {
    taken.push_back(accepted);
    return true;
  });

  send("decline-me");
  ASSERT_EQ(dialogs->shown, std::vector<QString>{"Bob's laptop (trusted)"});
  dialogs->answer(false);
  expectDeclines({{"decline-me", "(none)"}});

  send(42);
  dialogs->answer(true);
  ASSERT_TRUE(waitUntil([&] { return !taken.empty(); }));
  EXPECT_EQ(taken[0].signalingUrl, url);
  EXPECT_EQ(taken[0].requestId, boost::json::value(42));
  EXPECT_EQ(taken[0].fingerprint, "fp-B");

  // No session screen: the start-up callback opens one, which takes the request later.
  coordinator->unregisterP2pAcceptHandler(handler);
  std::vector<QString> opened;
  coordinator->setOpenSyncScreen([&](const QString& u, const PendingAcceptedSync&) { opened.push_back(u); });
  send("open-screen");
  dialogs->answer(true);
  ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
  EXPECT_FALSE(coordinator->takePendingAcceptedIfMatches("ws://elsewhere"));
  const auto pending = coordinator->takePendingAcceptedIfMatches(url);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->requestId, boost::json::value("open-screen"));
  EXPECT_FALSE(coordinator->takePendingAcceptedIfMatches(url));

  // Without any way to a session screen, an accept is a decline without reason.
  coordinator->setOpenSyncScreen({});
  send("nowhere");
  dialogs->answer(true);
  expectDeclines({{"decline-me", "(none)"}, {"nowhere", "(none)"}});
}

TEST_F(SyncIncomingRequestCoordinatorTest, QueuedWhileLockedAndShownAfterUnlock) {
  struct Case {
    const char* name;
    bool startupReports;  // the shell reports its start-up finished before the delay
  };
  for (const Case& c : {Case{"after 1.2 s", false}, Case{"when the shell is ready", true}}) {
    SCOPED_TRACE(c.name);
    notifications->shown.clear();
    notifications->cancelled.clear();
    dialogs->shown.clear();
    locked.set(true);
    send(c.name);
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_TRUE(coordinator->hasQueuedInvite());
    EXPECT_EQ(coordinator->pendingInviteName().value(), "Bob's laptop (trusted)");
    ASSERT_EQ(notifications->shown.size(), 1u);
    const auto& note = notifications->shown[0];
    EXPECT_EQ(note.id, 91001);
    EXPECT_EQ(note.title, "Ostrel Vault");
    EXPECT_EQ(note.body, "Bob's laptop (trusted) wants to sync with you. Accept?");
    EXPECT_EQ(
        note.payload,
        std::string(R"({"requestId":")") + c.name + R"(","signalingUrl":")" + url.toStdString() +
            R"(","requesterDeviceId":"device-B","requesterDeviceName":"B's laptop","requesterFingerprint":"fp-B"})");

    locked.set(false);
    timers->advance(std::chrono::milliseconds(1199 - (c.startupReports ? 1000 : 0)));
    testing::processPendingEvents();
    EXPECT_TRUE(dialogs->shown.empty()) << "shown too early";
    if (c.startupReports)
      coordinator->notifyUiReadyForInvites();
    else
      timers->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return dialogs->shown.size() == 1; }));
    EXPECT_EQ(coordinator->pendingInviteName().value(), "");
    EXPECT_EQ(notifications->cancelled, std::vector<int>{91001});
    dialogs->answer(false);
    ASSERT_TRUE(waitUntil([&] { return !coordinator->isHandling(); }));
  }
}

TEST_F(SyncIncomingRequestCoordinatorTest, WithoutAnOpenVaultOrWindowTheRequestWaits) {
  vaultOpen = false;
  send("no-vault");
  EXPECT_EQ(coordinator->pendingInviteName().value(), "Bob's laptop (trusted)");
  vaultOpen = true;  // opening a vault alone shows nothing
  testing::processPendingEvents();
  EXPECT_TRUE(dialogs->shown.empty());
  coordinator->onAppResumed();
  ASSERT_TRUE(waitUntil([&] { return dialogs->shown.size() == 1; }));
  dialogs->answer(false);
  ASSERT_TRUE(waitUntil([&] { return !coordinator->isHandling(); }));

  // Behind another application: notified, but the lock screen line stays empty.
  *inFront = false;
  send("behind");
  EXPECT_TRUE(coordinator->hasQueuedInvite());
  EXPECT_EQ(coordinator->pendingInviteName().value(), "");
  EXPECT_EQ(notifications->shown.size(), 2u);
  // Tapping the notification brings the window and the dialog.
  notifications->tap();
  ASSERT_TRUE(waitUntil([&] { return dialogs->shown.size() == 2; }));
  EXPECT_EQ(focusRequests, 1);
  EXPECT_FALSE(coordinator->hasQueuedInvite());
}

TEST_F(SyncIncomingRequestCoordinatorTest, ANewerRequestDisplacesOrIsDeclinedBusy) {
  // Queued, then a different request: the queued one is declined "busy".
  locked.set(true);
  send("first");
  send("second");
  expectDeclines({{"first", "busy"}});
  // The same id again replaces it silently.
  send("second");
  testing::processPendingEvents();
  EXPECT_EQ(requester->declined.size(), 1u);
  EXPECT_TRUE(coordinator->hasQueuedInvite());

  // Still checking the first (its trust answer is held back): declined "busy".
  coordinator->handleSyncRequestCancelled(boost::json::object{{"requestId", "second"}});
  locked.set(false);
  coordinator->notifyUiReadyForInvites();
  trust->holdAnswers = true;
  requester->requestSync("checking");
  ASSERT_TRUE(waitUntil([&] { return coordinator->isHandling(); }));
  send("too-soon");
  expectDeclines({{"first", "busy"}, {"too-soon", "busy"}});
  // Five seconds later the stuck check no longer blocks a newer request.
  clock.advance(5001);
  trust->holdAnswers = false;
  send("later");
  EXPECT_EQ(dialogs->shown.size(), 1u);
  // The old check ends: it finds a dialog on screen and answers "busy",
  // leaving the newer one alone.
  trust->release();
  expectDeclines({{"first", "busy"}, {"too-soon", "busy"}, {"checking", "busy"}});
  EXPECT_TRUE(dialogs->isShowing());
  EXPECT_TRUE(coordinator->isHandling());

  // A request while a dialog is open replaces it; the one it displaced is
  // declined "busy" at once, not left to the server's expiry.
  send("replacing");
  ASSERT_TRUE(waitUntil([&] { return dialogs->shown.size() == 2; }));
  expectDeclines({{"first", "busy"}, {"too-soon", "busy"}, {"checking", "busy"}, {"later", "busy"}});
  dialogs->answer(false);
  expectDeclines(
      {{"first", "busy"}, {"too-soon", "busy"}, {"checking", "busy"}, {"later", "busy"}, {"replacing", "(none)"}});
}

TEST_F(SyncIncomingRequestCoordinatorTest, CancellationsAndStaleDialogs) {
  // A cancelled dialog closes for good.
  send("cancel-me");
  ASSERT_TRUE(dialogs->isShowing());
  requester->cancel("cancel-me");
  ASSERT_TRUE(waitUntil([&] { return !dialogs->isShowing(); }));
  testing::processPendingEvents();
  EXPECT_FALSE(coordinator->hasQueuedInvite());
  EXPECT_EQ(dialogs->shown.size(), 1u);

  // A cancellation of another request leaves the queued one alone.
  locked.set(true);
  send("queued");
  coordinator->handleSyncRequestCancelled(boost::json::object{{"requestId", "other"}});
  EXPECT_TRUE(coordinator->hasQueuedInvite());
  requester->cancel("queued");
  ASSERT_TRUE(waitUntil([&] { return !coordinator->hasQueuedInvite(); }));
  EXPECT_EQ(coordinator->pendingInviteName().value(), "");
  locked.set(false);
  coordinator->notifyUiReadyForInvites();

  // A dialog left open over 45 s closes on the next return and is not queued again.
  send("left-open");
  ASSERT_TRUE(dialogs->isShowing());
  clock.advance(45'001);
  coordinator->onAppResumed();
  EXPECT_FALSE(dialogs->isShowing());
  testing::processPendingEvents();
  EXPECT_FALSE(coordinator->hasQueuedInvite());
  EXPECT_FALSE(coordinator->isHandling());

  // A dialog that vanishes without an answer comes back while its socket lives.
  send("vanishing");
  const std::size_t shown = dialogs->shown.size();
  dialogs->close();
  ASSERT_TRUE(waitUntil([&] { return dialogs->shown.size() == shown + 1; }));
  EXPECT_TRUE(requester->declined.empty());
}

TEST_F(SyncIncomingRequestCoordinatorTest, BusySessionsAndStaleFlags) {
  // Flags without a session screen are stale: cleared, and the request goes on.
  busy.peerConnected = true;
  send("stale");
  EXPECT_FALSE(busy.isBusy());
  ASSERT_EQ(dialogs->shown.size(), 1u);
  dialogs->answer(false);
  ASSERT_TRUE(waitUntil([&] { return !coordinator->isHandling(); }));

  // With a session screen busy: declined at once, and a tapped notification too.
  coordinator->registerP2pAcceptHandler([](const PendingAcceptedSync&) { return false; });
  busy.vaultExchangeBusy = true;
  send("busy");
  locked.set(true);
  busy.clear();
  send("tapped");
  locked.set(false);
  busy.vaultExchangeBusy = true;
  notifications->tap();
  expectDeclines({{"stale", "(none)"}, {"busy", "busy"}, {"tapped", "busy"}});
  EXPECT_FALSE(coordinator->hasQueuedInvite());
}

TEST_F(SyncIncomingRequestCoordinatorTest, AFailedNotificationIsRetriedOnceAfterReinitialising) {
  locked.set(true);
  notifications->failingShows = 1;
  send("retry");
  EXPECT_EQ(notifications->failedShows, 1);
  EXPECT_EQ(notifications->shown.size(), 1u);
  EXPECT_EQ(notifications->initializations, 2);
  notifications->failingShows = 2;
  send("gives-up");
  EXPECT_EQ(notifications->failedShows, 3);
}

// A request that waits for a vault to be opened, on a desktop that cannot
// show its notification, is told in the window instead; the lock screen
// names a request that waits behind the lock.
TEST_F(SyncIncomingRequestCoordinatorTest, ARequestWaitingUnseenForAVaultIsToldInTheWindow) {
  QStringList told;
  QObject::connect(coordinator.get(), &SyncIncomingRequestCoordinator::inviteWaitsForVault, coordinator.get(),
                   [&told](const QString& name) { told << name; });
  struct Case {
    const char* id;
    bool isLocked;
    int failingShows;
    bool windowTold;
  };
  const Case cases[] = {
      {"no-service", false, 2, true},
      {"retried", false, 1, false},
      {"shown", false, 0, false},
      {"locked", true, 2, false},
  };
  vaultOpen = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    told.clear();
    locked.set(c.isLocked);
    notifications->failingShows = c.failingShows;
    send(c.id);
    testing::processPendingEvents();
    EXPECT_TRUE(coordinator->hasQueuedInvite());
    EXPECT_EQ(told, c.windowTold ? QStringList{"Bob's laptop (trusted)"} : QStringList{});
  }
}

}  // namespace
}  // namespace ostrel
