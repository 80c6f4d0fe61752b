// The Synchronization tab of the settings against the real socket.io server
// on loopback, over TLS with a self-signed certificate: a server added in the
// dialog to connect at start shows "Connected", its certificate is pinned on
// first use and stays pinned through later edits, and turning connect-at-start
// off ends the connection.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/signaling_test_server.h"
#include "tests/support/sync_settings_page.h"

namespace ostrel {
namespace {

using testing::waitUntil;

TEST(SyncSettingsServerTest, AServerAddedInTheTabConnectsOverTlsAndKeepsItsPin) {
  if (const std::string reason = testing::SignalingTestServer::skipReason(); !reason.empty()) GTEST_SKIP() << reason;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  if (!testing::makeSelfSignedCertificate(dir.path())) GTEST_SKIP() << "openssl is not installed (package openssl)";
  testing::SignalingTestServer server({.tlsKey = dir.path() + "/key.pem", .tlsCert = dir.path() + "/cert.pem"});
  ASSERT_TRUE(server.start());
  const QString url = server.url();
  ASSERT_TRUE(url.startsWith("wss://"));

  testing::SyncSettingsPage tab;
  auto& manager = tab.services->signalingConnections();
  const auto stateLine = [&] {
    for (QWidget* tile : tab.tiles())
      if (tile->findChild<QLabel*>("syncServerUrl")->text() == url)
        if (auto* state = tile->findChild<QLabel*>("syncServerState")) return state->text();
    return QString();
  };

  // Without accepting an untrusted certificate the server is refused.
  tab.add(url, true, false);
  ASSERT_TRUE(waitUntil([&] { return manager.getConnectionState(url) == SignalingConnectionState::error; }, 20000));
  tab.settle();
  EXPECT_EQ(stateLine(), QString::fromUtf8("Connect on startup and stay connected • Connection error"));

  tab.edit(static_cast<int>(tab.tiles().size()) - 1, url, true, true);
  ASSERT_TRUE(waitUntil([&] { return manager.getConnectionState(url) == SignalingConnectionState::connected; }, 20000));
  tab.settle();
  EXPECT_EQ(stateLine(), QString::fromUtf8("Connect on startup and stay connected • Connected"));
  testing::saveScreenshot(tab.w.window.get(), "settings_sync_connected_en");
  const auto pinOf = [&](const Settings& settings) {
    for (const SignalingServer& s : settings.signalingServers)
      if (s.url == url.toStdString()) return s.pinnedCertificateSha256;
    return std::string("(missing)");
  };
  const std::string pin = pinOf(tab.stored());
  ASSERT_EQ(pin.size(), 64u) << "pinned on first use";

  // A later save from the screen and a later edit keep the pin.
  QLineEdit* name = tab.find<OstrelTextField>("syncDeviceName")->edit();
  name->selectAll();
  QTest::keyClicks(name, "Desk");
  EXPECT_EQ(pinOf(tab.stored()), pin);
  tab.edit(static_cast<int>(tab.tiles().size()) - 1, url, false, true);
  EXPECT_EQ(pinOf(tab.stored()), pin);
  // Off: the live connection ends and the tile shows no state.
  EXPECT_EQ(manager.getConnectionState(url), SignalingConnectionState::disconnected);
  EXPECT_FALSE(manager.isConnected(url));
  tab.settle();
  EXPECT_EQ(stateLine(), QString());
}

}  // namespace
}  // namespace ostrel
