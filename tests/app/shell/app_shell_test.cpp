#include "app/shell/app_shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/main_screen/item_lines_view.h"
#include "app/main_screen/items_tree.h"
#include "app/main_screen/items_tree_tab_bar.h"
#include "app/main_screen/main_screen.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/settings/settings_screen.h"
#include "app/shell/app_drawer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/passphrase/passphrase_derivation_screen.h"
#include "app/ui/widgets/focus_ring.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/vaults/demo_vault_flow.h"
#include "app/wifi_sync/sync_screen.h"
#include "core/settings/app_lock_password_store.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

class AppShellTest : public testing::TempDirTest {
 protected:
  void TearDown() override {
    window.reset();
    services->controller().openVaultList().closeVaults();
    TempDirTest::TearDown();
  }

  // The shell built in a window of that width, speaking `language` (when
  // given) before the shell is made, as after a restart.
  AppShell* build(int width, const char* language = nullptr, int height = 640) {
    window = std::make_unique<QWidget>();
    window->resize(width, height);
    if (language != nullptr) AppLocalizations::install(window.get(), language);
    OverlayHost::ensure(window.get());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    shell = new AppShell(*services);
    layout->addWidget(shell);
    window->show();
    processPendingEvents();
    return shell;
  }

  std::int64_t openVault(const std::string& name) {
    auto vault = std::make_unique<Vault>(services->vaultContext());
    vault->create(dir() / (name + ".ostrel"), "pw");
    const std::int64_t idHash = vault->idHash();
    services->controller().openVaultList().openVault(std::move(vault));
    return idHash;
  }

  QAbstractButton* button(QWidget* scope, const char* name) const { return scope->findChild<QAbstractButton*>(name); }
  AppShellController& controller() { return services->shellController(); }

  testing::TestServices services;
  std::unique_ptr<QWidget> window;
  AppShell* shell = nullptr;
};

TEST_F(AppShellTest, AWideWindowShowsTheSidePanelAndBuildsOnlyTheItemsAndTheVaultList) {
  build(1000);
  EXPECT_TRUE(shell->usesSidePanel());
  EXPECT_TRUE(shell->sidePanelBox()->isVisible());
  EXPECT_EQ(shell->sidePanelBox()->width(), AppDrawer::kFullWidth);
  EXPECT_FALSE(shell->sidePanel()->compact());
  EXPECT_EQ(shell->drawer(), nullptr);
  EXPECT_NE(shell->sectionScreen(AppSection::items), nullptr);
  EXPECT_NE(shell->sectionScreen(AppSection::vaults), nullptr);
  EXPECT_EQ(shell->currentScreen(), shell->sectionScreen(AppSection::vaults));
  EXPECT_TRUE(controller().shellActive());
  auto* vaults = button(shell->sidePanel(), "drawerVaults");
  ASSERT_NE(vaults, nullptr);
  EXPECT_EQ(vaults->text(), "Vaults");
  testing::saveScreenshot(window.get(), "shell_side_panel");

  delete shell;
  EXPECT_FALSE(controller().shellActive());
  EXPECT_FALSE(controller().hasFocusOpenVault());
}

// After a restart in French the window speaks French before the shell is
// built: the side panel does too from the first frame, not from its first
// rebuild.
TEST_F(AppShellTest, TheSidePanelOfAShellBuiltInAFrenchWindowSpeaksFrenchAtOnce) {
  build(1100, "fr", 760);
  const AppLocalizations& french = AppLocalizations::lookup("fr");
  for (const auto& [name, text] :
       {std::pair{"drawerVaults", french.drawerVaults()}, std::pair{"drawerSettings", french.drawerSettings()},
        std::pair{"drawerLockApp", french.drawerLockApp()}}) {
    auto* entry = button(shell->sidePanel(), name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->text(), text) << name;
  }
  testing::saveScreenshot(window.get(), "shell_side_panel_fr");
}

