#include "app/main_screen/main_screen.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/main_screen/item_lines_view.h"
#include "app/main_screen/item_pane_frame.h"
#include "app/main_screen/items_tree.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/main_screen/split_views.h"
#include "app/main_screen/tree_pane_header.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "core/settings/app_lock_password_store.h"
#include "core/vault/vault.h"
#include "tests/app/main_screen/main_screen_window.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

// Stands in for the items tree: records what the main screen asks of it.
class FakeTree : public QWidget, public ItemsTreeState {
 public:
  // Not recorded, since no test here looks at tag focusing.
  void focusTagInByTagsTab(const QString&) override {}
  void onSelectItem(const VaultItem& item) override { selected.push_back(item); }
  void switchToTab(int tab) override { tabs.push_back(tab); }
  // The coroutine has nothing to wait for: the request is recorded during the call itself, so its
  // arrival time is the moment the screen asked.
  QCoro::Task<> scrollToVault(std::int64_t vaultIdHash) override {
    scrolledTo.push_back(vaultIdHash);
    co_return;
  }
  // The requests are kept in order of arrival and compared as whole vectors, so a repeated or
  // surplus request fails a test just as a missing one does.
  std::vector<VaultItem> selected;
  std::vector<int> tabs;
  std::vector<std::int64_t> scrolledTo;
};

// The screen as the App shows it: the root page of a window's navigator.
class MainScreenTest : public testing::MainScreenFixture {
 protected:
  // May be called several times in one test, each time for a fresh screen at another size or
  // language. Layout settings are written before the call. The screen uses whatever vaults the
  // services hold at that moment.
  MainScreen* build(QSize size = {1000, 700}, const QString& language = "en", MainScreen::Options options = {}) {
    return showMainScreen(size, language, std::move(options));
  }

  // Creates a vault file, fills it with top-level items in the order of the titles, and hands it
  // to the open vault list. The order matters where two titles compare equal.
  Vault& openVault(const std::string& name, const std::vector<std::string>& titles, bool withBin = false) {
    // Filled before it is opened: opening selects the vault's default item.
    auto vault = std::make_unique<Vault>(services->vaultContext());
    // The name becomes the file name, so vaults within one test need different names.
    vault->create(dir() / "Vaults" / (name + ".ostrel"), "pw");
    for (const std::string& title : titles) vault->insertItemIntoTree({{"title", title}}, std::nullopt);
    // The bin is an ordinary insert with its id, -1, given by hand; the other items are passed
    // without an id.
    if (withBin) vault->insertItemIntoTree({{"id", -1}, {"title", "Bin"}}, std::nullopt);
    // Taken before the move, because the list owns the vault afterwards. The returned reference is
    // good only as long as the vault stays open: closeVaults() ends it.
    Vault* raw = vault.get();
    services->controller().openVaultList().openVault(std::move(vault));
    return *raw;
  }

  // Compares titles exactly, so "Alpha" and "alpha" are different items here although the default
  // selection treats them as equal. An unknown title gives 0, the id that a selection uses for the
  // vault's root, so a mistyped title shows up as a wrong selection and not as an error.
  static std::int64_t idOf(Vault& vault, const std::string& title) {
    for (const auto& [id, item] : vault.itemsById)
      if (const auto* t = item->if_contains("title"); t && t->is_string() && t->get_string() == title) return id;
    return 0;
  }

  QLineEdit* field() const { return screen->header()->searchField(); }
  // Hands the key straight to the screen's handler, past Qt's focus and event delivery, so that
  // the return value tells whether the screen itself took the key.
  bool keyTaken(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    return screen->handleTypeToSearchKey(&event);
  }
  // The fake serves as both owner and state of the key. Called after build(), so that from then on
  // the screen's requests through the key land in the recorded vectors.
  void attachTree() { services->controllerKeys().itemsTreeKey()->attach(&tree, &tree); }

  FakeTree tree;
};

// ---- layout ----

