// The window in French, screen by screen, as a user walks it: no text of the
// catalogue may show in English, whether the program started in French (the
// screens are built before they join the window) or the user switched to
// French with everything already built; and whatever scrolls, or would once
// its content outgrew it, does so with the kit's thin bar.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/item/item_open_mode.h"
#include "app/item/item_screen.h"
#include "app/l10n/app_locale.h"
#include "app/main_screen/main_screen.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/rights/rights_navigation.h"
#include "app/rights/trusted_devices_screen.h"
#include "app/shell/app_drawer.h"
#include "app/shell/app_shell.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/wifi_sync/sync_screen.h"
#include "app/wifi_sync/sync_stage2.h"
#include "core/vault/vault.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/english_text_scan.h"
#include "tests/support/looks_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/scripted_wifi_link.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::processPendingEvents;
using testing::waitUntil;

// The shell in a window with two vaults on disk, "Maison" open with one item.
class FrenchScreensTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir() / "Vaults");
    {
      Vault locked(services->vaultContext());
      locked.create(dir() / "Vaults" / "Travail.ostrel", "pw");
    }
    services->load();
    services->controller().vaultList().update();
  }
  void TearDown() override {
    hideOstrelToast();
    w.reset();
    services->controller().openVaultList().closeVaults();
    TempDirTest::TearDown();
  }

  // The window, speaking `language` before the shell is built in it.
  void build(const QString& language) {
    services->settings().settings()->locale = language.toStdString();
    w = std::make_unique<testing::UiTestWindow>(QSize{1100, 760}, language);
    services->attachTo(w->window.get());
    // The language follows the settings, as in the program.
    new AppLocaleBinding(w->window.get(), &services->languageController(),
                         [this] { return QString::fromStdString(services->settings().settings()->locale); });
    static_cast<QLabel*>(w->rootPage)->clear();
    auto* layout = new QVBoxLayout(w->rootPage);
    layout->setContentsMargins(0, 0, 0, 0);
    shell = new AppShell(*services);
    layout->addWidget(shell);
    processPendingEvents();
  }
  void switchTo(const QString& language) {
    services->settings().settings()->locale = language.toStdString();
    services->languageController().changeLanguage(language);
    processPendingEvents();
  }

  std::int64_t openMaison() {
    auto vault = std::make_unique<Vault>(services->vaultContext());
    vault->create(dir() / "Vaults" / "Maison.ostrel", "pw");
    item = ItemWrapper(vault->addItem(json::object{{"title", "Banque"}})).id();
    const std::int64_t hash = vault->idHash();
    services->controller().openVaultList().openVault(std::move(vault));
    services->controller().vaultList().update();
    processPendingEvents();
    return hash;
  }

  void show(const char* drawerEntry) {
    auto* entry = shell->sidePanel()->findChild<QAbstractButton*>(drawerEntry);
    ASSERT_NE(entry, nullptr) << drawerEntry;
    QTest::mouseClick(entry, Qt::LeftButton);
    processPendingEvents();
  }
  MainScreen* mainScreen() const { return qobject_cast<MainScreen*>(shell->sectionScreen(AppSection::items)); }
  // Selected as a click on its row selects it (two clicks would open it).
  void select(const VaultItem& at) {
    mainScreen()->selection().update(at.itemId.value_or(0), at.vaultIdHash);
    processPendingEvents();
  }
  ModalLayer* dialog() const {
    auto* layer = qobject_cast<ModalLayer*>(w->host->topEntry(OverlayLayer::Dialogs));
    return layer != nullptr && !layer->isClosing() ? layer : nullptr;
  }
  void closeDialog() {
    ASSERT_NE(dialog(), nullptr);
    QTest::keyClick(dialog()->panel(), Qt::Key_Escape);
    if (dialog() != nullptr) {
      auto* cancel = dialog()->panel()->findChild<QPushButton*>("ostrelDialogCancel");
      if (cancel != nullptr) QTest::mouseClick(cancel, Qt::LeftButton);
    }
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
  }

  // What the window shows in English, under a name for the report; the
  // screenshot goes with it.
  void expectFrench(const QString& where) {
    processPendingEvents();
    testing::saveScreenshot(w->window.get(), "french_" + where);
    const QStringList english = scan.findIn(w->window.get());
    EXPECT_TRUE(english.isEmpty()) << where.toStdString() << " shows in English: " << english.join(" | ").toStdString();
    // English the scan cannot know, the catalogue once giving it alike in
    // both languages, and a second French word for a vault.
    testing::DrawnTextRecorder drawn(w->window->size());
    w->window->render(&drawn);
    for (const QString& text : drawn.texts()) {
      const QString plain = text.trimmed();
      EXPECT_FALSE(plain == "Items" || plain == "No servers configured" || plain.startsWith("DEMO ") ||
                   plain.contains("portefeuille", Qt::CaseInsensitive))
          << where.toStdString() << " shows \"" << plain.toStdString() << "\"";
    }
    const QStringList cut = testing::wordsCutInWrappedLabels(w->window.get());
    EXPECT_TRUE(cut.isEmpty()) << where.toStdString() << " cuts words: " << cut.join(" | ").toStdString();
    const QStringList nativeBoxes = testing::nativeCheckBoxesShown(w->window.get());
    EXPECT_TRUE(nativeBoxes.isEmpty()) << where.toStdString()
                                       << " shows native check boxes: " << nativeBoxes.join(", ").toStdString();
    const QStringList nativeRadios = testing::nativeRadioButtonsShown(w->window.get());
    EXPECT_TRUE(nativeRadios.isEmpty()) << where.toStdString()
                                        << " shows native radio buttons: " << nativeRadios.join(", ").toStdString();
    const QStringList standardBars = testing::standardScrollBarsShown(w->window.get());
    EXPECT_TRUE(standardBars.isEmpty()) << where.toStdString()
                                        << " scrolls with Qt's standard bar: " << standardBars.join(", ").toStdString();
    const QStringList possibleBars = testing::standardScrollBarsPossible(w->window.get());
    EXPECT_TRUE(possibleBars.isEmpty()) << where.toStdString() << " would scroll with Qt's standard bar: "
                                        << possibleBars.join(", ").toStdString();
  }

  // English words inside the French texts of a form: the whole-text scan
  // takes "Item parent (cliquez pour changer)" for French.
  void expectNoEnglishWords(const QString& where) {
    processPendingEvents();
    const QStringList english = words.findIn(w->window.get());
    EXPECT_TRUE(english.isEmpty()) << where.toStdString()
                                   << " shows English words: " << english.join(" | ").toStdString();
  }

  // What the window shows in the language it no longer speaks.
  void expectSpeaks(const QString& language, const QString& where) {
    processPendingEvents();
    testing::saveScreenshot(w->window.get(), "switched_" + language + "_" + where);
    const QStringList other = (language == "fr" ? scan : frenchScan).findIn(w->window.get());
    EXPECT_TRUE(other.isEmpty()) << where.toStdString() << " still shows, in " << language.toStdString() << ": "
                                 << other.join(" | ").toStdString();
    const QStringList possibleBars = testing::standardScrollBarsPossible(w->window.get());
    EXPECT_TRUE(possibleBars.isEmpty()) << where.toStdString() << " would scroll with Qt's standard bar: "
                                        << possibleBars.join(", ").toStdString();
  }
  // The drawer's entries that show a section (the others run an action).
  QStringList drawerSections() const {
    static const QStringList actions = {"drawerLockApp", "drawerScanQrCode", "drawerPasswordFromPhrase",
                                        "drawerShareSecurely"};
    QStringList names;
    for (QAbstractButton* entry : shell->sidePanel()->findChildren<QAbstractButton*>())
      if (entry->objectName().startsWith("drawer") && !actions.contains(entry->objectName()))
        names << entry->objectName();
    names.removeDuplicates();
    return names;
  }
  // A screen or dialog opened in one language, then the window switched
  // under it, both ways.
  void switchUnder(const QString& where) {
    for (const char* language : {"fr", "en"}) {
      switchTo(language);
      expectSpeaks(language, where);
    }
  }

  // Every section and the screens and dialogs they open, checked as they show.
  void walkEverything(const QString& prefix) {
    show("drawerVaults");
    expectFrench(prefix + "vault_list");
    QTest::mouseClick(shell->sectionScreen(AppSection::vaults)->findChild<QPushButton*>("createNewVaultButton"),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    expectFrench(prefix + "create_vault_dialog");
    closeDialog();

    show("drawerItems");
    select({0, maison});
    expectFrench(prefix + "vault_pane");
    select({item, maison});
    expectFrench(prefix + "item_pane");
    QTest::mouseClick(mainScreen()->addItemButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() > 1; }));
    expectFrench(prefix + "new_item");
    expectNoEnglishWords(prefix + "new_item");
    QPointer<ItemScreen> itemScreen = qobject_cast<ItemScreen*>(w->navigator->topPage());
    ASSERT_TRUE(itemScreen);
    // A new field's settings: its kinds are a list of radio buttons.
    QPushButton* addField = nullptr;
    for (QPushButton* button : itemScreen->findChildren<QPushButton*>("blockAddField"))
      if (button->isVisible()) addField = button;
    ASSERT_NE(addField, nullptr);
    QTest::mouseClick(addField, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    expectFrench(prefix + "field_settings_dialog");
    closeDialog();
    QTest::mouseClick(itemScreen->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() == 1; }));
    // A stored item's edit form: its Info card, its blocks and their fields.
    static_cast<void>(mainScreen()->onOpenItem({item, maison}, ItemOpenMode::edit));
    ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() > 1; }));
    expectFrench(prefix + "item_edit");
    expectNoEnglishWords(prefix + "item_edit");
    itemScreen = qobject_cast<ItemScreen*>(w->navigator->topPage());
    ASSERT_TRUE(itemScreen);
    QTest::mouseClick(itemScreen->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() == 1; }));

    show("drawerSettings");
    const int tabs =
        int(shell->sectionScreen(AppSection::settings)->findChildren<QPushButton*>("settingsTabButton").size());
    EXPECT_EQ(tabs, 5);
    for (int i = 0; i < tabs; ++i) {
      QTest::mouseClick(shell->sectionScreen(AppSection::settings)->findChildren<QPushButton*>("settingsTabButton")[i],
                        Qt::LeftButton);
      processPendingEvents();
      expectFrench(prefix + "settings_tab_" + QString::number(i));
    }
    show("drawerBackups");
    expectFrench(prefix + "backups");
    show("drawerSyncWifi");
    expectFrench(prefix + "sync_wifi");
    show("drawerSyncInternet");
    expectFrench(prefix + "sync_internet");
  }

  testing::TestServices services{[this] {
    AppServices::Options o;
    o.vaultsDirectory = [this] { return dir() / "Vaults"; };
    return o;
  }()};
  std::unique_ptr<testing::UiTestWindow> w;
  AppShell* shell = nullptr;
  std::int64_t maison = 0;
  std::int64_t item = 0;
  testing::EnglishCatalogueScan scan;
  testing::EnglishCatalogueScan frenchScan{testing::EnglishCatalogueScan::Seek::french};
  // The catalogue's French word for an item is "élément".
  testing::EnglishWordScan words{{"item", "items"}};
};

