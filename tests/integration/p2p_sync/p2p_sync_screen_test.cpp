// The session screen between two windows, one English and one French, over
// the real signalling server: each state a user passes through, and the
// trust dialog, rendered to build/screenshots.

#include "app/p2p_sync/p2p_sync_screen.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>

#include "app/p2p_sync/trust_dialog.h"
#include "app/ui/navigation/modal_layer.h"
#include "core/crypto/encryption.h"
#include "core/vault/vault.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/signaling_test_server.h"
#include "tests/support/sync_test_doubles.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::waitUntil;
namespace fs = std::filesystem;

struct ScreenDevice {
  ScreenDevice(std::string name, const QString& language) : window({720, 760}, language) {
    AppServices::Options options;
    const fs::path dir = folder.path().toStdString();
    options.syncStorageDir = [dir] { return dir; };
    services = std::make_unique<testing::TestServices>(std::move(options));
    (*services)->settings().loadRecord();
    (*services)->attachTo(window.window.get());
    auto settings = std::make_shared<Settings>(*(*services)->settings().settings());
    settings->deviceName = std::move(name);
    (*services)->settings().saveSettings(settings);
  }

  void useServer(const QString& url) {
    auto settings = std::make_shared<Settings>(*(*services)->settings().settings());
    settings->signalingServers = {{url.toStdString(), false, false}};
    (*services)->settings().saveSettings(settings);
  }

  void open(P2pSyncSession::Inputs inputs = {}) {
    P2PSyncScreen::Options options;
    options.inputs = std::move(inputs);
    AppServices* app = &**services;
    QWidget* context = window.window.get();
    options.dependencies = [app, context] {
      P2pSyncSession::Dependencies d = p2pSessionDependencies(*app, context);
      d.iceConfiguration = [](QString, bool) -> QCoro::Task<platform::RtcConfiguration> { co_return {}; };
      d.fallbackDelay = std::chrono::milliseconds(3000);
      return d;  // no WebRTC stack here: the relay carries the session
    };
    screen = new P2PSyncScreen(std::move(options));
    pushed = testing::capture(window.navigator->push(screen));
  }

  P2pSyncSession& session() { return *screen->session(); }
  QWidget* dialog(const char* name) {
    auto* layer = qobject_cast<ModalLayer*>(window.host->topEntry(OverlayLayer::Dialogs));
    return layer ? layer->findChild<QWidget*>(name) : nullptr;
  }
  bool shows(const char* name) {
    auto* widget = screen->findChild<QWidget*>(name);
    return widget && widget->isVisibleTo(screen);
  }
  void shot(const QString& name) { testing::saveScreenshot(window.window.get(), name); }

  QTemporaryDir folder;
  // The window (and the screen in it) goes before the services it uses.
  std::unique_ptr<testing::TestServices> services;
  testing::UiTestWindow window;
  P2PSyncScreen* screen = nullptr;
  std::shared_ptr<testing::Captured<std::optional<QVariant>>> pushed;
};

TEST(P2pSyncScreenLocalTest, AnUnconfiguredServerShowsTheErrorAndConnectsNowhere) {
  ScreenDevice device("Alice", "en");
  device.useServer("wss://configured.invalid");
  device.open({.signalingUrl = "wss://other.invalid"});
  ASSERT_TRUE(waitUntil([&] { return device.session().status() == "Error: Signaling server not configured"; }));
  EXPECT_TRUE(device.shows("p2pReconnect"));
  EXPECT_FALSE(device.shows("p2pMethodsCard"));
  device.shot("p2p_sync_screen_failed");
  device.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return device.pushed->done; }));
}

// A machine without GStreamer's nice plug-in.
class IncompleteRtcStack : public platform::RtcLinkFactory {
 public:
  std::vector<std::string> missingComponents() override { return {"nicesrc", "nicesink"}; }
  std::unique_ptr<platform::RtcLink> create(platform::RtcConfiguration, platform::RtcLinkCallbacks) override {
    ADD_FAILURE() << "a link was made without its plug-ins";
    return nullptr;
  }
};