// Every entry of the side panel, and of the drawer a narrow window opens,
// shows its whole text: a long one wraps to a second line, none is elided.
TEST_F(AppShellTest, EveryNavigationEntryReadsWholeInBothLanguages) {
  for (const char* language : {"en", "fr"}) {
    for (const int width : {1100, 560}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(width));
      build(width, language, 760);
      AppDrawer* panel = shell->sidePanel();
      if (width < 1000) {
        controller().openDrawer();
        ASSERT_NE(shell->drawer(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return shell->drawer()->x() == 0; }));
        panel = shell->drawer();
      }
      processPendingEvents();
      int entries = 0;
      for (QAbstractButton* entry : panel->findChildren<QAbstractButton*>()) {
        if (!entry->isVisibleTo(panel) || entry->text().isEmpty()) continue;
        ++entries;
        SCOPED_TRACE(entry->objectName().toStdString());
        QLabel* shown = nullptr;
        for (QLabel* label : entry->findChildren<QLabel*>())
          if (label->isVisibleTo(entry) && !label->text().isEmpty()) shown = label;
        ASSERT_NE(shown, nullptr) << "no label shows " << entry->text().toStdString();
        EXPECT_EQ(shown->text(), entry->text()) << "elided";
        // Tall enough for all its lines, and no word wider than its line.
        EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << entry->text().toStdString();
        for (const QString& word : entry->text().split(' ', Qt::SkipEmptyParts))
          EXPECT_LE(shown->fontMetrics().horizontalAdvance(word), shown->contentsRect().width()) << word.toStdString();
        // Neither the label cut by its entry nor the entry by the panel.
        EXPECT_TRUE(entry->rect().contains(QRect(shown->mapTo(entry, QPoint(0, 0)), shown->size())));
        EXPECT_EQ(entry->visibleRegion().boundingRect(), entry->rect());
      }
      EXPECT_GE(entries, 10);
      testing::saveScreenshot(window.get(), QString("shell_navigation_%1_%2").arg(language).arg(width));
      if (shell->drawer() != nullptr) controller().scaffoldKey()->currentState()->closeDrawer();
      window.reset();
    }
  }
}

TEST_F(AppShellTest, ANarrowWindowUsesTheDrawerWhichClosesBeforeTheSectionChangesAndWhenWidened) {
  build(800);
  EXPECT_FALSE(shell->usesSidePanel());
  EXPECT_FALSE(shell->sidePanelBox()->isVisible());

  controller().openDrawer();
  ASSERT_NE(shell->drawer(), nullptr);
  EXPECT_TRUE(controller().drawerOpen());
  EXPECT_FALSE(shell->drawer()->compact());
  ASSERT_TRUE(waitUntil([&] { return shell->drawer()->x() == 0; }));
  testing::saveScreenshot(window.get(), "shell_drawer_open");

  int sectionWhenClosed = -1;
  QObject::connect(&controller(), &AppShellController::changed, shell, [&] {
    if (sectionWhenClosed < 0) sectionWhenClosed = controller().drawerOpen() ? 1 : 0;
  });
  QTest::mouseClick(button(shell->drawer(), "drawerVaults"), Qt::LeftButton);
  EXPECT_EQ(sectionWhenClosed, 0);
  EXPECT_EQ(shell->drawer(), nullptr);
  EXPECT_FALSE(controller().drawerOpen());

  // Widened with the drawer open: it closes after the frame and the side panel shows.
  controller().openDrawer();
  ASSERT_NE(shell->drawer(), nullptr);
  window->resize(1000, 640);
  processPendingEvents();
  EXPECT_EQ(shell->drawer(), nullptr);
  EXPECT_FALSE(controller().drawerOpen());
  EXPECT_TRUE(shell->sidePanelBox()->isVisible());
}

TEST_F(AppShellTest, MinimizingTheSidePanelShrinksItToIconsAndIsKeptForTheNextRun) {
  build(1000);
  QTest::mouseClick(button(shell->sidePanel(), "sidePanelToggle"), Qt::LeftButton);
  EXPECT_TRUE(controller().sidePanelMinimized());
  EXPECT_TRUE(shell->sidePanel()->compact());  // at once, before the panel has narrowed
  EXPECT_EQ(services.prefs->valueOf(AppShellController::kSidePanelMinimizedKey), "true");
  ASSERT_TRUE(waitUntil([&] { return shell->sidePanelBox()->width() == AppDrawer::kCompactWidth; }));
  auto* vaults = button(shell->sidePanel(), "drawerVaults");
  EXPECT_EQ(vaults->toolTip(), "Vaults");
  EXPECT_EQ(button(shell->sidePanel(), "sidePanelToggle")->toolTip(), "Expand menu");
  processPendingEvents();
  testing::saveScreenshot(window.get(), "shell_side_panel_minimized");

  // Widening again keeps the icons until the full width is nearly there.
  QTest::mouseClick(button(shell->sidePanel(), "sidePanelToggle"), Qt::LeftButton);
  EXPECT_FALSE(controller().sidePanelMinimized());
  EXPECT_TRUE(shell->sidePanel()->compact());
  ASSERT_TRUE(waitUntil([&] { return shell->sidePanelBox()->width() == AppDrawer::kFullWidth; }));
  EXPECT_TRUE(waitUntil([&] { return !shell->sidePanel()->compact(); }));
}

