// A scanned join code that names a server missing from the settings: the
// session screen shows that server and stores it only when the user joins
// through it; a server without TLS is refused, as the server dialog refuses
// it. The server here speaks wss with a certificate this process trusts.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include "app/sharing/inbound_qr_router.h"
#include "app/sharing/qr_scan_screen.h"
#include "core/sync/p2p_join_qr_payload.h"
#include "tests/integration/p2p_sync/p2p_screen_device.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/signaling_test_server.h"

namespace ostrel {
namespace {

using testing::ScreenDevice;
using testing::waitUntil;

constexpr const char* kInsecureEn = "The scanned code names a server without encryption (ws://). Use a wss:// server.";
// Holds non-ASCII text, so the tests convert it with `QString::fromUtf8` before comparing it with
// a toast.
constexpr const char* kInsecureFr =
    "Le code scanné désigne un serveur sans chiffrement (ws://). Utilisez un serveur wss://.";

// Alice has the TLS server in her settings, while Bob starts with none, so any server found in his
// settings was put there by the test or by the join under test. The devices are declared after the
// server and are therefore destroyed before it.
class P2pScannedJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    if (!testing::makeSelfSignedCertificate(certs.path())) GTEST_SKIP() << "openssl is not installed (package openssl)";
    // As if a public authority had signed it: the ordinary checks pass.
    savedSsl = QSslConfiguration::defaultConfiguration();
    // Extends a copy of the current default, so the authorities already trusted stay in place. It
    // is installed before any device connects, because sockets take the default configuration when
    // they are created.
    QSslConfiguration trusting = savedSsl;
    trusting.addCaCertificates(certs.path() + "/cert.pem");
    QSslConfiguration::setDefaultConfiguration(trusting);
    // `TearDown` also runs after a skipped `SetUp`. Without this flag it would then install the
    // empty `savedSsl` as the default for the whole process.
    sslChanged = true;
    secure = std::make_unique<testing::SignalingTestServer>(
        testing::SignalingTestServerOptions{certs.path() + "/key.pem", certs.path() + "/cert.pem"});
    ASSERT_TRUE(secure->start());
    alice.useServer(secure->url());
    alice.open();
    ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady(); })) << alice.session().status().toStdString();
    alice.session().startAsMaster();
    // The payload carries the session code, so it is read only once the server has given one.
    ASSERT_TRUE(waitUntil([&] { return alice.session().sessionCode().has_value(); }));
    payload = alice.session().joinQrPayload();
  }
  void TearDown() override {
    if (sslChanged) QSslConfiguration::setDefaultConfiguration(savedSsl);
  }

  // Bob's session screen as the drawer's scan opens it.
  P2PSyncScreen* openFromTheDrawer(const QString& text) {
    // Kept in a member so that the test can later wait for the scan's handling to end, which
    // happens when the screen closes or the code is refused.
    opened = testing::capture(handleInboundQrPayload(bob.window.rootPage, text));
    P2PSyncScreen* screen = nullptr;
    // The assignment comes first in the condition, so `session()` is not called on a null screen.
    // If no screen appears in time the result is null, which the caller asserts against.
    waitUntil([&] { return (screen = bob.window.window->findChild<P2PSyncScreen*>()) && screen->session(); });
    return screen;
  }

  QTemporaryDir certs;
  QSslConfiguration savedSsl;
  bool sslChanged = false;
  testing::DataHomeSandbox sandbox{"p2p-scanned-join"};
  std::unique_ptr<testing::SignalingTestServer> secure;
  ScreenDevice alice{"Alice", "en"};
  ScreenDevice bob{"Bob", "fr"};
  QString payload;
  std::shared_ptr<testing::Captured<bool>> opened;
};

TEST_F(P2pScannedJoinTest, AScannedServerIsShownAndStoredOnlyWhenTheUserJoinsThroughIt) {
  // Leaving comes first: joining stores the server, so in the opposite order the empty-settings
  // check at the top of the second pass would fail.
  for (const bool joins : {false, true}) {
    SCOPED_TRACE(joins ? "joins" : "leaves");
    ASSERT_TRUE(bob.storedServers().empty());
    P2PSyncScreen* screen = openFromTheDrawer(payload);
    ASSERT_NE(screen, nullptr);
    P2pSyncSession& session = *screen->session();
    ASSERT_TRUE(waitUntil([&] { return session.serverReady(); })) << session.status().toStdString();
    // Shown: chosen in the list, with a word on where it came from.
    auto* picker = screen->findChild<QComboBox*>("p2pServerPicker");
    EXPECT_EQ(picker->currentData().toString(), secure->url());
    EXPECT_TRUE(screen->findChild<QLabel*>("p2pScannedServerNote")->isVisibleTo(screen));
    EXPECT_FALSE(screen->findChild<QAbstractButton*>("p2pEditServer")->isEnabled());
    EXPECT_EQ(screen->findChild<QLineEdit*>("p2pCodeInput")->text(), *alice.session().sessionCode());
    // Gives a join started by queued events the chance to show itself before the next line checks
    // that none is under way.
    testing::processPendingEvents();
    EXPECT_FALSE(session.isJoining());
    EXPECT_TRUE(bob.storedServers().empty()) << "nothing is stored before the user goes on";
    if (joins) bob.shot("p2p_sync_screen_scanned_server_fr");

    if (!joins) {
      screen->closeScreen();
      // The first scan has to finish before the next pass overwrites `opened`.
      ASSERT_TRUE(waitUntil([&] { return opened->done; }));
      EXPECT_TRUE(bob.storedServers().empty());
      continue;
    }
    screen->findChild<QPushButton*>("p2pJoinSlave")->click();
    ASSERT_TRUE(waitUntil([&] { return session.peerDeviceId().has_value(); })) << session.status().toStdString();
    const std::vector<SignalingServer> stored = bob.storedServers();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(QString::fromStdString(stored.front().url), secure->url());
    // Both options stay off. The connection works because the process trusts the certificate, not
    // because the stored entry makes an exception for it.
    EXPECT_FALSE(stored.front().connectAtStart);
    EXPECT_FALSE(stored.front().allowUntrustedCertificate);
    // Once stored, the server is one of the user's own, and the note on its origin goes away.
    EXPECT_FALSE(screen->findChild<QLabel*>("p2pScannedServerNote")->isVisibleTo(screen));
    screen->closeScreen();
    ASSERT_TRUE(waitUntil([&] { return opened->done; }));
  }
}