TEST(P2pSyncScreenLocalTest, MissingWebRtcPluginsAreNamedAndTheSessionKeepsTheRelay) {
  ScreenDevice device("Alice", "fr");
  device.useServer("ws://127.0.0.1:9");  // refused at once, on this machine
  P2PSyncScreen::Options options;
  AppServices* app = &**device.services;
  QWidget* context = device.window.window.get();
  options.dependencies = [app, context] {
    P2pSyncSession::Dependencies d = p2pSessionDependencies(*app, context);
    d.rtc = std::make_shared<IncompleteRtcStack>();
    return d;
  };
  device.screen = new P2PSyncScreen(std::move(options));
  device.pushed = testing::capture(device.window.navigator->push(device.screen));
  ASSERT_TRUE(waitUntil([&] { return device.shows("p2pMissingWebRtc"); }));
  EXPECT_EQ(device.screen->findChild<QLabel*>("p2pMissingWebRtc")->text(),
            "La synchronisation pair à pair nécessite les modules WebRTC de GStreamer");
  device.shot("p2p_sync_screen_missing_webrtc_fr");
  device.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return device.pushed->done; }));
}

TEST(TrustDialogTest, ShowsThePeerAndReportsOneDecision) {
  testing::TestServices services;
  for (const QString language : {"en", "fr"}) {
    testing::UiTestWindow w({640, 640}, language);
    const DeviceIdentity peer = DeviceIdentity::generate("Bob's laptop", 1'700'000'000'000);
    std::vector<bool> decisions;
    auto done = testing::capture(
        showTrustDialog(w.rootPage,
                        {QString::fromStdString(peer.deviceId), "Bob's laptop",
                         QString::fromStdString(peer.fingerprint), QString::fromStdString(peer.certificate)},
                        [&](bool trust) { decisions.push_back(trust); }));
    QWidget* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
      return (dialog = layer ? layer->findChild<QWidget*>("trustDialog") : nullptr) != nullptr;
    }));
    const std::string full = DeviceIdentity::fullCertificateFingerprintHex(peer.certificate);
    EXPECT_EQ(dialog->findChild<QLabel*>("trustFingerprint")->text().toStdString(),
              DeviceIdentity::groupFingerprintHexForDisplay(full));
    testing::saveScreenshot(w.window.get(), "trust_dialog_" + language);
    auto* accept = dialog->findChild<QPushButton*>("trustAccept");
    accept->click();
    accept->click();  // the second press does nothing
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
    EXPECT_EQ(decisions, std::vector<bool>{true});
  }
  EXPECT_EQ(shortDeviceIdForDisplay("1234567"), "1234567");
  EXPECT_EQ(shortDeviceIdForDisplay("12345678"), "12345678…");
}

class P2pSyncScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start());
    alice.useServer(server.url());
    bob.useServer(server.url());
  }

  testing::SignalingTestServer server;
  ScreenDevice alice{"Alice", "en"};
  ScreenDevice bob{"Bob", "fr"};
};