TEST_F(AppShellTest, ShowItemsFocusingShowsTheItemsOnlyWhileAVaultIsOpen) {
  build(1000);
  const std::int64_t home = openVault("Home");
  controller().showItemsFocusing(home);
  EXPECT_EQ(shell->currentScreen(), shell->sectionScreen(AppSection::items));
  services->controller().openVaultList().closeVault(home);
  EXPECT_EQ(controller().section(), AppSection::vaults);
  EXPECT_EQ(shell->currentScreen(), shell->sectionScreen(AppSection::vaults));
}

TEST_F(AppShellTest, TheItemsEntryWaitsForAnOpenVaultAndShowsTheMainScreenFocusedOnIt) {
  build(1000);
  auto* items = button(shell->sidePanel(), "drawerItems");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->text(), "Items");
  EXPECT_FALSE(items->isEnabled());
  QTest::mouseClick(items, Qt::LeftButton);
  EXPECT_EQ(controller().section(), AppSection::vaults);

  const std::int64_t home = openVault("Home");
  const std::int64_t work = openVault("Work");
  items = button(shell->sidePanel(), "drawerItems");
  ASSERT_TRUE(items->isEnabled());
  QTest::mouseClick(items, Qt::LeftButton);
  EXPECT_EQ(controller().section(), AppSection::items);
  auto* main = qobject_cast<MainScreen*>(shell->currentScreen());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->selection().vaultItem(), std::nullopt);  // opened while the vault list showed

  controller().showItemsFocusing(home);
  EXPECT_TRUE(waitUntil([&] { return main->selection().vaultItem() == VaultItem{0, home}; }));
  controller().showItemsFocusing(work);
  EXPECT_TRUE(waitUntil([&] { return main->selection().vaultItem() == VaultItem{0, work}; }));
  processPendingEvents();
  testing::saveScreenshot(window.get(), "shell_items_section");
}

TEST_F(AppShellTest, TheStartUpWorkWaitsForTheFirstUnlockThenShowsTheItemsOfAnOpenVault) {
  AppLockPasswordStore(services->keyStore()).write("app secret");
  services->appLock().setLocked(true);
  openVault("Home");
  build(1000);
  processPendingEvents();
  EXPECT_EQ(controller().section(), AppSection::vaults);

  services->appLock().setLocked(false);
  ASSERT_TRUE(waitUntil([&] { return controller().section() == AppSection::items; }));
  EXPECT_EQ(shell->currentScreen(), shell->sectionScreen(AppSection::items));
}

TEST_F(AppShellTest, LockAppLocksAndEscapeNeverLeavesTheShell) {
  AppLockPasswordStore(services->keyStore()).write("app secret");
  build(1000);
  QTest::keyClick(shell, Qt::Key_Escape);
  processPendingEvents();
  EXPECT_TRUE(shell->isVisible());

  QTest::mouseClick(button(shell->sidePanel(), "drawerLockApp"), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return services->appLock().isLocked().value(); }));
}

TEST_F(AppShellTest, TheNavigationReachesTheSettingsAndThePassphraseScreen) {
  build(1000);
  QTest::mouseClick(button(shell->sidePanel(), "drawerSettings"), Qt::LeftButton);
  processPendingEvents();
  EXPECT_EQ(controller().section(), AppSection::settings);
  ASSERT_NE(qobject_cast<SettingsScreen*>(shell->sectionScreen(AppSection::settings)), nullptr);
  EXPECT_EQ(shell->currentScreen(), shell->sectionScreen(AppSection::settings));
  QTest::mouseClick(button(shell->sidePanel(), "drawerPasswordFromPhrase"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return window->findChild<PassphraseDerivationBody*>() != nullptr; }));
}

