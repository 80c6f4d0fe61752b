// The window in French, screen by screen, as a user walks it: no text of the
// catalogue may show in English, whether the program started in French (the
// screens are built before they join the window) or the user switched to
// French with everything already built; and whatever scrolls does so with the
// kit's thin bar.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>
#include <string>

#include "app/item/item_screen.h"
#include "app/l10n/app_locale.h"
#include "app/main_screen/main_screen.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/shell/app_drawer.h"
#include "app/shell/app_shell.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/vault/vault.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/english_text_scan.h"
#include "tests/support/looks_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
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

}  // namespace
}  // namespace ostrel