TEST_F(P2pScannedJoinTest, TheScanButtonShowsTheScannedServerBesideTheUsersOwn) {
  testing::SignalingTestServer own;
  ASSERT_TRUE(own.start());
  bob.useServer(own.url());
  bob.open();
  ASSERT_TRUE(waitUntil([&] { return bob.session().serverReady(); }));
  bob.click("p2pScanJoinQr");
  QrScanScreen* scanner = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (scanner = bob.window.window->findChild<QrScanScreen*>()) && scanner->isVisible(); }));
  // Pasting stands in for the camera and hands over the same payload text.
  scanner->findChild<QWidget*>("qrScanPasteField")->findChild<QLineEdit*>()->setText(payload);
  scanner->findChild<QPushButton*>("qrScanUsePasted")->click();
  ASSERT_TRUE(waitUntil([&] { return bob.session().selectedServerUrl() == secure->url(); }));
  ASSERT_TRUE(waitUntil([&] { return bob.session().serverReady(); })) << bob.session().status().toStdString();
  auto* picker = bob.child<QComboBox>("p2pServerPicker");
  // The list shows two servers, the user's own and the scanned one, while the settings checked
  // below still hold one.
  EXPECT_EQ(picker->count(), 2);
  EXPECT_TRUE(bob.shows("p2pScannedServerNote"));
  EXPECT_EQ(bob.child<QLineEdit>("p2pCodeInput")->text(), *alice.session().sessionCode());
  EXPECT_EQ(bob.storedServers().size(), 1u);
  bob.click("p2pJoinSlave");
  ASSERT_TRUE(waitUntil([&] { return bob.session().peerDeviceId().has_value(); }));
  ASSERT_EQ(bob.storedServers().size(), 2u);
  // The joined server is added after the existing entry, which stays.
  EXPECT_EQ(QString::fromStdString(bob.storedServers().back().url), secure->url());
}

TEST_F(P2pScannedJoinTest, ACodeNamingAServerWithoutTlsIsRefusedOnEitherWay) {
  const std::string insecure =
      buildP2pSyncJoinQrPayload(alice.session().sessionCode()->toStdString(), "ws://127.0.0.1:9");
  // Rules out a parse failure, so the refusals below can only come from the server's address.
  ASSERT_TRUE(parseP2pSyncJoinQrPayload(insecure)) << "the code itself is well formed";

  // From the drawer: no screen, nothing stored.
  opened = testing::capture(handleInboundQrPayload(bob.window.rootPage, QString::fromStdString(insecure)));
  // Waiting for the handler to finish gives the missing screen meaning; checked earlier, it might
  // simply not have opened yet.
  ASSERT_TRUE(waitUntil([&] { return opened->done; }));
  EXPECT_EQ(bob.window.window->findChild<P2PSyncScreen*>(), nullptr);
  EXPECT_TRUE(bob.toasts().contains(QString::fromUtf8(kInsecureFr))) << bob.toasts().join(" | ").toStdString();
  EXPECT_TRUE(bob.storedServers().empty());

  // From the session screen's scan button: the screen stays on its server.
  testing::SignalingTestServer own;
  ASSERT_TRUE(own.start());
  // Replaces Alice's whole server list, hence the single stored server expected at the end. Her
  // screen is closed and opened again so that its new session starts from this setting.
  alice.useServer(own.url());  // Alice's window is English
  alice.screen->closeScreen();
  // `open()` overwrites both `screen` and `pushed`, so the old screen's task is awaited first.
  ASSERT_TRUE(waitUntil([&] { return alice.pushed->done; }));
  alice.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady(); }));
  alice.click("p2pScanJoinQr");
  QrScanScreen* scanner = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (scanner = alice.window.window->findChild<QrScanScreen*>()) && scanner->isVisible(); }));
  scanner->findChild<QWidget*>("qrScanPasteField")->findChild<QLineEdit*>()->setText(QString::fromStdString(insecure));
  scanner->findChild<QPushButton*>("qrScanUsePasted")->click();
  // The toast marks the point where the refusal has happened; the checks after it show that
  // nothing was taken over.
  ASSERT_TRUE(waitUntil([&] { return alice.toasts().contains(QString::fromUtf8(kInsecureEn)); }));
  EXPECT_EQ(alice.session().selectedServerUrl(), own.url());
  EXPECT_FALSE(alice.session().unsavedScannedServer());
  // The code is dropped along with its server, so it can't be used by mistake on the server still
  // selected.
  EXPECT_TRUE(alice.child<QLineEdit>("p2pCodeInput")->text().isEmpty());
  EXPECT_EQ(alice.storedServers().size(), 1u);
  alice.shot("p2p_sync_screen_scanned_insecure_en");
}

}  // namespace
}  // namespace ostrel
