/*
 * Builds the settings screen over a freshly made AppServices and gives tests user-level actions on
 * it. An action clicks a button on the page, waits for the dialog to open, works its fields and
 * waits for it to go. Results can then be read from two sides: the widgets on show, or the
 * settings as written to the preference store. Handing the same stores to a second page plays a
 * restart of the app.
 */
#pragma once

// The settings screen on its Synchronization tab in a test window, driven as
// a user drives it: servers added, edited and removed through their dialogs.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>

#include "app/l10n/app_locale.h"
#include "app/settings/settings_screen.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "core/crypto/encryption.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel::testing {

// The settings screen on its Synchronization tab, over stores a test may
// hand to a second run, with the sync identity in a folder of its own.
struct SyncSettingsPage {
  explicit SyncSettingsPage(std::shared_ptr<platform::FakePreferenceStore> prefs = nullptr,
                            std::shared_ptr<platform::FakeSecureKeyStore> keys = nullptr,
                            const QString& language = "en", std::function<void(AppServices&)> beforeScreen = {})
      : w(QSize(900, 1300), language) {
    if (prefs) services.prefs = prefs;
    if (keys) services.keys = keys;
    // The services made by TestServices still hold the stores from before the swap. They go first,
    // because assigning the new object directly would build it while the old one was still alive.
    services.services.reset();
    AppServices::Options options{.clock = &services.clock, .syncStorageDir = services.syncStorageDir()};
    services.services =
        std::make_unique<AppServices>(AppServices::Stores{services.prefs, services.keys, false}, std::move(options));
    services->load();
    // Set after load(), so the loaded settings can't replace it, and before the locale binding
    // below first reads it.
    if (language == "fr") services->settings().settings()->locale = "fr";
    if (beforeScreen) beforeScreen(*services);
    services->attachTo(w.window.get());
    // The binding's callback keeps this plain pointer, so the services must outlive the window.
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
  ~SyncSettingsPage() {
    // Runs while services and window both still exist: members are destroyed only after this body,
    // so whatever the disconnects queue is handled on live objects.
    services->signalingConnections().disconnectAll();
    settle();
    // These parameters are set through a free function, not on this page's services, so the
    // defaults are put back for the next test.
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
  // Null when no dialog is open and also while the top one is closing, so waiting for null means
  // the dialog was dismissed, even if its widget still exists.
  template <class T>
  T* inDialog(const QString& name) const {
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    return layer && !layer->isClosing() ? layer->findChild<T*>(name) : nullptr;
  }
  // Parsed from the store's text, not from the services' memory, so it shows what was really
  // saved. With nothing saved it reads an empty JSON object.
  Settings stored() const {
    return Settings::fromJsonText(services.prefs->valueOf(kAppSettingsKey).value_or(std::string("{}")));
  }
  QList<QWidget*> tiles() const {
    QList<QWidget*> shown;
    // isHidden() is true only for a tile that was itself hidden; one inside a hidden parent still
    // counts. Positions in this list are the indexes edit() and remove() take.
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
    // A failed ASSERT leaves only this function; the calling test runs on with the failure
    // recorded.
    ASSERT_TRUE(waitUntil([&] {
      auto* field = inDialog<OstrelTextField>("serverUrlField");
      return (edit = field ? field->edit() : nullptr) != nullptr;
    }));
    // When editing, the field may hold the old URL, so it is emptied first; an empty `url` then
    // leaves it blank.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, url);
    // An unset option leaves its switch alone. A click toggles, so it is sent only on a
    // difference: wanted true with the switch already on gives no click.
    for (auto [name, wanted] : {std::pair{"serverConnectAtStartSwitch", connectAtStart},
                                std::pair{"serverAllowUntrustedSwitch", untrusted}}) {
      auto* toggle = inDialog<OstrelSwitch>(name);
      if (wanted && toggle->isChecked() != *wanted) QTest::mouseClick(toggle, Qt::LeftButton);
    }
    QTest::mouseClick(inDialog<QPushButton>("ostrelDialogConfirm"), Qt::LeftButton);
    // A dialog that stays open, say on a refused URL, fails here.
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

  // Declared before the window, so destroyed after it: the screen and the locale binding go while
  // the services still live.
  testing::TestServices services;
  testing::UiTestWindow w;
  SettingsScreen* screen = nullptr;
};

}  // namespace ostrel::testing
