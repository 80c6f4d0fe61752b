// Two instances of the program's sync services, each with its own identity
// and trusted devices, through one real socket.io server on loopback: they
// see each other's availability, send, accept, decline and queue sync
// requests, and fetch the TURN configuration.
#include <gtest/gtest.h>

#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <filesystem>

#include "app/signaling/turn_credentials.h"
#include "core/crypto/encryption.h"
#include "core/vault/vault.h"
#include "platform/fake/recording_notifications.h"
#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"
#include "tests/support/sync_test_doubles.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using testing::waitUntil;
namespace fs = std::filesystem;

// One instance: its services over its own folder, key store and notifications.
struct Device {
  // Uses the folder, notifications and dialogs while building the services, so these members must
  // stay declared before them. That order also destroys the services first, while their folder
  // still exists.
  explicit Device(std::string name) : deviceName(std::move(name)) {
    AppServices::Options options;
    const fs::path dir = folder.path().toStdString();
    // The path is captured by value, because the callback is kept in the options and outlives this
    // constructor.
    options.syncStorageDir = [dir] { return dir; };
    options.notifications = notifications;
    services = std::make_unique<testing::TestServices>(std::move(options));
    (*services)->settings().loadRecord();
    (*services)->syncIncomingRequests().setDialogs(dialogs);
    (*services)->syncIncomingRequests().initializeNotificationPlugin();
  }

  // The first dereference opens the pointer, the second goes through the test wrapper to the
  // services inside it.
  AppServices& app() { return **services; }
  // Changes a copy of the current settings and saves it, so the other fields keep their values.
  // The server list is replaced by this one entry.
  void useServer(const QString& url) {
    auto settings = std::make_shared<Settings>(*app().settings().settings());
    settings->signalingServers = {{url.toStdString(), true, false}};
    settings->deviceName = deviceName;
    app().settings().saveSettings(settings);
  }
  // Reads the settings as they are at the call, so useServer() has to come first for its device
  // name to be taken into account.
  SharedIdentity identity() { return app().trustManager().getIdentityForSharing(*app().settings().settings()); }
  // Works in one direction only: this device stores the peer's identity, and the peer learns
  // nothing. Mutual trust takes a call on each side.
  void trust(Device& peer) {
    const SharedIdentity theirs = peer.identity();
    app().trustManager().trustDevice(theirs.deviceId, theirs.deviceName, theirs.certificate, theirs.fingerprint);
  }
  // A vault open in this run, so that invitations are shown.
  void openVault() {
    // The vault file lies in the temporary folder and goes away with it. Ownership of the open
    // vault moves to the vault list.
    auto vault = std::make_unique<Vault>();
    vault->create(fs::path(folder.path().toStdString()) / "Home.ostrel", "pw");
    app().controller().openVaultList().openVault(std::move(vault));
  }
  // The result is dereferenced without a check, so call this only once the manager has a socket
  // for the URL; the test waits for the connection first.
  SocketIoClient& socket(const QString& url) { return *app().signalingConnections().getSocket(url); }

  // What the session screen would send: a sync request to a peer.
  void requestSync(const QString& url, Device& peer, const std::string& requestId) {
    // The requester fields describe this device, and the fingerprint is what the receiver compares
    // with its trusted devices. The request id is a text, which the decline handler in the test
    // relies on.
    const SharedIdentity mine = identity();
    socket(url).emitEvent("sync_request", {boost::json::object{{"targetDeviceId", peer.identity().deviceId},
                                                               {"requestId", requestId},
                                                               {"requesterDeviceId", mine.deviceId},
                                                               {"requesterDeviceName", mine.deviceName},
                                                               {"requesterFingerprint", mine.fingerprint}}});
  }