TEST_F(MainScreenTest, TheWindowWidthAndTheSettingDecideBetweenStackedAndSideBySide) {
  // 600 px is the first width that gives side by side; 599 is still stacked. The vertical setting
  // forces stacking at any width tried here, such as 1000.
  struct Case {
    int width;
    bool vertical;
    bool stacked;
  };
  for (const Case& c : {Case{599, false, true}, Case{600, false, false}, Case{1000, true, true}}) {
    services->settings().settings()->itemsLayoutVertical = c.vertical;
    build({c.width, 700});
    EXPECT_EQ(screen->isStacked(), c.stacked) << c.width;
    SplitView* split = screen->splitView();
    // Mind the name: HorizontalSplitView is the view of the stacked layout. The cast gives null
    // for the side by side one.
    EXPECT_EQ(qobject_cast<HorizontalSplitView*>(split) != nullptr, c.stacked) << c.width;
    EXPECT_TRUE(screen->isItemPaneShown());
    // The tree pane's gutter: right only stacked, bottom only side by side.
    const QMargins gutter = screen->treePane()->layout()->contentsMargins();
    // QMargins takes left, top, right, bottom. The zero is on the edge that faces the item pane:
    // the bottom when stacked, the right when side by side.
    EXPECT_EQ(gutter, c.stacked ? QMargins(15, 15, 15, 0) : QMargins(15, 15, 0, 15)) << c.width;
  }
}

// Stacked in a window 760 px tall (narrow, or wide with the stacked layout
// chosen), the tree keeps room for five whole rows, and the add button
// floating in its corner covers none of the first four.
TEST_F(MainScreenTest, StackedTheTreeShowsFiveRowsWithTheAddButtonBelowTheFourth) {
  // Twelve rows are more than the five that must fit, so the list has enough content to fill its
  // viewport. Numbers from 10 to 21 keep all titles equally long.
  std::vector<std::string> titles;
  for (int i = 0; i < 12; ++i) titles.push_back("Login " + std::to_string(10 + i));
  openVault("Personal", titles);
  for (const QSize size : {QSize(560, 760), QSize(1100, 760)}) {
    SCOPED_TRACE(size.width());
    // Needed for the 1100 px window; the 560 px one is stacked by its width alone.
    services->settings().settings()->itemsLayoutVertical = true;
    MainScreen::Options options;
    options.itemUi.openItemScreen = [](QWidget*, ItemRouteRequest) -> QCoro::Task<> { co_return; };
    build(size, "en", std::move(options));
    ItemLinesView* list = nullptr;
    // The tree and its model may appear some turns after build(), so both are looked up afresh on
    // each try; row heights mean nothing before the model has rows.
    ASSERT_TRUE(waitUntil([&] {
      auto* shownTree = screen->findChild<ItemsTree*>();
      list = shownTree != nullptr ? shownTree->itemsList() : nullptr;
      return list != nullptr && list->isVisible() && list->model() != nullptr && list->model()->rowCount() > 0;
    }));
    processPendingEvents();
    const int row = list->sizeHintForRow(0);
    ASSERT_GT(row, 0);
    EXPECT_GE(list->viewport()->height(), 5 * row);
    // The button and the list have different parents, so both positions are mapped to the window
    // before they are compared.
    const QRect button(screen->addItemButton()->mapTo(window.get(), QPoint(0, 0)), screen->addItemButton()->size());
    // With rows of equal height and the list unscrolled, y = 4 * row in the viewport is where the
    // fourth row ends and the fifth begins.
    const int fourthRowBottom = list->viewport()->mapTo(window.get(), QPoint(0, 4 * row)).y();
    EXPECT_GE(button.top(), fourthRowBottom);
  }
}

TEST_F(MainScreenTest, SideBySideSplitsAtTheStoredRatioAndHoldsBothMinimums) {
  services->settings().settings()->itemsLayoutVertical = false;
  services->settings().settings()->itemsLayoutHorizontalRatio = 0.4;
  build({1015, 700});
  // Of the 1015 px, 15 are not shared out between the panes. The stored ratio applies to the
  // remaining 1000: 0.4 gives the tree 400.
  EXPECT_DOUBLE_EQ(screen->splitView()->availableLength(), 1000);
  EXPECT_DOUBLE_EQ(screen->splitView()->firstLength(), 400);
  EXPECT_EQ(screen->treePane()->width(), 400);

  // Narrowed to 600: 585 left, 300 at least for the tree and 200 for the item.
  window->resize(600, 700);
  processPendingEvents();
  EXPECT_FALSE(screen->isStacked());
  screen->splitView()->dragBy(400);
  // The drag asks for far more than there is, and the item's minimum stops it: 585 - 200 = 385.
  EXPECT_DOUBLE_EQ(screen->splitView()->firstLength(), 385);
  screen->splitView()->dragBy(-500);
  // 385 - 500 would be negative; the tree's minimum of 300 holds instead.
  EXPECT_DOUBLE_EQ(screen->splitView()->firstLength(), 300);
}