TEST_F(AppShellTest, TheSameWifiEntryStandsAboveOverTheInternetAndShowsTheEmbeddedWifiScreen) {
  build(1000);
  QAbstractButton* wifi = button(shell->sidePanel(), "drawerSyncWifi");
  QAbstractButton* internet = button(shell->sidePanel(), "drawerSyncInternet");
  ASSERT_NE(wifi, nullptr);
  ASSERT_NE(internet, nullptr);
  EXPECT_LT(wifi->mapTo(window.get(), QPoint()).y(), internet->mapTo(window.get(), QPoint()).y());
  QTest::mouseClick(wifi, Qt::LeftButton);
  processPendingEvents();
  EXPECT_EQ(controller().section(), AppSection::syncWifi);
  auto* screen = qobject_cast<SyncScreen*>(shell->sectionScreen(AppSection::syncWifi));
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(shell->currentScreen(), screen);
  ASSERT_TRUE(waitUntil([&] { return screen->isVisible(); }));
}

// A section opened from the side panel with the keyboard takes the keys into
// its page: the kit's ring may go round a control there, never round the
// page (a ring round the page, cut by the window's edges, left a 2 px
// light-blue line along the page's left edge).
TEST_F(AppShellTest, ASectionOpenedWithTheKeyboardShowsNoRingRoundItsPage) {
  installFocusRings();
  openVault("Home");
  build(1100, "en", 760);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  // The last one pushes a page over the section.
  for (const char* entry : {"drawerSyncWifi", "drawerSyncInternet", "drawerVaults", "drawerBackups", "drawerSettings",
                            "drawerItems", "drawerPasswordFromPhrase"}) {
    SCOPED_TRACE(entry);
    QAbstractButton* open = button(shell->sidePanel(), entry);
    ASSERT_NE(open, nullptr);
    open->clearFocus();
    open->setFocus(Qt::ShortcutFocusReason);
    processPendingEvents();
    ASSERT_NE(focusRingOf(window.get()), nullptr) << "the keyboard showed the rings";
    QTest::keyClick(open, Qt::Key_Space);
    processPendingEvents();
    processPendingEvents();
    testing::waitUntil([&] { return QApplication::focusWidget() != open; }, 500);
    QWidget* page = shell->currentScreen();
    ASSERT_NE(page, nullptr);
    QWidget* focus = QApplication::focusWidget();
    QWidget* ring = focusRingOf(window.get());
    if (ring == nullptr || focus == open) continue;
    const bool holder = focus->focusPolicy() == Qt::NoFocus || focus == page || focus->isAncestorOf(page);
    EXPECT_FALSE(holder) << "a ring round " << focus->metaObject()->className() << " "
                         << focus->objectName().toStdString();
    const QRect control(focus->mapTo(window.get(), QPoint(0, 0)), focus->size());
    EXPECT_EQ(ring->geometry(), control.adjusted(-3, -3, 3, 3)) << "a ring cut by an edge";
  }
  testing::saveScreenshot(window.get(), "shell_section_after_keys");
}

// Makes a folder impossible to write to for this process while alive: its
// owner's write bit taken away, or for root, who ignores it, the immutable
// attribute.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
      std::filesystem::permissions(folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      made_ = true;
      return;
    }
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      made_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
  }
  ~UnwritableFolder() {
    if (!made_) return;
    if (::geteuid() != 0) {
      std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
      return;
    }
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;
  bool made() const { return made_; }

 private:
  std::filesystem::path folder_;
  bool made_ = false;
};

TEST_F(AppShellTest, AVaultWhoseFolderCannotBeWrittenIsSaidToOpenReadOnly) {
  build(1000);
  const std::filesystem::path folder = dir() / "Archive.ostrel";
  SecureBytes key;
  {
    Vault created(services->vaultContext());
    created.create(folder, "pw");
    key = created.masterKey().clone();
  }
  UnwritableFolder unwritable(folder);
  if (!unwritable.made()) GTEST_SKIP() << "this file system takes no immutable attribute";
  auto vault = std::make_unique<Vault>(services->vaultContext());
  vault->open(folder, key.view());
  services->controller().openVaultList().openVault(std::move(vault));
  processPendingEvents();
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(),
            "Archive is read-only: its folder cannot be written, so changes cannot be saved.");
  hideOstrelToast();

  // A writable vault opening beside it says nothing again.
  openVault("Diary");
  processPendingEvents();
  EXPECT_EQ(currentOstrelToast(), nullptr);
  services->controller().openVaultList().closeVaults();
}

