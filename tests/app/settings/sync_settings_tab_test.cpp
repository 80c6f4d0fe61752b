#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "app/l10n/app_locale.h"
#include "app/settings/settings_screen.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "core/crypto/encryption.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;
namespace fs = std::filesystem;

// The settings screen on its Synchronization tab, over stores a test may
// hand to a second run, with the sync identity in a folder of its own.
struct SyncTab {
  explicit SyncTab(std::shared_ptr<platform::FakePreferenceStore> prefs = nullptr,
                   std::shared_ptr<platform::FakeSecureKeyStore> keys = nullptr, const QString& language = "en",
                   std::function<void(AppServices&)> beforeScreen = {})
      : w(QSize(900, 1300), language) {
    if (prefs) services.prefs = prefs;
    if (keys) services.keys = keys;
    services.services.reset();
    AppServices::Options options{.clock = &services.clock};
    const fs::path dir = syncDir.path().toStdString();
    options.syncStorageDir = [dir] { return dir; };
    services.services =
        std::make_unique<AppServices>(AppServices::Stores{services.prefs, services.keys, false}, std::move(options));
    services->load();
    if (language == "fr") services->settings().settings()->locale = "fr";
    if (beforeScreen) beforeScreen(*services);
    services->attachTo(w.window.get());
    AppServices* built = services.services.get();
    new AppLocaleBinding(
        w.window.get(), &services->languageController(),
        [built] { return QString::fromStdString(built->settings().locale()); }, [] { return QStringList{"en-US"}; });
    screen = new SettingsScreen();
    auto* layout = new QVBoxLayout(w.rootPage);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
    screen->selectTab(SettingsScreen::sync);
    // The identity is made on a worker; nothing may outlive the test.
    EXPECT_TRUE(waitUntil([&] { return !screen->syncTrustLoading(); }, 20000));
    settle();
  }
  ~SyncTab() {
    services->signalingConnections().disconnectAll();
    settle();
    applyArgon2idWriteParams(Settings{});
  }

  void settle() const {
    processPendingEvents();
    processPendingEvents();
  }
  template <class T>
  T* find(const QString& name) const {
    return w.window->findChild<T*>(name);
  }
  template <class T>
  T* inDialog(const QString& name) const {
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    return layer && !layer->isClosing() ? layer->findChild<T*>(name) : nullptr;
  }
  Settings stored() const {
    return Settings::fromJsonText(services.prefs->valueOf(kAppSettingsKey).value_or(std::string("{}")));
  }
  QList<QWidget*> tiles() const {
    QList<QWidget*> shown;
    for (QWidget* tile : find<QWidget>("syncServersCard")->findChildren<QWidget*>("syncServerTile"))
      if (!tile->isHidden()) shown << tile;
    return shown;
  }
  std::vector<std::string> tileUrls() const {
    std::vector<std::string> urls;
    for (QWidget* tile : tiles()) urls.push_back(tile->findChild<QLabel*>("syncServerUrl")->text().toStdString());
    return urls;
  }
  QString text(const QString& name) const { return find<QLabel>(name)->text(); }
  QString infoValue(const QString& row) const {
    return find<QWidget>(row)->findChild<QLabel*>("syncInfoValue")->text();
  }

  // Through the server dialog, as a user does.
  void saveInDialog(const QString& url, std::optional<bool> connectAtStart = {},
                    std::optional<bool> untrusted = {}) const {
    QLineEdit* edit = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      auto* field = inDialog<OstrelTextField>("serverUrlField");
      return (edit = field ? field->edit() : nullptr) != nullptr;
    }));
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, url);
    for (auto [name, wanted] : {std::pair{"serverConnectAtStartSwitch", connectAtStart},
                                std::pair{"serverAllowUntrustedSwitch", untrusted}}) {
      auto* toggle = inDialog<OstrelSwitch>(name);
      if (wanted && toggle->isChecked() != *wanted) QTest::mouseClick(toggle, Qt::LeftButton);
    }
    QTest::mouseClick(inDialog<QPushButton>("ostrelDialogConfirm"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return inDialog<QWidget>("p2pAddServerDialog") == nullptr; }));
    settle();
  }
  void add(const QString& url, std::optional<bool> connectAtStart = {}, std::optional<bool> untrusted = {}) const {
    QTest::mouseClick(find<QPushButton>("syncAddServer"), Qt::LeftButton);
    saveInDialog(url, connectAtStart, untrusted);
  }
  void edit(int tile, const QString& url, std::optional<bool> connectAtStart = {},
            std::optional<bool> untrusted = {}) const {
    QTest::mouseClick(tiles().at(tile)->findChild<QToolButton*>("syncEditServer"), Qt::LeftButton);
    saveInDialog(url, connectAtStart, untrusted);
  }
  void remove(int tile, bool confirm) const {
    QTest::mouseClick(tiles().at(tile)->findChild<QToolButton*>("syncDeleteServer"), Qt::LeftButton);
    QPushButton* button = nullptr;
    const char* name = confirm ? "ostrelDialogConfirm" : "ostrelDialogCancel";
    ASSERT_TRUE(waitUntil([&] { return (button = inDialog<QPushButton>(name)) != nullptr; }));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return inDialog<QWidget>("deleteServerDialog") == nullptr; }));
    settle();
  }

  QTemporaryDir syncDir;
  testing::TestServices services;
  testing::UiTestWindow w;
  SettingsScreen* screen = nullptr;
};