  std::string deviceName;
  QTemporaryDir folder;
  std::shared_ptr<platform::RecordingNotifications> notifications =
      std::make_shared<platform::RecordingNotifications>();
  std::shared_ptr<testing::ScriptedInviteDialogs> dialogs = std::make_shared<testing::ScriptedInviteDialogs>();
  std::unique_ptr<testing::TestServices> services;
};

class TwoDevicesSignalingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = testing::SignalingTestServer::skipReason(); !reason.empty()) GTEST_SKIP() << reason;
    // The parameters are global to the process, so the old ones are kept before the change;
    // otherwise later tests would write vaults with the values set here.
    saved = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    ASSERT_TRUE(server.start());
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp. Nothing was saved then, and nothing must be
    // restored.
    if (saved) setVaultArgon2idWriteParams(*saved);
  }

  testing::SignalingTestServer server;
  std::optional<Argon2idParams> saved;
};

// The steps build on each other: the lists of declined and accepted requests grow through the
// whole test, and each step waits for its own count before the next begins.
TEST_F(TwoDevicesSignalingTest, SeeEachOtherAndExchangeSyncRequestsAndFetchTurn) {
  const QString url = server.url();
  Device alice("Alice's desktop");
  Device bob("Bob's laptop");
  // Both devices save their settings before either reads the other's identity for the trust
  // entries below.
  for (Device* d : {&alice, &bob}) d->useServer(url);
  alice.trust(bob);
  bob.trust(alice);
  // Only Alice needs an open vault, since only she receives requests. Without one they would be
  // queued instead of shown.
  alice.openVault();

  for (Device* d : {&alice, &bob}) d->app().signalingConnections().refreshFromSettings();
  // Both connections must stand before the first socket() call and before a query, as a device
  // that is not connected yet could not be found.
  ASSERT_TRUE(waitUntil([&] {
    return alice.app().signalingConnections().isConnected(url) && bob.app().signalingConnections().isConnected(url);
  }));

  // Availability, both ways, over the managers' own sockets.
  for (auto [asker, target] : {std::pair{&bob, &alice}, std::pair{&alice, &bob}}) {
    // Fresh for each direction, so an answer to the first query cannot satisfy the wait of the
    // second.
    std::vector<std::string> seen;
    SocketIoClient& socket = asker->socket(url);
    const auto handler = socket.on("check_availability_result", [&](const SocketIoClient::Args& args, const auto&) {
      seen.emplace_back(args.at(0).as_object().at("deviceId").as_string());
    });
    socket.emitEvent("check_availability_query",
                     {boost::json::object{{"targetDeviceIds", boost::json::array{target->identity().deviceId.c_str()}},
                                          {"fingerprint", asker->identity().fingerprint},
                                          {"requestId", 1}}});
    ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<std::string>{target->identity().deviceId});
    // The handler refers to the local list of this pass, so it must be removed before the list
    // goes out of scope.
    socket.off(handler);
  }

  // Bob's requests reach Alice's dialog; her answers reach Bob.
  std::vector<std::pair<std::string, std::string>> declined;
  bob.socket(url).on("sync_request_declined", [&](const SocketIoClient::Args& args, const auto&) {
    const auto& answer = args.at(0).as_object();
    const auto* reason = answer.if_contains("reason");
    // A missing reason is stored as an empty text. This tells a plain "no" in the dialog from a
    // decline such as "untrusted", which carries one.
    declined.emplace_back(answer.at("requestId").as_string(), reason ? std::string(reason->as_string()) : "");
  });
  std::vector<PendingAcceptedSync> accepted;
  // Returning true tells the coordinator that the request was taken. The handler stays registered,
  // so it also receives the queued request further down.
  alice.app().syncIncomingRequests().registerP2pAcceptHandler([&](const PendingAcceptedSync& request) {
    accepted.push_back(request);
    return true;
  });

  bob.requestSync(url, alice, "declined-one");
  ASSERT_TRUE(waitUntil([&] { return alice.dialogs->isShowing(); }));
  EXPECT_EQ(alice.dialogs->shown.back(), "Bob's laptop");
  alice.dialogs->answer(false);
  // The answer travels back through the server, so the test waits for it to reach Bob before he
  // sends the next request.
  ASSERT_TRUE(waitUntil([&] { return declined.size() == 1; }));
  EXPECT_EQ(declined[0], (std::pair<std::string, std::string>{"declined-one", ""}));

  bob.requestSync(url, alice, "accepted-one");
  ASSERT_TRUE(waitUntil([&] { return alice.dialogs->isShowing(); }));
  alice.dialogs->answer(true);
  ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
  EXPECT_EQ(accepted[0].requestId, boost::json::value("accepted-one"));
  EXPECT_EQ(accepted[0].fingerprint.toStdString(), bob.identity().fingerprint);
  EXPECT_EQ(accepted[0].signalingUrl, url);

  // Locked: queued with a notification and shown after the unlock.
  alice.app().appLock().setLocked(true);
  bob.requestSync(url, alice, "queued-one");
  ASSERT_TRUE(waitUntil([&] { return alice.app().syncIncomingRequests().hasQueuedInvite(); }));
  EXPECT_EQ(alice.app().syncIncomingRequests().pendingInviteName().value(), "Bob's laptop");
  // Exactly one: the two earlier requests went straight to a dialog and left no notification.
  ASSERT_EQ(alice.notifications->shown.size(), 1u);
  EXPECT_EQ(alice.notifications->shown[0].body, "Bob's laptop wants to sync with you. Accept?");
  alice.app().appLock().setLocked(false);
  // Reports the start-up as finished, so the dialog does not have to wait out the delay that
  // follows an unlock.
  alice.app().syncIncomingRequests().notifyUiReadyForInvites();
  ASSERT_TRUE(waitUntil([&] { return alice.dialogs->isShowing(); }));
  alice.dialogs->answer(true);
  ASSERT_TRUE(waitUntil([&] { return accepted.size() == 2; }));

  // A device Alice does not trust is declined "untrusted".
  alice.app().trustManager().untrustDevice(bob.identity().deviceId);
  bob.requestSync(url, alice, "after-untrust");
  ASSERT_TRUE(waitUntil([&] { return declined.size() == 2; }));
  // Index 1 holds the second decline of the whole test, because the two accepted requests in
  // between added nothing to this list.
  EXPECT_EQ(declined[1], (std::pair<std::string, std::string>{"after-untrust", "untrusted"}));

  // The TURN configuration from the same server.
  auto fetched = testing::capture(fetchTurnCredentials(bob.app().signalingConnections(), false, url));
  ASSERT_TRUE(waitUntil([&] { return fetched->done; }));
  const TurnCredentials& credentials = fetched->value;
  EXPECT_TRUE(credentials.username.ends_with(":ostrel")) << credentials.username;
  // The expected value is recomputed from the username just received: an HMAC-SHA1 over it with
  // the test server's secret, in Base64. A fixed text would not do if the username changes between
  // fetches.
  EXPECT_EQ(credentials.credential, QMessageAuthenticationCode::hash(QByteArray::fromStdString(credentials.username),
                                                                     "test-turn-secret", QCryptographicHash::Sha1)
                                        .toBase64()
                                        .toStdString());
  const boost::json::object ice = buildIceServerConfiguration(credentials, url);
  ASSERT_EQ(ice.at("iceServers").as_array().size(), 4u);  // an address: no "turn." entry
  // The host comes from the signalling URL, but the port is 3478 and not the one the test server
  // listens on.
  EXPECT_EQ(ice.at("iceServers").as_array()[0].as_object().at("urls"), "turn:127.0.0.1:3478?transport=udp");
  EXPECT_EQ(ice.at("iceServers").as_array()[0].as_object().at("credential"),
            boost::json::value(credentials.credential));
}

}  // namespace
}  // namespace ostrel
