/*
 * Drives the sync settings tab through a helper page object and checks what the tab shows against
 * the settings kept in its services. Two of the tests hand the same fake preference and key stores
 * to a second tab after the first is gone, which stands for a restart of the app. Others seed a
 * server or trusted devices through a setup callback. Servers are edited and removed by their
 * position in the list, so its order matters at each step.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "app/rights/users_list_screen.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/sync_settings_page.h"

namespace ostrel {
namespace {

using testing::waitUntil;
namespace fs = std::filesystem;

using SyncTab = testing::SyncSettingsPage;

// Keeps the list order, so a comparison with tileUrls() checks the order too; the switches and the
// pin are left out.
std::vector<std::string> urlsOf(const std::vector<SignalingServer>& servers) {
  std::vector<std::string> urls;
  for (const SignalingServer& s : servers) urls.push_back(s.url);
  return urls;
}

TEST(SyncSettingsTabTest, ServersAreAddedEditedAndRemovedAndSurviveARestart) {
  // Both stores are made outside the inner block: they outlive the first tab and carry its
  // settings to the second.
  auto prefs = std::make_shared<platform::FakePreferenceStore>();
  auto keys = std::make_shared<platform::FakeSecureKeyStore>();
  std::vector<SignalingServer> expected;
  {
    SyncTab tab(prefs, keys);
    // The built-in list, not stored yet, is edited like any other.
    ASSERT_EQ(tab.tileUrls(), urlsOf(defaultSignalingServers()));
    // A build without a server of its own starts with none: the first one added stands first.
    const std::vector<std::string> builtIn = urlsOf(defaultSignalingServers());
    // The order checks below suit a built-in list of one server at most, since after() puts only
    // this url in front.
    const std::string first = builtIn.empty() ? "wss://first.example.org" : builtIn[0];
    if (builtIn.empty()) tab.add(QString::fromStdString(first));
    const auto after = [&](std::vector<std::string> urls) {
      urls.insert(urls.begin(), first);
      return urls;
    };

    // The spaces around the url are part of the test: the tile below must show it without them.
    tab.add("  wss://a.example.org  ");
    tab.add("wss://b.example.org", false, true);
    EXPECT_EQ(tab.tileUrls(), after({"wss://a.example.org", "wss://b.example.org"}));
    EXPECT_EQ(urlsOf(tab.stored().signalingServers), tab.tileUrls()) << "saved at once";

    // Adding a listed url replaces that entry, which moves to the end.
    tab.add("wss://a.example.org", false, false);
    EXPECT_EQ(tab.tileUrls(), after({"wss://b.example.org", "wss://a.example.org"}));

    // Editing an entry into another entry's url leaves one entry, in the edited place.
    tab.edit(0, "wss://a.example.org", false, true);
    // Index 0 was first. It takes a's url and the old a at index 2 goes, so first, b, a becomes a,
    // b. The switches are those of the edit: a had just been added with untrusted certificates
    // off.
    EXPECT_EQ(tab.tileUrls(), (std::vector<std::string>{"wss://a.example.org", "wss://b.example.org"}));
    EXPECT_TRUE(tab.stored().signalingServers[0].allowUntrustedCertificate);

    // Cancel keeps the entry; Discard removes it.
    tab.remove(1, false);
    EXPECT_EQ(tab.tileUrls().size(), 2u);
    testing::saveScreenshot(tab.w.window.get(), "settings_sync_en");
    tab.remove(1, true);
    EXPECT_EQ(tab.tileUrls(), (std::vector<std::string>{"wss://a.example.org"}));
    // Copied before the list is emptied. The same server with the same switches is added again at
    // the end of the block, so the settings read after the restart must equal this copy.
    expected = tab.stored().signalingServers;
    EXPECT_EQ(expected, (std::vector<SignalingServer>{{"wss://a.example.org", false, true}}));

    tab.remove(0, true);
    EXPECT_TRUE(tab.tiles().isEmpty());
    EXPECT_EQ(tab.text("syncNoServers"), "No servers configured");
    EXPECT_TRUE(tab.stored().signalingServers.empty());
    tab.add("wss://a.example.org", false, true);
  }
  SyncTab again(prefs, keys);
  EXPECT_EQ(again.tileUrls(), (std::vector<std::string>{"wss://a.example.org"}));
  // Compares whole entries, because a switch lost on the way would not show in the urls.
  EXPECT_EQ(again.services->settings().settings()->signalingServers, expected);
}

// With nothing stored the tab shows the built-in servers, so an emptied list has to be stored as
// empty or they would come back. In a build that has none, the loop removes nothing and both tabs
// start empty.
TEST(SyncSettingsTabTest, AnEmptyListSavedStaysEmptyAfterARestart) {
  auto prefs = std::make_shared<platform::FakePreferenceStore>();
  auto keys = std::make_shared<platform::FakeSecureKeyStore>();
  {
    SyncTab tab(prefs, keys);
    while (!tab.tiles().isEmpty()) tab.remove(0, true);
    EXPECT_NE(tab.find<QPushButton>("syncAddServer"), nullptr);
  }
  SyncTab again(prefs, keys);
  EXPECT_TRUE(again.tiles().isEmpty());
  EXPECT_EQ(again.text("syncNoServers"), "No servers configured");
}

TEST(SyncSettingsTabTest, AnEditedServerKeepsItsPinnedCertificateOnlyWhileItStillAllowsAnUntrustedOne) {
  const std::string pin(64, 'a');
  SyncTab tab({}, {}, "en", [&](AppServices& services) {
    // The fields are url, connect at start, allow an untrusted certificate and pin. The callback
    // sets the pin directly because edit() passes only a url and the two switches.
    services.settings().settings()->signalingServers = {{"wss://pinned.example.org", false, true, pin}};
  });
  tab.edit(0, "wss://pinned.example.org", false, true);
  EXPECT_EQ(tab.stored().signalingServers.at(0).pinnedCertificateSha256, pin) << "the switches saved again";
  tab.edit(0, "wss://pinned.example.org", false, false);
  EXPECT_EQ(tab.stored().signalingServers.at(0).pinnedCertificateSha256, "") << "no untrusted certificate: no pin";
  // The pin was erased with the switch, not hidden, so turning the switch on again starts without
  // one.
  tab.edit(0, "wss://pinned.example.org", false, true);
  EXPECT_EQ(tab.stored().signalingServers.at(0).pinnedCertificateSha256, "") << "a new first use";
}

TEST(SyncSettingsTabTest, ConnectAtStartShowsTheLiveStateAndOffEndsTheConnection) {
  SyncTab tab;
  // Nothing listens on port 1 of the loopback: the connection fails at once.
  const QString url = QStringLiteral("wss://127.0.0.1:1");
  tab.add(url, true, false);
  auto& manager = tab.services->signalingConnections();
  // Only rules out that nothing was started; whether the attempt is still running or has failed
  // already is left open until the wait below.
  ASSERT_NE(manager.getConnectionState(url), SignalingConnectionState::disconnected) << "refreshed at once";
  ASSERT_TRUE(waitUntil([&] { return manager.getConnectionState(url) == SignalingConnectionState::error; }));
  tab.settle();
  QWidget* tile = tab.tiles().back();
  EXPECT_NE(tile->findChild<QLabel*>("syncServerStateIcon"), nullptr);
  EXPECT_EQ(tile->findChild<QLabel*>("syncServerState")->text(),
            QString::fromUtf8("Connect on startup and stay connected • Connection error"));

  tab.edit(static_cast<int>(tab.tiles().size()) - 1, url, false, false);
  EXPECT_EQ(manager.getConnectionState(url), SignalingConnectionState::disconnected);
  // No url at all may be left, so this also counts on no built-in server being kept connected.
  EXPECT_TRUE(manager.urls().empty());
  // Looked up again, since the edit may have replaced the tiles and left the earlier pointer
  // dangling.
  tile = tab.tiles().back();
  EXPECT_EQ(tile->findChild<QLabel*>("syncServerStateIcon"), nullptr);
  EXPECT_EQ(tile->findChild<QLabel*>("syncServerState"), nullptr);
}

TEST(SyncSettingsTabTest, DeviceNameIdentityAndTrustedDeviceCount) {
  SyncTab tab;
  const auto identity = tab.screen->deviceIdentity();
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(tab.infoValue("syncInfoName"), QString::fromStdString(identity->deviceName));
  EXPECT_EQ(tab.infoValue("syncInfoId"),
            QString::fromStdString(identity->deviceId.substr(0, 8)) + QString::fromUtf8("…"));
  EXPECT_EQ(tab.infoValue("syncInfoShortId"), QString::fromStdString(identity->fingerprint));
  EXPECT_TRUE(tab.find<QPushButton>("syncMyDeviceInfo")->isEnabled());
  EXPECT_EQ(tab.text("syncTrustedDeviceCount"), "0 trusted devices");

  // With no name set, the field shows the identity's name; the setting stays empty.
  QLineEdit* name = tab.find<OstrelTextField>("syncDeviceName")->edit();
  EXPECT_EQ(name->text(), QString::fromStdString(identity->deviceName));
  EXPECT_EQ(tab.services->settings().settings()->deviceName, std::nullopt);

  name->selectAll();
  // The selected name is typed over, not added to, and the stored value loses the outer spaces: "
  // Office PC " becomes "Office PC".
  QTest::keyClicks(name, "  Office PC ");
  EXPECT_EQ(tab.stored().deviceName, std::optional<std::string>("Office PC"));
  EXPECT_EQ(tab.services->trustManager().deviceNameForSignalingDisplay(*tab.services->settings().settings()),
            "Office PC");
  name->selectAll();
  QTest::keyClicks(name, "   ");
  EXPECT_EQ(tab.stored().deviceName, std::nullopt) << "only spaces store none";
  // With no name stored, the trust manager falls back to the identity's name, the same one the
  // field began with.
  EXPECT_EQ(tab.services->trustManager().deviceNameForSignalingDisplay(*tab.services->settings().settings()),
            identity->deviceName);

  QTest::mouseClick(tab.find<QPushButton>("syncMyDeviceInfo"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return tab.inDialog<QWidget>("p2pDeviceInfoDialog") != nullptr; }));
}

TEST(SyncSettingsTabTest, TrustedDeviceCountInBothLanguages) {
  struct Case {
    int devices;
    const char* language;
    const char* line;
  };
  // The cases meet where the languages part: English takes the plural for 0, French the singular
  // for 0 and 1.
  for (const Case& c : std::vector<Case>{{1, "en", "1 trusted device"},
                                         {2, "en", "2 trusted devices"},
                                         {1, "fr", "1 appareil de confiance"},
                                         {0, "fr", "0 appareil de confiance"},
                                         {0, "en", "0 trusted devices"}}) {
    SCOPED_TRACE(c.line);
    SyncTab tab({}, {}, c.language, [&](AppServices& services) {
      for (int i = 0; i < c.devices; ++i) {
        const DeviceIdentity peer = DeviceIdentity::generate("Peer " + std::to_string(i), services.clock().nowMs());
        services.trustManager().trustDevice(peer.deviceId, peer.deviceName, peer.certificate, peer.fingerprint);
      }
    });
    EXPECT_EQ(tab.screen->trustedDeviceCount(), c.devices);
    EXPECT_EQ(tab.text("syncTrustedDeviceCount"), QString::fromUtf8(c.line));
    if (std::string_view(c.language) == "fr" && c.devices == 1)
      testing::saveScreenshot(tab.w.window.get(), "settings_sync_fr");
  }
}

TEST(SyncSettingsTabTest, UsersCardLeadsToTheUsersAndAsksForAVaultBeforeItemAccess) {
  SyncTab tab;
  QTest::mouseClick(tab.find<QPushButton>("syncEditItemAccess"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([] { return currentOstrelToast() != nullptr; }));
  EXPECT_EQ(currentOstrelToast()->message(), "Open a vault first to edit item access for sync.");
  EXPECT_EQ(tab.w.navigator->depth(), 1) << "nothing opened";
  hideOstrelToast();

  QTest::mouseClick(tab.find<QPushButton>("syncManageUsers"), Qt::LeftButton);
  UsersListScreen* users = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (users = tab.find<UsersListScreen>("usersListScreen")) != nullptr; }));
  QStringList trail;
  // Reads breadcrumbEntry0, 1 and so on until a number is not found; the current page has a widget
  // name of its own and is added last.
  for (int i = 0; auto* entry = users->findChild<QWidget*>(QStringLiteral("breadcrumbEntry%1").arg(i)); ++i)
    trail << entry->toolTip();
  if (auto* current = users->findChild<QWidget*>("breadcrumbCurrent")) trail << current->toolTip();
  EXPECT_EQ(trail, (QStringList{"Application Settings", "Users"}));
  tab.w.navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return tab.find<UsersListScreen>("usersListScreen") == nullptr; }));
}

}  // namespace
}  // namespace ostrel