std::vector<std::string> urlsOf(const std::vector<SignalingServer>& servers) {
  std::vector<std::string> urls;
  for (const SignalingServer& s : servers) urls.push_back(s.url);
  return urls;
}

TEST(SyncSettingsTabTest, ServersAreAddedEditedAndRemovedAndSurviveARestart) {
  auto prefs = std::make_shared<platform::FakePreferenceStore>();
  auto keys = std::make_shared<platform::FakeSecureKeyStore>();
  std::vector<SignalingServer> expected;
  {
    SyncTab tab(prefs, keys);
    // The built-in list, not stored yet, is edited like any other.
    ASSERT_EQ(tab.tileUrls(), urlsOf(defaultSignalingServers()));
    const std::string builtIn = defaultSignalingServers()[0].url;

    tab.add("  wss://a.example.org  ");
    tab.add("wss://b.example.org", false, true);
    EXPECT_EQ(tab.tileUrls(), (std::vector<std::string>{builtIn, "wss://a.example.org", "wss://b.example.org"}));
    EXPECT_EQ(urlsOf(tab.stored().signalingServers), tab.tileUrls()) << "saved at once";

    // Adding a listed url replaces that entry, which moves to the end.
    tab.add("wss://a.example.org", false, false);
    EXPECT_EQ(tab.tileUrls(), (std::vector<std::string>{builtIn, "wss://b.example.org", "wss://a.example.org"}));

    // Editing an entry into another entry's url leaves one entry, in the edited place.
    tab.edit(0, "wss://a.example.org", false, true);
    EXPECT_EQ(tab.tileUrls(), (std::vector<std::string>{"wss://a.example.org", "wss://b.example.org"}));
    EXPECT_TRUE(tab.stored().signalingServers[0].allowUntrustedCertificate);

    // Cancel keeps the entry; Discard removes it.
    tab.remove(1, false);
    EXPECT_EQ(tab.tileUrls().size(), 2u);
    testing::saveScreenshot(tab.w.window.get(), "settings_sync_en");
    tab.remove(1, true);
    EXPECT_EQ(tab.tileUrls(), (std::vector<std::string>{"wss://a.example.org"}));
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
  EXPECT_EQ(again.services->settings().settings()->signalingServers, expected);
}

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
    services.settings().settings()->signalingServers = {{"wss://pinned.example.org", false, true, pin}};
  });
  tab.edit(0, "wss://pinned.example.org", false, true);
  EXPECT_EQ(tab.stored().signalingServers.at(0).pinnedCertificateSha256, pin) << "the switches saved again";
  tab.edit(0, "wss://pinned.example.org", false, false);
  EXPECT_EQ(tab.stored().signalingServers.at(0).pinnedCertificateSha256, "") << "no untrusted certificate: no pin";
  tab.edit(0, "wss://pinned.example.org", false, true);
  EXPECT_EQ(tab.stored().signalingServers.at(0).pinnedCertificateSha256, "") << "a new first use";
}

TEST(SyncSettingsTabTest, ConnectAtStartShowsTheLiveStateAndOffEndsTheConnection) {
  SyncTab tab;
  // Nothing listens on port 1 of the loopback: the connection fails at once.
  const QString url = QStringLiteral("wss://127.0.0.1:1");
  tab.add(url, true, false);
  auto& manager = tab.services->signalingConnections();
  ASSERT_NE(manager.getConnectionState(url), SignalingConnectionState::disconnected) << "refreshed at once";
  ASSERT_TRUE(waitUntil([&] { return manager.getConnectionState(url) == SignalingConnectionState::error; }));
  tab.settle();
  QWidget* tile = tab.tiles().back();
  EXPECT_NE(tile->findChild<QLabel*>("syncServerStateIcon"), nullptr);
  EXPECT_EQ(tile->findChild<QLabel*>("syncServerState")->text(),
            QString::fromUtf8("Connect on startup and stay connected • Connection error"));

  tab.edit(static_cast<int>(tab.tiles().size()) - 1, url, false, false);
  EXPECT_EQ(manager.getConnectionState(url), SignalingConnectionState::disconnected);
  EXPECT_TRUE(manager.urls().empty());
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
  QTest::keyClicks(name, "  Office PC ");
  EXPECT_EQ(tab.stored().deviceName, std::optional<std::string>("Office PC"));
  EXPECT_EQ(tab.services->trustManager().deviceNameForSignalingDisplay(*tab.services->settings().settings()),
            "Office PC");
  name->selectAll();
  QTest::keyClicks(name, "   ");
  EXPECT_EQ(tab.stored().deviceName, std::nullopt) << "only spaces store none";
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
  for (const Case& c : std::vector<Case>{{1, "en", "1 trusted device"},
                                         {2, "en", "2 trusted devices"},
                                         {1, "fr", "1 appareil de confiance"},
                                         {0, "fr", "0 appareils de confiance"}}) {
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

}  // namespace
}  // namespace ostrel