// The first run: no vault yet, the vault list shows; a vault made then (the
// demo vault) opens with the items focused on it, also when a page (the
// get-started wizard) covers the shell meanwhile. Its pane shows and its row
// in the tree is the selected one, at either width.
TEST_F(AppShellTest, AVaultOpenedOnTheFirstRunIsSelectedInTheTreeAndShownInThePane) {
  // Side by side when wide, as a fresh home has it.
  std::shared_ptr<Settings> settings = services->settings().settings();
  settings->itemsLayoutVertical = false;
  services->settings().saveSettings(settings);
  for (const auto& [width, covered] : {std::pair{1100, false}, {560, false}, {1100, true}, {560, true}}) {
    SCOPED_TRACE(::testing::Message() << width << (covered ? " covered" : ""));
    build(width, "en", 760);
    EXPECT_EQ(controller().section(), AppSection::vaults);
    if (covered) shell->hide();
    // The demo vault, made as the get-started wizard makes it: it holds
    // folders, which the tree shows below its row.
    auto demo = testing::capture(createAndOpenDemoVault(shell, DemoVaultKind::personal));
    ASSERT_TRUE(waitUntil([&] { return demo->done; }, 20000));
    ASSERT_EQ(services->controller().openVaultList().count(), 1u);
    const std::int64_t made = services->controller().openVaultList().vaults().front()->idHash();
    if (covered) {
      processPendingEvents();
      shell->show();
    }
    auto* main = qobject_cast<MainScreen*>(shell->sectionScreen(AppSection::items));
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(waitUntil([&] { return main->selection().vaultItem() == VaultItem{0, made}; }));
    ASSERT_TRUE(waitUntil([&] {
      auto* backup = main->findChild<QWidget*>("vaultActionBackup");
      return backup != nullptr && backup->isVisible();
    }));
    processPendingEvents();
    auto* tree = main->findChild<ItemsTree*>();
    ASSERT_NE(tree, nullptr);
    ItemLinesView* list = tree->findChild<ItemLinesView*>("itemsTreeList");
    ASSERT_NE(list, nullptr);
    const QModelIndex row = list->lineModel()->topRowOf({0, made});
    ASSERT_TRUE(row.isValid());
    EXPECT_TRUE(list->isRowSelected(row)) << "the vault's row in the tree";
    testing::saveScreenshot(window.get(), QString("shell_first_vault_%1%2").arg(width).arg(covered ? "_covered" : ""));
    window.reset();
    services->controller().openVaultList().closeVaults();
    controller().show(AppSection::vaults);
  }
}