TEST_F(P2pSyncScreenTest, TwoPeopleMeetByCodeTrustEachOtherInTheDialogAndConnect) {
  alice.open();
  bob.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && bob.session().serverReady(); }));
  EXPECT_TRUE(alice.shows("p2pMethodsCard"));
  alice.shot("p2p_sync_screen_waiting_en");
  bob.shot("p2p_sync_screen_waiting_fr");

  alice.screen->findChild<QPushButton*>("p2pStartMaster")->click();
  ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pCodeCard"); }));
  const QString code = alice.screen->findChild<QLabel*>("p2pSessionCode")->text();
  EXPECT_TRUE(isP2pSessionCode(code.toStdString()));
  EXPECT_FALSE(alice.shows("p2pMethodsCard"));
  alice.shot("p2p_sync_screen_code_en");

  auto* input = bob.screen->findChild<QLineEdit*>("p2pCodeInput");
  input->setText(code.toLower());
  emit input->textEdited(input->text());
  EXPECT_EQ(input->text(), code);
  bob.screen->findChild<QPushButton*>("p2pJoinSlave")->click();
  ASSERT_TRUE(waitUntil([&] { return bob.session().status() == "Peer found, establishing connection..."; }));
  bob.shot("p2p_sync_screen_connecting_fr");

  // Neither trusts the other yet: both ask.
  ASSERT_TRUE(waitUntil([&] { return alice.dialog("trustDialog") && bob.dialog("trustDialog"); }, 30000));
  alice.shot("p2p_sync_screen_trust_en");
  bob.shot("p2p_sync_screen_trust_fr");
  alice.dialog("trustDialog")->findChild<QPushButton*>("trustAccept")->click();
  bob.dialog("trustDialog")->findChild<QPushButton*>("trustAccept")->click();
  ASSERT_TRUE(waitUntil([&] { return alice.session().peerProven() && bob.session().peerProven(); }, 30000));
  EXPECT_TRUE(alice.shows("p2pPeerCard"));
  EXPECT_EQ(alice.screen->findChild<QLabel*>("p2pPeerName")->text(), "Bob");
  alice.shot("p2p_sync_screen_connected_en");
  bob.shot("p2p_sync_screen_connected_fr");

  bob.screen->findChild<QPushButton*>("p2pDisconnect")->click();
  ASSERT_TRUE(waitUntil([&] { return alice.session().status() == "Connected to server"; }));
  EXPECT_FALSE(alice.shows("p2pPeerCard"));
}

TEST_F(P2pSyncScreenTest, AScannedJoinCodeIsJoinedOnceTheServerIsConnected) {
  alice.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady(); }));
  alice.session().startAsMaster();
  ASSERT_TRUE(waitUntil([&] { return alice.session().sessionCode().has_value(); }));
  const QString payload = alice.session().joinQrPayload();
  // Bob's settings lack the server: the opener adds it and opens the screen.
  auto settings = std::make_shared<Settings>(*(*bob.services)->settings().settings());
  settings->signalingServers.clear();
  (*bob.services)->settings().saveSettings(settings);
  (*bob.services)->rootNavigatorKey()->attach(bob.window.navigator, bob.window.navigator);
  auto opened = testing::capture(openP2pSyncFromJoinQrPayload(&**bob.services, "  " + payload + "\n"));
  P2PSyncScreen* screen = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (screen = bob.window.window->findChild<P2PSyncScreen*>()) != nullptr; }));
  const auto servers = (*bob.services)->settings().settings()->signalingServers;
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(QString::fromStdString(servers.front().url), server.url());
  EXPECT_FALSE(servers.front().connectAtStart);
  ASSERT_TRUE(waitUntil([&] { return screen->session() && screen->session()->peerDeviceId().has_value(); }, 30000))
      << screen->session()->status().toStdString();
  screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return opened->done; }));
}

// Alice's window is open on a vault, not on the session screen, or locked on
// the lock screen. Bob asks her directly; she accepts (after unlocking), and
// a session screen opens on her root navigator and links with Bob, as both
// of them see.
struct AcceptedRequestCase {
  const char* name;
  bool locked;
};