TEST_F(MainScreenTest, EveryDraggedRatioIsStoredAndTheNextStartShowsTheSameSplit) {
  services->settings().settings()->itemsLayoutVertical = false;
  build({1015, 700});
  // Dragging by 100 of the 1000 px available adds 0.1. The result of 0.5 means that the split
  // starts at 0.4 when nothing is stored; 50 px more make it 0.55.
  screen->splitView()->dragBy(100);
  EXPECT_DOUBLE_EQ(services->settings().settings()->itemsLayoutHorizontalRatio, 0.5);
  screen->splitView()->dragBy(50);
  EXPECT_DOUBLE_EQ(services->settings().settings()->itemsLayoutHorizontalRatio, 0.55);
  // The screen works on the services, so the window has to go before they are replaced.
  window.reset();

  // A new run over the same preference store.
  auto prefs = services.prefs;
  // The old services are destroyed before the new ones are made, so two sets never work on the
  // same stores at once.
  services.services.reset();
  services.services = std::make_unique<AppServices>(AppServices::Stores{prefs, services.keys, false},
                                                    AppServices::Options{.clock = &services.clock});
  // Settings are read from the store here, before build(), or the new screen would not start from
  // the saved ratio. 0.55 of 1000 px gives the 550 expected below.
  services->load();
  build({1015, 700});
  EXPECT_FALSE(screen->isStacked());
  EXPECT_DOUBLE_EQ(screen->splitView()->firstLength(), 550);
}

TEST_F(MainScreenTest, TheOnScreenKeyboardOverTheFocusedSearchLeavesOnlyTheTreeOnNarrowWindows) {
  build({500, 800});
  field()->setFocus();
  ASSERT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
  // Called by hand, since no on-screen keyboard appears in a test. The rule needs the focus in the
  // search field, which is why the test waits for it first.
  screen->onKeyboardVisibilityChanged(true);
  EXPECT_FALSE(screen->isItemPaneShown());
  EXPECT_FALSE(screen->splitView()->divider()->isVisible());
  EXPECT_EQ(screen->treePane()->height(), screen->splitView()->height());
  screen->onKeyboardVisibilityChanged(false);
  EXPECT_TRUE(screen->isItemPaneShown());

  // Wide: the pane stays, empty.
  window->resize(1000, 800);
  screen->onKeyboardVisibilityChanged(true);
  EXPECT_TRUE(screen->isItemPaneShown());
  auto* content = new QWidget;
  screen->itemPane()->setContent(content);
  // Content set while the keyboard is up must be hidden as well, not just content that was there
  // before. isVisibleTo() asks about the widget's own state relative to the pane, whatever the
  // window does.
  EXPECT_FALSE(content->isVisibleTo(screen->itemPane()));
  screen->onKeyboardVisibilityChanged(false);
  EXPECT_TRUE(content->isVisibleTo(screen->itemPane()));
}

TEST(ItemPaneFrame, MarginsAndInnerSpaceFollowThePaneSize) {
  struct Case {
    QSize size;
    bool stacked;
    QMargins outer;
    int inner;
  };
  // The usual margin is 15, but two facing margins shrink when they would not fit: 20 px of width
  // stacked gives 10 and 10, leaving 0 inside. Side by side, only the right one takes 10, and the
  // inner space is half of the 10 left, 5. The inner space follows the width alone: a pane 20 px
  // high still gets 16.
  const Case cases[] = {
      {{400, 300}, true, {15, 0, 15, 15}, 16}, {{400, 300}, false, {0, 15, 15, 15}, 16},
      {{20, 300}, true, {10, 0, 10, 15}, 0},  // nothing left between the margins
      {{20, 300}, false, {0, 15, 10, 15}, 5},  {{400, 20}, false, {0, 10, 15, 10}, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(itemPaneOuterMargins(c.size, c.stacked), c.outer) << c.size.width() << "x" << c.size.height();
    EXPECT_EQ(itemPaneInnerSpace(c.size, c.stacked), c.inner) << c.size.width() << "x" << c.size.height();
  }
}

TEST_F(MainScreenTest, TheScreenArmsTheAutoLockCheckAndClosingItStopsIt) {
  // The password is in the store before the screen is built. Arming may take a few loop turns and
  // is waited for; disarming must be complete as soon as the window is destroyed, so it is checked
  // at once.
  AppLockPasswordStore(services->keyStore()).write("app secret");
  build();
  ASSERT_TRUE(waitUntil([&] { return services->appLock().autoLockTimerArmed(); }));
  window.reset();
  EXPECT_FALSE(services->appLock().autoLockTimerArmed());
}

// ---- selection ----

TEST_F(MainScreenTest, DefaultSelectionIsTheFirstVaultsFirstItemByLowerCasedTitleNeverTheBin) {
  // Lower-cased, the titles are beta, alpha and alpha; the two equal ones leave the choice to
  // insertion order, so "Alpha" wins.
  Vault& first = openVault("First", {"beta", "Alpha", "alpha"}, /*withBin=*/true);
  Vault& second = openVault("Second", {"aaa"});
  const auto selected = defaultVaultItemSelection(services->controller().openVaultList());
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->vaultIdHash, first.idHash());    // opened first, whatever its titles
  EXPECT_EQ(*selected->itemId, idOf(first, "Alpha"));  // equal keys keep their order
  (void)second;

  services->controller().openVaultList().closeVaults();
  EXPECT_FALSE(defaultVaultItemSelection(services->controller().openVaultList()));
  // This case proves the rule about the bin: above, "bin" would sort behind "alpha" anyway. With
  // nothing else in the vault the selection falls back to the root, id 0, and not to -1.
  Vault& onlyBin = openVault("Only bin", {}, /*withBin=*/true);
  EXPECT_EQ(defaultVaultItemSelection(services->controller().openVaultList()), (VaultItem{0, onlyBin.idHash()}));
}