// The Tags tab chosen by a click, with a tag's pane: a resize across the
// narrow width (the side panel gives way to the drawer and back) leaves the
// tree's tab and the pane agreeing, whichever way the window goes.
TEST_F(AppShellTest, TheTreesTabAndThePaneAgreeAfterResizesAcrossTheNarrowWidth) {
  const std::int64_t hash = openVault("Home");
  Vault* vault = services->controller().openVaultList().byIdHash(hash);
  vault->addItem(json::object{{"title", "Bank"}, {"tags", json::array{"money"}}});
  // Side by side when wide, stacked when narrow: the panes move to a new split.
  std::shared_ptr<Settings> settings = services->settings().settings();
  settings->itemsLayoutVertical = false;
  services->settings().saveSettings(settings);
  build(1100, "en", 760);
  controller().show(AppSection::items);
  processPendingEvents();
  auto* main = qobject_cast<MainScreen*>(shell->sectionScreen(AppSection::items));
  ASSERT_NE(main, nullptr);
  const auto tree = [&] { return main->findChild<ItemsTree*>(); };
  ASSERT_NE(tree(), nullptr);
  auto* tabs = qobject_cast<ItemsTreeTabBar*>(main->findChild<QWidget*>("itemsTreeTabBar"));
  ASSERT_NE(tabs, nullptr);
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
  ASSERT_TRUE(waitUntil([&] { return tree()->currentTab() == 2; }));
  // The tag's row clicked: the keyboard is in the tag list.
  ItemLinesView* tags = tree()->tagsList();
  ASSERT_TRUE(waitUntil([&] { return tags->lineModel()->rowCount() > 0 && tags->isVisible(); }));
  const QModelIndex tagRow = tags->lineModel()->index(0, 0);
  QTest::mouseClick(tags->viewport(), Qt::LeftButton, {}, tags->visualRect(tagRow).center());
  ASSERT_TRUE(waitUntil([&] {
    const std::optional<VaultItem> selected = main->selection().vaultItem();
    return selected && selected->isTag();
  }));
  QWidget* search = main->findChild<QWidget*>("mainSearchField");
  ASSERT_NE(search, nullptr);
  // In the real window the pane that holds the keyboard moves to the new
  // split, and Qt hands the keyboard on as by Tab, to the search field; or
  // the program gives it back there after the rebuild.
  for (const auto& [width, reason] : {std::pair{560, Qt::TabFocusReason}, std::pair{1100, Qt::TabFocusReason},
                                      std::pair{560, Qt::OtherFocusReason}, std::pair{1100, Qt::OtherFocusReason}}) {
    SCOPED_TRACE(width);
    window->resize(width, 760);
    processPendingEvents();
    search->setFocus(reason);
    processPendingEvents();
    ASSERT_NE(tree(), nullptr);
    const std::optional<VaultItem> selected = main->selection().vaultItem();
    const bool tagPane = selected && selected->isTag();
    EXPECT_EQ(tree()->currentTab(), 2);
    EXPECT_TRUE(tagPane) << "the tag's pane";
  }
  testing::saveScreenshot(window.get(), "shell_tags_tab_after_resizes");
}

// A merge reloads the open vault and the screen rebuilds what shows it: the
// keyboard stays where the user left it (on the successor of a rebuilt
// control), and never lands in a text field the user did not pick, where
// the next keys would type. Whether the reload changed the item or not.
TEST_F(AppShellTest, AVaultReloadLeavesTheKeyboardWhereItWas) {
  const std::int64_t hash = openVault("Home");
  Vault* vault = services->controller().openVaultList().byIdHash(hash);
  const std::int64_t id = ItemWrapper(vault->addItem(json::object{{"title", "Bank"}})).id();
  vault->addItem(json::object{{"title", "Mail"}});
  build(1100, "en", 760);
  controller().show(AppSection::items);
  processPendingEvents();
  auto* main = qobject_cast<MainScreen*>(shell->sectionScreen(AppSection::items));
  ASSERT_NE(main, nullptr);
  main->selection().update(id, hash);
  ASSERT_TRUE(waitUntil([&] { return window->findChild<QWidget*>("itemOverflowMenuButton") != nullptr; }));
  const auto visibleNamed = [&](const char* name) -> QWidget* {
    for (QWidget* w : window->findChildren<QWidget*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  };
  const auto typingFocus = [] {
    QWidget* w = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(w) != nullptr;
  };
  struct Case {
    const char* name;
    const char* focused;  // none: nothing has the keyboard
    bool changeItem;
  };
  for (const Case& c : {Case{"the item's menu button", "ostrelKebabButton", false},
                        Case{"the item's menu button, item changed", "ostrelKebabButton", true},
                        Case{"the items list", "itemsListBox", false}, Case{"nothing", nullptr, true}}) {
    SCOPED_TRACE(c.name);
    processPendingEvents();
    if (c.focused != nullptr) {
      QWidget* target = visibleNamed(c.focused);
      ASSERT_NE(target, nullptr);
      target->setFocus();
    } else if (QWidget* focused = QApplication::focusWidget()) {
      focused->clearFocus();
    }
    processPendingEvents();
    if (c.changeItem) {
      json::object edited = *vault->getItem(id);
      edited["title"] = std::string("Bank ") + c.name;
      vault->updateItem(edited, std::nullopt, true, false);
    }
    services->controller().openVaultList().reloadVault(*vault);
    processPendingEvents();
    processPendingEvents();
    EXPECT_FALSE(typingFocus()) << "the keyboard went to " << QApplication::focusWidget()->objectName().toStdString();
    if (c.focused != nullptr) {
      ASSERT_NE(QApplication::focusWidget(), nullptr) << "the keyboard left the screen";
      EXPECT_EQ(QApplication::focusWidget()->objectName(), QString(c.focused));
    }
  }
}

}  // namespace
}  // namespace ostrel