class P2pAcceptedRequestTest : public P2pSyncScreenTest, public ::testing::WithParamInterface<AcceptedRequestCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, P2pAcceptedRequestTest,
                         ::testing::Values(AcceptedRequestCase{"FromAnOpenWindow", false},
                                           AcceptedRequestCase{"FromTheLockScreen", true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_P(P2pAcceptedRequestTest, AnAcceptedDirectRequestOpensASessionScreenThatLinksWithTheRequester) {
  AppServices& app = **alice.services;
  auto settings = std::make_shared<Settings>(*app.settings().settings());
  settings->signalingServers = {{server.url().toStdString(), true, false}};  // her manager hears requests
  app.settings().saveSettings(settings);
  app.signalingConnections().refreshFromSettings();
  const auto identity = [](ScreenDevice& d) {
    return (*d.services)->trustManager().getIdentityForSharing(*(*d.services)->settings().settings());
  };
  const SharedIdentity aliceId = identity(alice);
  const SharedIdentity bobId = identity(bob);
  app.trustManager().trustDevice(bobId.deviceId, bobId.deviceName, bobId.certificate, bobId.fingerprint);
  (*bob.services)
      ->trustManager()
      .trustDevice(aliceId.deviceId, aliceId.deviceName, aliceId.certificate, aliceId.fingerprint);

  const Argon2idParams saved = vaultArgon2idWriteParams();
  setVaultArgon2idWriteParams({8, 1, 1});
  auto vault = std::make_unique<Vault>();
  vault->create(fs::path(alice.folder.path().toStdString()) / "Vaults" / "Work.ostrel", "pw");
  app.controller().openVaultList().openVault(std::move(vault));
  setVaultArgon2idWriteParams(saved);

  auto dialogs = std::make_shared<testing::ScriptedInviteDialogs>();
  SyncIncomingRequestCoordinator& requests = app.syncIncomingRequests();
  requests.setDialogs(dialogs);
  requests.setWindowCalls([]() -> QCoro::Task<bool> { co_return true; }, [] {});
  std::vector<std::shared_ptr<testing::Captured<bool>>> opened;
  AppServices* services = &app;
  // As the start-up wires it.
  requests.setOpenSyncScreen([services, &opened](const QString&, const PendingAcceptedSync& pending) {
    opened.push_back(testing::capture(openP2pSyncScreenForAcceptedRequest(services, pending)));
  });
  app.rootNavigatorKey()->attach(alice.window.navigator, alice.window.navigator);

  if (GetParam().locked) app.appLock().setLocked(true);

  bob.open();
  ASSERT_TRUE(waitUntil(
      [&] { return bob.session().serverReady() && app.signalingConnections().isConnected(server.url()); }, 30000));
  // Bob's list shows Alice once her manager answers; he presses "Sync with".
  QPushButton* syncWith = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        if (bob.session().canRefreshAvailability()) bob.screen->findChild<QPushButton*>("p2pRefreshDevices")->click();
        return (syncWith = bob.screen->findChild<QPushButton*>("p2pSyncWith")) != nullptr;
      },
      30000));
  syncWith->click();
  if (GetParam().locked) {
    // The lock screen names who asks; the question waits for the unlock.
    ASSERT_TRUE(waitUntil([&] { return requests.lockedInviteName().value() == "Bob"; }, 30000))
        << bob.session().status().toStdString();
    EXPECT_FALSE(dialogs->isShowing());
    app.appLock().setLocked(false);
  }
  ASSERT_TRUE(waitUntil([&] { return dialogs->isShowing(); }, 30000)) << bob.session().status().toStdString();
  ASSERT_EQ(dialogs->shown, std::vector<QString>{"Bob"});
  EXPECT_EQ(alice.window.window->findChild<P2PSyncScreen*>(), nullptr);
  dialogs->answer(true);

  P2PSyncScreen* screen = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (screen = alice.window.window->findChild<P2PSyncScreen*>()) != nullptr; }));
  const auto linked = [](P2PSyncScreen* s, const char* peer) {
    auto* card = s->findChild<QWidget*>("p2pPeerCard");
    auto* name = s->findChild<QLabel*>("p2pPeerName");
    return s->session() && s->session()->peerProven() && card && card->isVisibleTo(s) && name && name->text() == peer;
  };
  // Alice's screen has no WebRTC stack here: it links over the relay once its
  // fallback delay has passed.
  ASSERT_TRUE(waitUntil([&] { return linked(screen, "Bob") && linked(bob.screen, "Alice"); }, 120000))
      << screen->session()->status().toStdString() << " / " << bob.session().status().toStdString();
  alice.shot(QStringLiteral("p2p_sync_screen_accepted_request_") + GetParam().name);

  screen->closeScreen();
  bob.screen->closeScreen();
  ASSERT_TRUE(waitUntil([&] { return !opened.empty() && opened.front()->done; }));
  app.controller().openVaultList().closeVaults();
}

}  // namespace
}  // namespace ostrel