TEST_F(FrenchScreensTest, AProgramStartedInFrenchShowsNoCatalogueTextInEnglish) {
  build("fr");
  expectFrench("start_first_run");
  maison = openMaison();
  walkEverything("start_");
}

TEST_F(FrenchScreensTest, SwitchingToFrenchLeavesNoCatalogueTextInEnglishOnScreensAlreadyBuilt) {
  build("en");
  maison = openMaison();
  // Every section built once in English, the item pane showing an item.
  show("drawerVaults");
  show("drawerSettings");
  show("drawerBackups");
  show("drawerItems");
  select({item, maison});
  switchTo("fr");
  expectFrench("switched_item_pane");
  walkEverything("switched_");
}

// Built once in English and kept, every section of the drawer, then every
// screen and dialog a section opens, must follow the switch to French and
// back: a screen built once that keeps its texts is caught wherever it is.
TEST_F(FrenchScreensTest, ASwitchReachesEverySectionAndScreenAlreadyBuilt) {
  build("en");
  maison = openMaison();
  const QStringList sections = drawerSections();
  for (const QString& entry : sections) show(entry.toLatin1().constData());
  for (AppSection section : {AppSection::items, AppSection::vaults, AppSection::syncWifi, AppSection::syncInternet,
                             AppSection::backups, AppSection::settings})
    EXPECT_NE(shell->sectionScreen(section), nullptr) << "a section the drawer does not build";
  show("drawerItems");
  select({0, maison});
  for (const char* language : {"fr", "en"}) {
    switchTo(language);
    for (const QString& entry : sections) {
      show(entry.toLatin1().constData());
      expectSpeaks(language, entry);
    }
    // Each tab of the settings, the browser extensions' too.
    show("drawerSettings");
    const QList<QPushButton*> tabs =
        shell->sectionScreen(AppSection::settings)->findChildren<QPushButton*>("settingsTabButton");
    for (int i = 0; i < tabs.size(); ++i) {
      QTest::mouseClick(shell->sectionScreen(AppSection::settings)->findChildren<QPushButton*>("settingsTabButton")[i],
                        Qt::LeftButton);
      processPendingEvents();
      expectSpeaks(language, "settings_tab_" + QString::number(i));
    }
    show("drawerItems");
    expectSpeaks(language, "vault_pane");
  }

  // The panes of the items section, shown when the switch comes.
  select({item, maison});
  switchUnder("item_pane");
  select({0, maison});
  switchUnder("vault_pane");

  // Screens pushed over the shell, and the dialog one may open instead.
  Vault* vault = services->controller().openVaultList().byIdHash(maison);
  ASSERT_NE(vault, nullptr);
  struct Pushed {
    const char* name;
    std::function<void()> open;
  };
  const std::vector<Pushed> pushed = {
      {"vault_rights", [&] { static_cast<void>(openVaultRightsScreen(mainScreen(), vault)); }},
      {"users_list", [&] { static_cast<void>(openUsersListScreen(mainScreen())); }},
      {"item_rights_editor", [&] { static_cast<void>(openItemRightsEditor(mainScreen(), vault)); }},
      {"sync_history",
       [&] { static_cast<void>(openSyncHistoryScreen(mainScreen(), vault->path(), "Maison", ScreenNavTrail())); }},
      {"trusted_devices", [&] { static_cast<void>(openTrustedDevicesScreen(mainScreen(), ScreenNavTrail())); }},
      {"new_user", [&] { static_cast<void>(openUserEditScreen(mainScreen(), ScreenNavTrail())); }},
      {"vault_properties",
       [&] {
         select({0, maison});
         QTest::mouseClick(mainScreen()->findChild<QAbstractButton*>("vaultActionProperties"), Qt::LeftButton);
       }},
  };
  for (const Pushed& page : pushed) {
    SCOPED_TRACE(page.name);
    page.open();
    ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() > 1 || dialog() != nullptr; }));
    switchUnder(page.name);
    if (dialog() != nullptr) closeDialog();
    if (w->navigator->depth() > 1) w->navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() == 1 && dialog() == nullptr; }));
  }

  // A form the user has typed into: the texts change, what was typed stays.
  {
    static_cast<void>(openUserEditScreen(mainScreen(), ScreenNavTrail()));
    ASSERT_TRUE(waitUntil([&] {
      return w->navigator->depth() > 1 && w->navigator->topPage()->findChild<OstrelTextField*>("userNameField");
    }));
    QWidget* form = w->navigator->topPage();
    const auto typed = [&](const char* field) { return form->findChild<OstrelTextField*>(field)->edit(); };
    QTest::keyClicks(typed("userNameField"), "Alice");
    // A value that is also a catalogue text is the user's, not a text to translate.
    QTest::keyClicks(typed("userDescriptionField"), "Description");
    switchUnder("user_edit_typed");
    EXPECT_EQ(typed("userNameField")->text(), "Alice");
    EXPECT_EQ(typed("userDescriptionField")->text(), "Description");
    EXPECT_TRUE(form->findChild<QPushButton*>("userSaveButton")->isEnabled());
    w->navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() == 1; }));
  }

  // The Wi-Fi screen's second stage, paired, with a vault syncing, one synced
  // and one failed.
  {
    auto link = std::make_shared<testing::ScriptedWifiLink>();
    // Names of their own: a vault named like a catalogue text would be read as one.
    link->local = {{"v1", "Alpha"}, {"v2", "Bravo"}, {"v3", "Charlie"}};
    link->peers["192.168.1.42"] =
        testing::ScriptedWifiLink::pairedWith({{"v1", "Alpha"}, {"v2", "Bravo"}, {"v3", "Charlie"}, {"v5", "Delta"}});
    SyncScreen::Options options;
    options.initialPeerHost = QStringLiteral("192.168.1.42");
    options.link = [link] { return link; };
    options.stageSwitch = std::chrono::milliseconds(0);
    auto* wifi = new SyncScreen(std::move(options));
    static_cast<void>(w->navigator->push(wifi));
    ASSERT_TRUE(waitUntil([&] { return wifi->stage2() != nullptr && wifi->stage2()->isVisible(); }));
    link->callbacks.onStatusChanged("v1", VaultSyncStatus::synchronizing);
    link->callbacks.onSyncFinished("v2", true);
    link->callbacks.onSyncFinished("v3", false);
    switchUnder("wifi_stage2");
    // Rebuilt in the language, the rows keep what the exchanges reported.
    EXPECT_EQ(wifi->stage2()->row("v3")->findChild<QLabel*>("wifiVaultFooter")->text(), "Error…");
    wifi->cancelSync();
    ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() == 1; }));
  }

  static_cast<void>(mainScreen()->onOpenItem({item, maison}));
  ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() > 1; }));
  switchUnder("item_screen");
  // The tabs, by name: a switch may build them anew.
  QStringList tabs;
  for (QAbstractButton* tab : w->navigator->topPage()->findChildren<QAbstractButton*>())
    if (tab->objectName().startsWith("itemScreenTab") && tab->isVisible()) tabs << tab->objectName();
  tabs.removeDuplicates();
  for (const QString& name : tabs) {
    auto* tab = w->navigator->topPage()->findChild<QAbstractButton*>(name);
    ASSERT_NE(tab, nullptr) << name.toStdString();
    QTest::mouseClick(tab, Qt::LeftButton);
    processPendingEvents();
    switchUnder("item_screen_" + name);
  }
  w->navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() == 1; }));

  show("drawerPasswordFromPhrase");
  ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() > 1; }));
  switchUnder("passphrase_derivation");
  w->navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() == 1; }));

  // An open dialog.
  show("drawerVaults");
  QTest::mouseClick(shell->sectionScreen(AppSection::vaults)->findChild<QPushButton*>("createNewVaultButton"),
                    Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  switchUnder("create_vault_dialog");
  closeDialog();

  // The sections again in a narrow window, where the drawer slides in.
  w->window->resize(560, 760);
  processPendingEvents();
  for (const char* language : {"fr", "en"}) {
    switchTo(language);
    for (AppSection section : {AppSection::items, AppSection::syncWifi, AppSection::syncInternet, AppSection::backups,
                               AppSection::settings}) {
      services->shellController().show(section);
      processPendingEvents();
      expectSpeaks(language, "narrow_section_" + QString::number(static_cast<int>(section)));
    }
  }
}

}  // namespace
}  // namespace ostrel