TEST_F(MainScreenTest, OpeningAVaultSelectsItsDefaultOnlyWhileNothingIsSelected) {
  build();
  EXPECT_FALSE(screen->selection().vaultItem());
  Vault& home = openVault("Home", {"zeta", "Mail"});
  EXPECT_EQ(screen->selection().vaultItem(), (VaultItem{idOf(home, "Mail"), home.idHash()}));
  // Moves the selection off the default, so that opening another vault would be noticed if it
  // replaced the user's choice.
  screen->selection().update(idOf(home, "zeta"), home.idHash());
  openVault("Work", {"a"});
  EXPECT_EQ(screen->selection().vaultItem(), (VaultItem{idOf(home, "zeta"), home.idHash()}));
}

TEST_F(MainScreenTest, CollapseAllStartsTheListOverAndSelectsTheDefaultItem) {
  Vault& home = openVault("Home", {"b", "a"});
  build();
  // Used only as an address to compare with: onCollapseAll() puts another box in its place, so it
  // must not be dereferenced after that call.
  ItemsListBox* before = screen->itemsListBox();
  EXPECT_EQ(services->controllerKeys().itemsListKey()->currentOwner(), before);
  screen->selection().update(idOf(home, "b"), home.idHash());
  // A changed treeKey() is how these tests see that the lists were reloaded; the value itself does
  // not matter.
  const std::int64_t key = screen->treeKey();
  screen->onCollapseAll();
  EXPECT_NE(screen->itemsListBox(), before);
  // Other parts reach the list through this key, so it has to follow to the new box and not keep
  // the replaced one.
  EXPECT_EQ(services->controllerKeys().itemsListKey()->currentOwner(), screen->itemsListBox());
  EXPECT_NE(screen->treeKey(), key);
  EXPECT_EQ(screen->selection().vaultItem(), (VaultItem{idOf(home, "a"), home.idHash()}));
}

TEST_F(MainScreenTest, RefreshesReloadOnlyWhenForcedOrShownAndReachOtherPartsThroughTheKey) {
  Vault& home = openVault("Home", {"a", "b"});
  build();
  // The same screen, but reached the way other parts of the program reach it.
  MainScreenState* state = services->controllerKeys().mainScreenKey()->currentState();
  ASSERT_EQ(state, screen);
  const std::int64_t key = screen->treeKey();
  state->refreshPage();
  EXPECT_EQ(screen->treeKey(), key);
  state->refreshPage(true);
  EXPECT_NE(screen->treeKey(), key);

  window->hide();
  const std::int64_t hiddenKey = screen->treeKey();
  const auto selected = screen->selection().vaultItem();
  // With the window hidden the notice is dropped whole: neither the lists nor the selection
  // change. The same call with the window shown does both.
  state->notifyItemsListChanged(idOf(home, "b"), home.idHash());
  EXPECT_EQ(screen->treeKey(), hiddenKey);
  EXPECT_EQ(screen->selection().vaultItem(), selected);
  window->show();
  state->notifyItemsListChanged(idOf(home, "b"), home.idHash());
  EXPECT_NE(screen->treeKey(), hiddenKey);
  EXPECT_EQ(screen->selection().vaultItem(), (VaultItem{idOf(home, "b"), home.idHash()}));

  window.reset();
  // A destroyed screen must leave the key empty, or a later notice would reach a dead object.
  EXPECT_EQ(services->controllerKeys().mainScreenKey()->currentState(), nullptr);
}

