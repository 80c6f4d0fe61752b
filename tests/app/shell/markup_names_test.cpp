// Names from outside (vaults, items, tags, attachments, users, devices) that
// look like markup: Qt draws a label left in AutoText, and any tooltip, as
// rich text when its text looks like it, so such a name could draw an image,
// bold text or a link. They hold an "&" too, which a button, tab, check box
// or menu entry takes for a mnemonic: hidden, and Alt with the next letter
// bound to it. The whole window is walked, screen by screen and in the
// dialogs they open, and every label, text view, tooltip, button and action
// that shows a name must show it as typed: a screen added later is caught too.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/backups/backup_location_list_screen.h"
#include "app/backups/backup_service.h"
#include "app/l10n/app_locale.h"
#include "app/main_screen/items_tree.h"
#include "app/main_screen/main_screen.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/rights/rights_navigation.h"
#include "app/rights/trusted_devices_screen.h"
#include "app/shell/app_drawer.h"
#include "app/shell/app_shell.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/vaults/startup_vault_open_progress_dlg.h"
#include "core/sync/trusted_device.h"
#include "core/vault/vault.h"
#include "core/vault/vault_password_tip_store.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/markup_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::processPendingEvents;
using testing::waitUntil;

// Markup a file name can carry (no slash), drawn as an image and bold text
// when taken as rich text, then an "&" a button would take for a mnemonic;
// every name goes on with the token after it.
const QString kMarkup = QStringLiteral("<b><img src=x>Q&");
const QString kToken = QStringLiteral("Zq7");
std::string named(const char* what) { return (kMarkup + kToken + QStringLiteral(" ") + what).toStdString(); }

class MarkupNamesTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir() / "Vaults");
    {
      Vault locked(services->vaultContext());
      locked.create(dir() / "Vaults" / (named("Locked") + ".ostrel"), "pw");
      VaultPasswordTipStore(services->keyStore()).saveTip(locked.id(), named("tip"));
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

  void build() {
    services->settings().settings()->locale = language.toStdString();
    w = std::make_unique<testing::UiTestWindow>(QSize{1100, 760}, language);
    services->attachTo(w->window.get());
    new AppLocaleBinding(w->window.get(), &services->languageController(),
                         [this] { return QString::fromStdString(services->settings().settings()->locale); });
    static_cast<QLabel*>(w->rootPage)->clear();
    auto* layout = new QVBoxLayout(w->rootPage);
    layout->setContentsMargins(0, 0, 0, 0);
    shell = new AppShell(*services);
    layout->addWidget(shell);
    processPendingEvents();
  }

  // A vault with an item that has a tag, a field and an attachment, a backup
  // with a comment, a user with a device and a sync in the vault's history,
  // all named like markup.
  void seed() {
    auto vault = std::make_unique<Vault>(services->vaultContext());
    vault->create(dir() / "Vaults" / (named("Home") + ".ostrel"), "pw");
    json::array fields{
        json::object{{"id", 11}, {"label", named("Login")}, {"type", "text"}, {"value", named("value")}}};
    json::array blocks{json::object{{"id", 10}, {"type", "web_site"}, {"label", named("Block")}, {"fields", fields}}};
    // Its history: the title it had before.
    json::array history{json::object{{"timestamp", 1765000000000},
                                     {"changes", json::object{{"title", json::array{named("Old"), named("Bank")}}}}}};
    ItemWrapper added(vault->addItem({{"title", named("Bank")},
                                      {"tags", json::array{named("tag").c_str()}},
                                      {"fields_blocks", blocks},
                                      {"history", history}}));
    added.addFileFromExternalVault("AAAAAAAAAAAAAAAAAAAAAA", named("scan"), "pdf");
    // A linked item, shown by its title and path.
    const std::int64_t target = ItemWrapper(vault->addItem({{"title", named("Card")}}, added.id())).id();
    added.addLinkedItemId(target);
    ASSERT_TRUE(vault->updateItem(added.object(), std::nullopt));
    item = added.id();
    home = vault->idHash();
    const fs::path path = vault->path();
    const std::string vaultId = vault->id();
    services->controller().openVaultList().openVault(std::move(vault));
    // A second open vault: the tree names each in its bar.
    auto work = std::make_unique<Vault>(services->vaultContext());
    work->create(dir() / "Vaults" / (named("Work") + ".ostrel"), "pw");
    services->controller().openVaultList().openVault(std::move(work));
    services->controller().vaultList().update();
    // A backup folder, and a backup of the vault with a comment, in it.
    BackupService& backups = BackupService::of(*services);
    const BackupLocation location = QCoro::waitFor(backups.addLocalLocation("loc pw", dir() / named("disk"))).location;
    QCoro::waitFor(backups.backupVault(location, vaultId, named("comment")));

    const RightsUser user = services->rights().service().createUser(named("Carol"), named("Laptop"), named("notes"));
    TrustedDevice device;
    device.deviceId = "4f1c9a7e0b2d4c6e8f1a3b5c7d9e0f12";
    device.deviceName = named("Phone");
    device.certificate = "certificate-of-phone";
    device.fingerprint = "0A1B2C3D4E5F6071";
    device.firstSeen = LocalDateTime::fromEpochMicros(services.clock.peekMs() * 1000);
    device.lastSeen = device.firstSeen;
    TrustedDeviceList(services.syncDir.path().toStdString()).saveTrustedDevices({device});
    services->rights().service().assignDeviceToUser(device.deviceId, user.uid);
    // What a peer reported of a sync, kept in the vault's history.
    services->rights().service().vaultStorage(path).appendAuditEntry(
        {device.firstSeen, device.deviceId, user.uid, "inbound", named("merged"), vaultId});
    processPendingEvents();
  }

  MainScreen* mainScreen() const { return qobject_cast<MainScreen*>(shell->sectionScreen(AppSection::items)); }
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
  void show(AppSection section) {
    services->shellController().show(section);
    processPendingEvents();
  }
  void select(const VaultItem& at) {
    mainScreen()->selection().update(at.itemId.value_or(0), at.vaultIdHash);
    processPendingEvents();
  }

  // Whether a label of the window shows a name, as typed or drawn.
  bool showsAName() const {
    for (QLabel* label : w->window->findChildren<QLabel*>())
      if (label->isVisibleTo(w->window.get()) && label->text().contains(kToken)) return true;
    return false;
  }

  // The window as shown: saved, and scanned for names drawn as rich text.
  void look(const QString& where, bool named = true) {
    // A screen that names something, once a worker has loaded it.
    if (named) {
      EXPECT_TRUE(waitUntil([&] { return showsAName(); }, 5000)) << where.toStdString() << " shows no name";
    }
    processPendingEvents();
    testing::saveScreenshot(w->window.get(), "markup_names_" + language + "_" + where);
    const QStringList drawn = testing::markupDrawnAsRichText(w->window.get(), kMarkup + kToken, kToken);
    EXPECT_TRUE(drawn.isEmpty()) << where.toStdString() << " draws names as rich text:\n  "
                                 << drawn.join("\n  ").toStdString();
    const QStringList mnemonics = testing::ampersandsTakenForMnemonics(w->window.get());
    EXPECT_TRUE(mnemonics.isEmpty()) << where.toStdString() << " takes the \"&\" of names for mnemonics:\n  "
                                     << mnemonics.join("\n  ").toStdString();
  }

  void walk() {
    show(AppSection::vaults);
    look("vault_list");
    // The locked vault asks for its password under its name.
    QWidget* lockedRow = nullptr;
    for (QWidget* row : shell->sectionScreen(AppSection::vaults)->findChildren<QWidget*>("vaultRow"))
      if (row->isVisible() && row->findChild<QLabel*>("vaultRowName")->toolTip().contains("Locked")) lockedRow = row;
    ASSERT_NE(lockedRow, nullptr);
    QTest::mouseClick(lockedRow, Qt::LeftButton, {}, QPoint(8, lockedRow->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    look("unlock_dialog");
    closeDialog();
    show(AppSection::items);
    select({0, home});
    look("vault_pane");
    select({item, home});
    look("item_pane");
    // A find in the item marks its hits in rich text around the names.
    auto* find = mainScreen()->findChild<QLineEdit*>("itemViewSearchField");
    ASSERT_NE(find, nullptr);
    find->setText(kToken);
    look("item_pane_find");
    find->clear();
    auto* tree = mainScreen()->findChild<ItemsTree*>();
    ASSERT_NE(tree, nullptr);
    tree->switchToTab(ItemsTree::tagsTab);
    look("tags_tab");
    tree->switchToTab(ItemsTree::itemsTab);
    processPendingEvents();

    // The item screen, tab by tab (its files among them).
    static_cast<void>(mainScreen()->onOpenItem({item, home}));
    ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() > 1; }));
    QStringList itemTabs;
    for (QAbstractButton* tab : w->navigator->topPage()->findChildren<QAbstractButton*>())
      if (tab->objectName().startsWith("itemScreenTab") && tab->isVisible()) itemTabs << tab->objectName();
    itemTabs.removeDuplicates();
    EXPECT_FALSE(itemTabs.isEmpty());
    for (const QString& name : itemTabs) {
      auto* tab = w->navigator->topPage()->findChild<QAbstractButton*>(name);
      ASSERT_NE(tab, nullptr) << name.toStdString();
      QTest::mouseClick(tab, Qt::LeftButton);
      look("item_screen_" + name);
    }
    w->navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() == 1; }));

    Vault* vault = services->controller().openVaultList().byIdHash(home);
    ASSERT_NE(vault, nullptr);
    const QString vaultName = QString::fromStdString(named("Home"));
    struct Pushed {
      const char* name;
      std::function<void()> open;
      bool named = true;
    };
    const std::vector<Pushed> pushed = {
        {"vault_rights", [&] { static_cast<void>(openVaultRightsScreen(mainScreen(), vault)); }},
        {"users_list", [&] { static_cast<void>(openUsersListScreen(mainScreen())); }},
        {"item_rights_editor", [&] { static_cast<void>(openItemRightsEditor(mainScreen(), vault)); }},
        {"sync_history",
         [&] { static_cast<void>(openSyncHistoryScreen(mainScreen(), vault->path(), vaultName, ScreenNavTrail())); }},
        {"trusted_devices", [&] { static_cast<void>(openTrustedDevicesScreen(mainScreen(), ScreenNavTrail())); }},
        {"vault_properties",
         [&] {
           select({0, home});
           QTest::mouseClick(mainScreen()->findChild<QAbstractButton*>("vaultActionProperties"), Qt::LeftButton);
         },
         false},
        {"vault_close_dialog",
         [&] {
           select({0, home});
           QTest::mouseClick(mainScreen()->findChild<QAbstractButton*>("vaultActionClose"), Qt::LeftButton);
         }},
        {"vault_backup",
         [&] {
           select({0, home});
           QTest::mouseClick(mainScreen()->findChild<QAbstractButton*>("vaultActionBackup"), Qt::LeftButton);
         }},
        {"backup_location",
         [&] {
           static_cast<void>(
               w->navigator->push(new BackupLocationListScreen({.mode = BackupLocationListMode::manage}, w->rootPage)));
           QPushButton* row = nullptr;
           ASSERT_TRUE(waitUntil([&] { return (row = w->window->findChild<QPushButton*>("backupLocationOpen")); }));
           QTest::mouseClick(row, Qt::LeftButton);
           ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() > 2; }));
           // The vault's versions, with their comments, open under its name.
           QPushButton* vaultHeader = nullptr;
           ASSERT_TRUE(waitUntil(
               [&] { return (vaultHeader = w->navigator->topPage()->findChild<QPushButton*>("backupVaultHeader")); }));
           QTest::mouseClick(vaultHeader, Qt::LeftButton);
         }},
    };
    for (const Pushed& page : pushed) {
      SCOPED_TRACE(page.name);
      page.open();
      ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() > 1 || dialog() != nullptr; }));
      look(page.name, page.named);
      if (dialog() != nullptr) closeDialog();
      while (w->navigator->depth() > 1) {
        const int depth = w->navigator->depth();
        w->navigator->pop();
        ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() < depth; }));
      }
      ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() == 1 && dialog() == nullptr; }));
    }

    // The sections that list vaults.
    for (const auto& [section, name] :
         {std::pair{AppSection::syncWifi, "sync_wifi"}, std::pair{AppSection::syncInternet, "sync_internet"},
          std::pair{AppSection::backups, "backups"}}) {
      show(section);
      look(name, false);
    }
    show(AppSection::settings);
    const QList<QPushButton*> tabs =
        shell->sectionScreen(AppSection::settings)->findChildren<QPushButton*>("settingsTabButton");
    for (int i = 0; i < tabs.size(); ++i) {
      QTest::mouseClick(shell->sectionScreen(AppSection::settings)->findChildren<QPushButton*>("settingsTabButton")[i],
                        Qt::LeftButton);
      look("settings_tab_" + QString::number(i), false);
    }
    show(AppSection::items);

    // The progress of the start-up reopen names the vaults it opens.
    auto progress = showStartupVaultOpenProgressDlg(w->rootPage, {vaultName, QString::fromStdString(named("Locked"))});
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    look("startup_open_dialog");
    progress->dismiss();
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
  }

  testing::DataHomeSandbox sandbox{"markup-names"};
  testing::TestServices services{[this] {
    AppServices::Options o;
    o.vaultsDirectory = [this] { return dir() / "Vaults"; };
    return o;
  }()};
  std::unique_ptr<testing::UiTestWindow> w;
  AppShell* shell = nullptr;
  QString language;
  std::int64_t home = 0;
  std::int64_t item = 0;
};