TEST_F(MainScreenTest, FocusingAnOpenVaultSelectsItsRootThenHasTheTreeScrollThere) {
  openVault("Home", {"a"});
  Vault& work = openVault("Work", {"b"});
  build();
  attachTree();
  // The selection changes within the call, while the scroll request goes out through the tree's
  // key on a later turn. The fake therefore has to be attached beforehand.
  screen->focusOpenVault(work.idHash());
  EXPECT_EQ(screen->selection().vaultItem(), (VaultItem{0, work.idHash()}));
  EXPECT_TRUE(tree.scrolledTo.empty());  // after the frame
  ASSERT_TRUE(waitUntil([&] { return !tree.scrolledTo.empty(); }));
  EXPECT_EQ(tree.scrolledTo, std::vector<std::int64_t>{work.idHash()});
}

// ---- search ----

TEST_F(MainScreenTest, SearchKeystrokesQueuedTogetherBuildOnlyTheNewestSearch) {
  openVault("Home", {"alpha", "abc"});
  std::vector<std::string> searched;
  MainScreen::Options options;
  // Wraps the real listing, so the screen still gets its items while each listing leaves its
  // filter text behind. A missing filter is recorded like an empty one.
  options.lists.items = [&](const ListItemsOptions& o) {
    searched.push_back(o.filterText.value_or(""));
    return services->controller().listItems(o);
  };
  build({1000, 700}, "en", std::move(options));
  // Showing the screen has already listed the items; those entries must not count.
  searched.clear();
  field()->setFocus();
  ASSERT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
  QTest::keyClicks(field(), "abc");  // three keystrokes before the loop turns
  processPendingEvents();
  // One entry means that "a" and "ab" were never listed: the rebuild waits for the loop and then
  // uses the newest text.
  EXPECT_EQ(searched, std::vector<std::string>{"abc"});

  // Deleted back to nothing: the vault roots again.
  searched.clear();
  field()->clear();
  processPendingEvents();
  EXPECT_EQ(searched, std::vector<std::string>{""});
}

TEST_F(MainScreenTest, TypingAnywhereStartsASearchWithThatLetter) {
  Vault& home = openVault("Home", {"kit"});
  build();
  attachTree();
  // Leftover text, to show that the typed letter replaces an old search: the result is "k", not
  // "oldk".
  field()->setText("old");
  screen->setFocus();
  ASSERT_TRUE(waitUntil([&] { return screen->hasFocus(); }));
  ASSERT_EQ(screen->selection().vaultItem(), (VaultItem{idOf(home, "kit"), home.idHash()}));

  QTest::keyClick(window.get(), Qt::Key_K, Qt::NoModifier);
  EXPECT_EQ(screen->searchText(), "k");
  EXPECT_TRUE(field()->hasFocus());
  // The cursor must stand behind the letter with nothing selected; otherwise the next letter would
  // go in front of it or overwrite it.
  EXPECT_EQ(field()->cursorPosition(), 1);
  EXPECT_FALSE(field()->hasSelectedText());
  EXPECT_EQ(tree.tabs, std::vector<int>{0});
  processPendingEvents();
  // Checked again after the loop has run, because focus work done later could still move the
  // cursor.
  EXPECT_EQ(field()->cursorPosition(), 1);
  // The next letters go to the field as typing does.
  QTest::keyClicks(QApplication::focusWidget(), "it");
  EXPECT_EQ(screen->searchText(), "kit");
}

TEST_F(MainScreenTest, TypeToSearchLeavesKeysAloneWhereTheScreenDoesNotTakeThem) {
  build();
  screen->setFocus();
  ASSERT_TRUE(waitUntil([&] { return screen->hasFocus(); }));
  struct Case {
    const char* what;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
  };
  const Case refused[] = {
      {"Control+F", Qt::Key_F, Qt::ControlModifier, "\x06"},
      {"Meta+C", Qt::Key_C, Qt::MetaModifier, "c"},
      {"Alt+A", Qt::Key_A, Qt::AltModifier, "a"},
      {"Space", Qt::Key_Space, Qt::NoModifier, " "},
      {"Tab", Qt::Key_Tab, Qt::NoModifier, "\t"},
      {"Enter", Qt::Key_Return, Qt::NoModifier, "\r"},
      {"Delete", Qt::Key_Delete, Qt::NoModifier, "\x7f"},
      {"Escape with an empty search", Qt::Key_Escape, Qt::NoModifier, "\x1b"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(keyTaken(c.key, c.modifiers, c.text)) << c.what;
    EXPECT_EQ(screen->searchText(), "") << c.what;
  }
  EXPECT_TRUE(MainScreen::isTypeToSearchCharacter("é"));
  // Shift is no obstacle, unlike Control, Alt and Meta: it merely makes the capital letter.
  EXPECT_TRUE(keyTaken(Qt::Key_A, Qt::ShiftModifier, "A"));
  EXPECT_EQ(screen->searchText(), "A");
  // The false clears without scheduling a reselection, which would otherwise still be running
  // during the cases below.
  screen->clearSearch(false);

  // Situations in which the screen is not the one being typed at.
  const auto refusedWhile = [&](const char* what, const std::function<void()>& enter,
                                const std::function<void()>& leave) {
    enter();
    EXPECT_FALSE(keyTaken(Qt::Key_K, Qt::NoModifier, "k")) << what;
    EXPECT_EQ(screen->searchText(), "") << what;
    leave();
    // The same key must work again once the situation is over. That shows the refusal came from
    // the situation and not from something left behind by an earlier case.
    EXPECT_TRUE(keyTaken(Qt::Key_K, Qt::NoModifier, "k")) << what << " (after)";
    screen->clearSearch(false);
  };
  refusedWhile(
      "locked", [&] { services->appLock().setLocked(true); }, [&] { services->appLock().setLocked(false); });
  auto* dialog = new QWidget;
  refusedWhile(
      "a dialog over it", [&] { overlayHost()->insert(dialog, OverlayLayer::Dialogs); }, [&] { delete dialog; });
  auto* page = new QWidget;
  refusedWhile(
      "a page over it", [&] { rootNavigator()->push(page); }, [&] { rootNavigator()->pop(); });
  AppShellController& shell = services->shellController();
  openVault("Home", {"a"});
  refusedWhile(
      "another section", [&] { shell.setShellActive(true); }, [&] { shell.show(AppSection::items); });
  refusedWhile(
      "the drawer open", [&] { shell.setDrawerOpen(true); }, [&] { shell.setDrawerOpen(false); });
  // Lives on the stack with the window as parent: it goes at the end of the test, before the
  // window, and so takes itself off the parent in time.
  QLineEdit other(window.get());
  other.show();
  refusedWhile(
      "another field focused",
      [&] {
        other.setFocus();
        ASSERT_TRUE(waitUntil([&] { return other.hasFocus(); }));
      },
      [&] { screen->setFocus(); });
  shell.setShellActive(false);
}

TEST_F(MainScreenTest, EscapeClearsTheSearchAndTheSelectionComesBackAfterHalfASecond) {
  Vault& home = openVault("Home", {"mail", "bank"});
  build();
  attachTree();
  const VaultItem mail{idOf(home, "mail"), home.idHash()};
  screen->selection().update(*mail.itemId, mail.vaultIdHash);
  QTest::keyClick(window.get(), Qt::Key_M);
  const std::int64_t key = screen->treeKey();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(screen->searchText(), "");
  EXPECT_FALSE(field()->hasFocus());
  EXPECT_NE(screen->treeKey(), key);
  // The clear empties the selection at once. The earlier item comes back as a request to the tree,
  // and the fake does not pass it on to the selection.
  EXPECT_FALSE(screen->selection().vaultItem());
  EXPECT_TRUE(tree.selected.empty());
  ASSERT_TRUE(waitUntil([&] { return !tree.selected.empty(); }, 2000));
  EXPECT_EQ(tree.selected, std::vector<VaultItem>{mail});
}

TEST_F(MainScreenTest, TheDelayedReselectionIsDroppedForADeletedItemOrANewerChoice) {
  Vault& home = openVault("Home", {"mail", "bank"});
  build();
  attachTree();
  const std::int64_t mail = idOf(home, "mail");

  // The item goes meanwhile.
  screen->selection().update(mail, home.idHash());
  field()->setText("m");
  screen->clearSearch();
  // Removed directly in the vault, behind the screen's back, so the screen has to look for the
  // item again when the delay runs out.
  home.removeItem(mail, /*saveAfter=*/false);
  // Waiting for the pending state to end makes the empty vector meaningful: the reselection was
  // dropped and is not just late.
  ASSERT_TRUE(waitUntil([&] { return !screen->isReselectPending(); }));
  EXPECT_TRUE(tree.selected.empty());

  // The user picks another row meanwhile.
  const std::int64_t bank = idOf(home, "bank");
  screen->selection().update(bank, home.idHash());
  field()->setText("b");
  screen->clearSearch();
  // This is the very item that was due to come back. Any selection made meanwhile counts as the
  // user's newer choice, even the same one.
  screen->selection().update(bank, home.idHash());
  ASSERT_TRUE(waitUntil([&] { return !screen->isReselectPending(); }));
  EXPECT_TRUE(tree.selected.empty());

  // Without restoring, nothing comes back.
  field()->setText("b");
  screen->clearSearch(false);
  EXPECT_FALSE(screen->isReselectPending());
}

// Whatever way a new search starts within the half second after a clear,
// the cleared search's item must not come back over its results.
TEST_F(MainScreenTest, EveryNewSearchDropsTheDelayedReselection) {
  Vault& home = openVault("Home", {"mail", "bank"});
  build();
  attachTree();
  const std::int64_t mail = idOf(home, "mail");
  const std::vector<std::pair<const char*, std::function<void()>>> searches{
      {"typed", [&] { QTest::keyClicks(field(), "b"); }},
      {"type-to-search", [&] { QTest::keyClick(window.get(), Qt::Key_B, Qt::NoModifier); }},
      {"recent search", [&] { screen->applyRecentSearch("bank"); }},
  };
  for (const auto& [way, search] : searches) {
    SCOPED_TRACE(way);
    tree.selected.clear();
    // Each way starts from the same state: an item selected, a search cleared, and the reselection
    // of that item pending.
    screen->selection().update(mail, home.idHash());
    field()->setText("m");
    screen->clearSearch();
    ASSERT_TRUE(screen->isReselectPending());
    search();
    EXPECT_FALSE(screen->searchText().isEmpty());
    EXPECT_FALSE(screen->isReselectPending());
    // That something does not happen can only be seen by waiting past the delay; 100 ms more leave
    // a late timer time to fire.
    QTest::qWait(MainScreen::kReselectDelayMs + 100);
    EXPECT_TRUE(tree.selected.empty());
  }
}

TEST_F(MainScreenTest, RecentSearchesAppearOnceAResultWasChosenAndApplyTheirTerm) {
  openVault("Home", {"mail"});
  build();
  SearchBoxGlyphButton* history = screen->header()->historyButton();
  EXPECT_FALSE(history->isVisible());
  screen->toggleRecentSearches();  // nothing to show
  EXPECT_FALSE(screen->isRecentSearchesOpen());

  field()->setText("  Mail ");
  screen->rememberCurrentSearchTerm();
  field()->setText("bank");
  screen->rememberCurrentSearchTerm();
  field()->setText("MAIL");
  screen->rememberCurrentSearchTerm();  // replaces the older spelling
  EXPECT_TRUE(history->isVisible());
  // Terms are matched without regard to case or surrounding spaces, so "MAIL" takes the place of "
  // Mail ". The newest term comes first, which leaves two entries out of three.
  EXPECT_EQ(services->controller().recentSearches().terms(), (std::vector<std::string>{"MAIL", "bank"}));

  QTest::mouseClick(history, Qt::LeftButton);
  ASSERT_TRUE(screen->isRecentSearchesOpen());
  auto* entry = screen->recentSearchesMenu()->findChild<QAbstractButton*>("recent-search-bank");
  ASSERT_NE(entry, nullptr);
  // Both values are in the screen's coordinates: the menu has to start at least 6 px below the
  // point 44 px down the search box.
  EXPECT_GE(screen->recentSearchesMenu()->y(), screen->header()->searchBox()->mapTo(screen, QPoint(0, 44)).y() + 6);
  testing::saveScreenshot(window.get(), "main_screen_recent_searches");
  QTest::mouseClick(entry, Qt::LeftButton);
  EXPECT_FALSE(screen->isRecentSearchesOpen());
  EXPECT_EQ(screen->searchText(), "bank");
  // The cursor goes behind the four letters of "bank", so typing carries on from the applied term.
  EXPECT_EQ(field()->cursorPosition(), 4);
  EXPECT_TRUE(waitUntil([&] { return field()->hasFocus(); }));

  // Open again: a press outside closes it, the history button toggles it.
  QTest::mouseClick(history, Qt::LeftButton);
  ASSERT_TRUE(screen->isRecentSearchesOpen());
  QTest::mouseClick(history, Qt::LeftButton);
  EXPECT_FALSE(screen->isRecentSearchesOpen());
  QTest::mouseClick(history, Qt::LeftButton);
  QTest::mouseClick(screen->itemPane(), Qt::LeftButton);
  EXPECT_FALSE(screen->isRecentSearchesOpen());
}

TEST_F(MainScreenTest, EscapeWithTheRecentSearchesOpenClosesThemAndClearsAnySearch) {
  openVault("Home", {"mail"});
  build();
  field()->setText("mail");
  screen->rememberCurrentSearchTerm();
  field()->setFocus();
  ASSERT_TRUE(waitUntil([&] { return field()->hasFocus(); }));

  screen->toggleRecentSearches();
  ASSERT_TRUE(screen->isRecentSearchesOpen());
  // A single press does both: it closes the menu and clears the search text.
  QTest::keyClick(field(), Qt::Key_Escape);
  EXPECT_FALSE(screen->isRecentSearchesOpen());
  EXPECT_EQ(screen->searchText(), "");

  // Clearing a search by Escape takes the focus from the field, so it is given back before the
  // second round.
  field()->setFocus();
  screen->toggleRecentSearches();
  QTest::keyClick(field(), Qt::Key_Escape);  // an empty search: only the menu goes
  EXPECT_FALSE(screen->isRecentSearchesOpen());
  EXPECT_TRUE(field()->hasFocus());
}

TEST_F(MainScreenTest, TheHeaderShowsTheDrawerButtonOnlyWithoutTheSidePanel) {
  build({800, 700});
  EXPECT_TRUE(screen->header()->menuButton()->isVisible());
  // At 800 px the drawer button is needed; at 1000 px the side panel takes its place.
  window->resize(1000, 700);
  processPendingEvents();
  EXPECT_FALSE(screen->header()->menuButton()->isVisible());

  // The leading glyph clears a search.
  field()->setText("x");
  // One button with two roles: a plain search glyph without a tooltip while the field is empty,
  // and a clear button as soon as there is text.
  SearchBoxGlyphButton* leading = screen->header()->leadingButton();
  EXPECT_EQ(leading->glyph(), "close");
  EXPECT_EQ(leading->toolTip(), "Clear search (Esc)");
  QTest::mouseClick(leading, Qt::LeftButton);
  EXPECT_EQ(screen->searchText(), "");
  EXPECT_EQ(leading->glyph(), "search");
  EXPECT_EQ(leading->toolTip(), "");
}

// ---- screenshots ----

TEST_F(MainScreenTest, ScreenshotsWithSeveralVaultsInBothLanguagesAndWidths) {
  openVault(
      "Personal",
      {"Bank of the Very Long Institution Name With Several Branches Across the Country", "Email", "Wi-Fi at home"},
      true);
  openVault("Work projects and the shared infrastructure credentials", {"VPN", "GitLab", "Build server"});
  openVault("Family", {"Streaming", "School portal"});
  struct Shot {
    QSize size;
    const char* language;
    bool vertical;
    const char* name;
  };
  for (const Shot& shot : {Shot{{1200, 760}, "en", false, "main_screen_wide_en"},
                           Shot{{1200, 760}, "fr", true, "main_screen_wide_stacked_fr"},
                           Shot{{520, 820}, "fr", true, "main_screen_narrow_fr"}}) {
    services->settings().settings()->itemsLayoutVertical = shot.vertical;
    build(shot.size, shot.language);
    processPendingEvents();
    // The tree may be created after the window is shown; without this wait the picture could lack
    // the list.
    ASSERT_TRUE(waitUntil([&] { return screen->itemsListBox()->tree() != nullptr; }));
    testing::saveScreenshot(window.get(), shot.name);
  }
  // Works on the window left by the last round of the loop, narrow and in French, hence the French
  // placeholder below.
  field()->setText("ban");
  processPendingEvents();
  testing::saveScreenshot(window.get(), "main_screen_narrow_search_fr");
  EXPECT_EQ(field()->placeholderText(), "Rechercher");
}

}  // namespace
}  // namespace ostrel