TEST_F(MarkupNamesTest, NamesThatLookLikeMarkupShowAsTypedOnEveryScreenAndDialog) {
  for (const char* l : {"en", "fr"}) {
    SCOPED_TRACE(l);
    language = QString::fromLatin1(l);
    if (w == nullptr) {
      build();
      seed();
    } else {
      services->settings().settings()->locale = language.toStdString();
      services->languageController().changeLanguage(language);
      processPendingEvents();
    }
    walk();
    // Narrow, where names are cut sooner and the drawer slides in.
    w->window->resize(560, 760);
    show(AppSection::vaults);
    look("narrow_vault_list");
    show(AppSection::items);
    select({item, home});
    look("narrow_item_pane");
    w->window->resize(1100, 760);
    processPendingEvents();
  }
}

// The scan itself: a label left to Qt, and a tooltip, that draw the name as
// rich text are found; escaped or plain ones, and an elided name, are not.
TEST(MarkupDrawnAsRichText, FindsLabelsAndTooltipsThatDrawMarkup) {
  const QString name = kMarkup + kToken;
  struct Case {
    const char* what;
    std::function<void(QLabel*)> set;
    bool found;
  };
  const std::vector<Case> cases = {
      {"auto label", [&](QLabel* l) { l->setText(name); }, true},
      {"auto label, name mid-sentence", [&](QLabel* l) { l->setText("Delete " + name + "?"); }, true},
      {"plain label", [&](QLabel* l) { l->setTextFormat(Qt::PlainText), l->setText(name); }, false},
      {"escaped in rich label",
       [&](QLabel* l) { l->setTextFormat(Qt::RichText), l->setText("<i>x</i> " + name.toHtmlEscaped()); }, false},
      {"elided name", [&](QLabel* l) { l->setTextFormat(Qt::PlainText), l->setText(kMarkup + "Z…"); }, false},
      {"tooltip", [&](QLabel* l) { l->setText("x"), l->setToolTip(name); }, true},
      {"escaped tooltip", [&](QLabel* l) { l->setText("x"), l->setToolTip("<p>" + name.toHtmlEscaped() + "</p>"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget window;
    auto* label = new QLabel(&window);
    c.set(label);
    EXPECT_EQ(testing::markupDrawnAsRichText(&window, name, kToken).isEmpty(), !c.found);
  }
}

// The other scan: a button, check box, tab or action showing a name with a
// single "&", whole or cut, hides it and grabs Alt with the next letter; a
// doubled "&" and the same name in a label are not counted.
TEST(AmpersandsTakenForMnemonics, FindsControlsThatHideTheAmpersandOfAName) {
  const QString name = kMarkup + kToken;
  struct Case {
    const char* what;
    std::function<void(QWidget*)> build;
    bool found;
  };
  const std::vector<Case> cases = {
      {"push button", [&](QWidget* w) { new QPushButton(name, w); }, true},
      {"escaped push button", [&](QWidget* w) { new QPushButton(QString(name).replace("&", "&&"), w); }, false},
      {"tool button, name mid-text", [&](QWidget* w) { (new QToolButton(w))->setText("Open " + name + " now"); }, true},
      {"check box", [&](QWidget* w) { new QCheckBox(name, w); }, true},
      {"name cut before its token", [&](QWidget* w) { new QPushButton(kMarkup + "Z…", w); }, true},
      {"tab", [&](QWidget* w) { (new QTabBar(w))->addTab(name); }, true},
      {"escaped tab", [&](QWidget* w) { (new QTabBar(w))->addTab(QString(name).replace("&", "&&")); }, false},
      {"menu entry not shown yet", [&](QWidget* w) { (new QMenu(w))->addAction(name); }, true},
      {"label", [&](QWidget* w) { new QLabel(name, w); }, false},
      {"the app's own text", [&](QWidget* w) { new QPushButton("Save && close", w); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget window;
    c.build(&window);
    const QStringList found = testing::ampersandsTakenForMnemonics(&window);
    EXPECT_EQ(found.isEmpty(), !c.found) << found.join("\n").toStdString();
  }
}

}  // namespace
}  // namespace ostrel
