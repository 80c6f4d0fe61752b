/*
 * Exercises the items tree widget on vaults built in the test: what its three tabs show, where
 * opening, focusing and scrolling lead, and how row heights add up. Tests add items first, then
 * build the tree from a listing; a later vault change reaches that tree only when a fresh listing
 * goes in through setInputs. One selection object is shared by test and tree, while callbacks and
 * a recording main screen collect what the tree reports outwards. Tab switches, tag focusing and
 * scrolling finish later, so tests wait for them before reading geometry. The last fixture puts
 * the tree inside its loading box, where opening or closing a vault refreshes the rows without
 * setInputs.
 */
#include "app/main_screen/items_tree.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "app/controllers/controller_keys.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/item_line_model.h"
#include "app/main_screen/item_lines_view.h"
#include "app/main_screen/item_sections_breadcrumb.h"
#include "app/main_screen/items_list_box.h"
#include "app/main_screen/items_tree_tab_bar.h"
#include "tests/app/main_screen/tree_fixture.h"
#include "tests/support/qt_wait.h"
#include "tests/support/recording_main_screen.h"
#include "tests/support/screenshot.h"

namespace ostrel {
namespace {

using testing::RecordingMainScreen;
using testing::waitUntil;

class ItemsTreeTest : public testing::TreeFixture {
 protected:
  // The base set-up runs first because the lines below already use its services. With zero margins
  // the tree gets the window's full 380 by 640.
  void SetUp() override {
    TreeFixture::SetUp();
    window.resize(380, 640);
    // A layout built with a widget as its parent installs itself on that widget, which then owns
    // it, so no pointer is kept.
    new QVBoxLayout(&window);
    window.layout()->setContentsMargins(0, 0, 0, 0);
    // The main screen is found through its key. Attaching the recorder here lets tests read from
    // mainScreen.cleared how a search was ended.
    services->controllerKeys().mainScreenKey()->attach(&mainScreen, &mainScreen);
  }
  void TearDown() override {
    // The tree goes before the fixture is torn down, since it holds a pointer to the fixture's
    // selection and is registered under a key in its services.
    tree.reset();
    TreeFixture::TearDown();
  }

  // Takes a listing of the vaults as they are at the call, so call it again after each change and
  // pass the result to setInputs. A non-empty search both filters the items and sets the search
  // flag; the default empty string gives the full tree. The callbacks capture this, so the fixture
  // must outlive the tree.
  ItemsTreeInputs inputs(const std::string& search = {}) {
    ItemsTreeInputs in{items(search), pinned(), tags(), {}, &selection, !search.empty()};
    in.callbacks.onOpenItem = [this](const VaultItem& item) { opened.push_back(*item.itemId); };
    in.callbacks.onTabChanged = [this](int tab) { tabsReported.push_back(tab); };
    in.callbacks.onCollapseAll = [this] { ++collapseAll; };
    in.callbacks.onSearchResultChosen = [this] { ++searchChosen; };
    return in;
  }
  // Add items before calling this, or they will be missing from the first listing. The window is
  // the tree's Qt parent, but the unique_ptr owns it: deleting a child detaches it from its
  // parent, so it is not deleted twice.
  ItemsTree& makeTree(const std::string& search = {}) {
    tree = std::make_unique<ItemsTree>(inputs(search), &window);
    window.layout()->addWidget(tree.get());
    window.show();
    // Runs the pending show and layout events, so that sizes and visibility are real when the test
    // reads them.
    testing::processPendingEvents();
    return *tree;
  }
  QWidget* shownPage(QStackedWidget* stack) const { return stack->currentWidget(); }
  // Works because a stacked widget is the direct parent of its pages. A list placed anywhere else
  // would give null.
  QStackedWidget* stackOf(QWidget* list) const { return qobject_cast<QStackedWidget*>(list->parentWidget()); }
  // Waits until the bar's position equals the tab index, then lets queued work run. A failed
  // ASSERT leaves only this helper, not the calling test, which goes on with the tab unsettled.
  void switchAndSettle(int tab) {
    tree->switchToTab(tab);
    ASSERT_TRUE(waitUntil([&] { return tree->findChild<ItemsTreeTabBar*>()->position() == tab; }));
    testing::processPendingEvents();
  }
  // Many top-level items, so that most rows lie far below the window.
  std::vector<std::int64_t> fill(std::int64_t vault, int count, const std::string& prefix) {
    // The ids come back in creation order, so ids[30] belongs to "Work item 030". Padding to three
    // digits makes alphabetical and numeric order agree: "Item 002" comes before "Item 010".
    // Titles over 31 characters would be cut by the buffer.
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) {
      char title[32];
      std::snprintf(title, sizeof title, "%s %03d", prefix.c_str(), i);
      ids.push_back(add(vault, title));
    }
    return ids;
  }

  QWidget window;
  // Declared after the window, so that even without TearDown the tree is destroyed before its
  // parent.
  std::unique_ptr<ItemsTree> tree;
  RecordingMainScreen mainScreen;
  std::vector<std::int64_t> opened;
  std::vector<int> tabsReported;
  int collapseAll = 0;
  int searchChosen = 0;
};

// Registration follows the object's lifetime: once the tree is destroyed its key yields null, not
// a stale pointer.
TEST_F(ItemsTreeTest, RegistersUnderTheItemsTreeKeyWhileItLives) {
  openVault("Work");
  makeTree();
  EXPECT_EQ(services->controllerKeys().itemsTreeKey()->currentState(), tree.get());
  tree.reset();
  EXPECT_EQ(services->controllerKeys().itemsTreeKey()->currentState(), nullptr);
}

TEST_F(ItemsTreeTest, EmptyTabsSayWhyInTheWindowsLanguage) {
  const std::int64_t work = openVault("Work");
  add(work, "Plain");
  // Installed on the window before the tree is made, so the texts are already French when the tree
  // first builds its labels.
  AppLocalizations::install(&window, "fr");
  makeTree("nothing like this");
  EXPECT_TRUE(tree->isSearchMode());
  auto* noMatch = tree->findChild<QLabel*>("noItemsMatchYourSearch");
  ASSERT_NE(noMatch, nullptr);
  // Each list shares a stack with its own message, and the stack's current page tells which of the
  // two the user sees. The Items tab blames the search, while the other two name the missing pins
  // and tags.
  EXPECT_EQ(shownPage(stackOf(tree->itemsList())), noMatch);
  EXPECT_EQ(noMatch->text(), "Aucun élément ne correspond à votre recherche");
  EXPECT_EQ(shownPage(stackOf(tree->pinnedList()))->objectName(), "noPinnedItems");
  EXPECT_EQ(tree->findChild<QLabel*>("noPinnedItems")->text(), "Aucun item épinglé");
  EXPECT_EQ(tree->findChild<QLabel*>("noTaggedItems")->text(), "Aucun item avec des tags");
  const auto& tabs = tree->findChild<ItemsTreeTabBar*>()->tabs();
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[1].label, "Épinglés");

  // With results the list is back; without a search the full tree is.
  tree->setInputs(inputs("plain"));
  // The same list widget serves both modes. New inputs swap the page back and change the row type,
  // without building another tree.
  EXPECT_EQ(shownPage(stackOf(tree->itemsList())), tree->itemsList());
  EXPECT_EQ(tree->itemsList()->type(), ItemLineWidgetType::forTreeInSearchMode);
  tree->setInputs(inputs());
  EXPECT_EQ(tree->itemsList()->type(), ItemLineWidgetType::forTree);
}

// The tabs share the bar by what their labels need: at the tree's width in a
// 1100 px window (297 px) the French "Éléments" was cut to "Éléme…" in a
// third of the bar while "Tags" had room to spare. The tabs still cover the
// bar edge to edge, and only a bar too narrow for every label cuts one.
TEST(ItemsTreeTabBarTest, LabelsShowWholeWhereTheBarHasRoomForThemAll) {
  for (const char* language : {"fr", "en"}) {
    const AppLocalizations& texts = AppLocalizations::lookup(language);
    for (const int width : {297, 380, 520}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(width));
      ItemsTreeTabBar bar({});
      bar.setTabs({{"account_tree", texts.treeTabItems()},
                   {"push_pin", texts.treeTabPinned()},
                   {"label", texts.treeTabTags()}});
      bar.resize(width, 40);
      // Holds the x where the next tab must begin. QRect's right() is the last pixel inside, hence
      // the + 1: a tab from 0 with a width of 99 has right() 98, and the next must start at 99.
      // After the last tab it must equal the bar's width.
      int left = 0;
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bar.shownLabel(i), bar.tabs()[std::size_t(i)].label) << "tab " << i << " is cut";
        EXPECT_EQ(bar.tabRect(i).left(), left) << "a gap before tab " << i;
        left = bar.tabRect(i).right() + 1;
      }
      EXPECT_EQ(left, width) << "the tabs do not reach the bar's end";
    }
  }
  ItemsTreeTabBar narrow({});
  narrow.setTabs({{"account_tree", "Éléments"}, {"push_pin", "Épinglés"}, {"label", "Tags"}});
  narrow.resize(150, 40);
  // Only the difference is checked, because how much of a cut label remains depends on the font.
  EXPECT_NE(narrow.shownLabel(0), "Éléments");
}

TEST_F(ItemsTreeTest, TopBarNamesTheOpenVaultsOnlyWhenThereAreSeveralAndHidesWhileSearching) {
  const std::int64_t work = openVault("Work");
  add(work, "Plain");
  makeTree();
  auto* topBar = tree->findChild<QWidget*>("treeTopBar");
  ASSERT_NE(topBar, nullptr);
  EXPECT_TRUE(topBar->isVisible());
  // Looks the bar up on each call, so no pointer to it is held across setInputs.
  auto breadcrumb = [&] { return tree->findChild<ItemSectionsBreadcrumbBar*>("openVaultBreadcrumb"); };
  EXPECT_TRUE(breadcrumb()->entries().empty());
  auto* collapse = tree->findChild<QAbstractButton*>("collapseAllIconButton");
  ASSERT_NE(collapse, nullptr);
  EXPECT_EQ(collapse->toolTip(), "Collapse all");
  QTest::mouseClick(collapse, Qt::LeftButton);
  EXPECT_EQ(collapseAll, 1);

  openVault("Home");
  tree->setInputs(inputs());
  testing::processPendingEvents();
  ASSERT_EQ(breadcrumb()->entries().size(), 2u);
  // The entries follow opening order; alphabetical order would put Home first.
  EXPECT_EQ(breadcrumb()->entries()[0].label, "Work");
  EXPECT_EQ(breadcrumb()->entries()[1].label, "Home");
  // Side by side, not one inside the other: a dot between them, no chevron.
  EXPECT_EQ(breadcrumb()->findChildren<QLabel*>("itemSectionsChevron").size(), 0);
  EXPECT_EQ(breadcrumb()->findChildren<QLabel*>("itemSectionsDot").size(), 1);
  testing::saveScreenshot(tree->window(), "items_tree_two_vaults_band");

  tree->setInputs(inputs("plain"));
  EXPECT_FALSE(topBar->isVisible());
}

TEST_F(ItemsTreeTest, OpeningDependsOnTheTabAndTheBinOnlyStaysSelected) {
  const std::int64_t work = openVault("Work");
  addBin(work);
  const std::int64_t pinnedItem = add(work, "Pinned one", std::nullopt, {{"pinned", true}});
  makeTree();

  // Tree mode: the main screen opens it.
  tree->onOpenItem({pinnedItem, work});
  EXPECT_EQ(opened, (std::vector<std::int64_t>{pinnedItem}));
  // Neither the bin nor an id that no item has may reach onOpenItem, so the count stays at the one
  // real opening above.
  tree->onOpenItem({doc::kBinItemId, work});
  tree->onOpenItem({999999, work});
  EXPECT_EQ(opened.size(), 1u);

  // From the Pinned tab: back to Items, selected there.
  switchAndSettle(ItemsTree::pinnedTab);
  // Clears the selection, so that the check below can pass only if this opening selected the item.
  selection.update(0, 0);
  tree->onOpenItem({pinnedItem, work});
  EXPECT_EQ(selection.itemId(), pinnedItem);
  EXPECT_EQ(tree->currentTab(), ItemsTree::itemsTab);
  EXPECT_EQ(opened.size(), 1u);

  // A search result: selected, and the search ends with the selection restored.
  mainScreen.cleared.clear();
  // The record was emptied just before, so the single true expected below can come only from
  // ending this search. True stands for bringing the selection back.
  tree->setInputs(inputs("pinned"));
  selection.update(0, 0);
  tree->onOpenItem({pinnedItem, work});
  EXPECT_EQ(selection.itemId(), pinnedItem);
  EXPECT_EQ(mainScreen.cleared, (std::vector<bool>{true}));
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ItemsTreeTest, SwitchingToPinnedOrTagsEndsTheSearchAndReportsTheTabTwice) {
  const std::int64_t work = openVault("Work");
  add(work, "Tagged", std::nullopt, {{"tags", json::array{"red"}}});
  makeTree("tagged");
  switchAndSettle(ItemsTree::pinnedTab);
  EXPECT_EQ(mainScreen.cleared, (std::vector<bool>{true}));
  // One switch reports its tab twice by the time the bar has settled, so whatever listens to
  // onTabChanged has to cope with a repeat.
  EXPECT_EQ(tabsReported, (std::vector<int>{1, 1}));
  switchAndSettle(ItemsTree::itemsTab);
  EXPECT_EQ(mainScreen.cleared.size(), 1u);  // back to Items ends nothing

  // A tag on its way: the search ends without bringing the selection back.
  tree->focusTagInByTagsTab("red");
  // Focusing a tag ends later than the call. The selection then holds kTagVault in place of a
  // vault and the hash of the tag's name as the item id. The inputs were not replaced after the
  // first search ended, so the search flag is still set and a second entry, false this time, is
  // recorded.
  ASSERT_TRUE(waitUntil([&] { return selection.vaultIdHash() == VaultItem::kTagVault; }));
  EXPECT_EQ(mainScreen.cleared, (std::vector<bool>{true, false}));
  EXPECT_EQ(tree->currentTab(), ItemsTree::tagsTab);
  EXPECT_EQ(selection.itemId(), Vault::computeIdHash("red"));
  EXPECT_FALSE(tree->pendingTag());
  // "red" is the only tag, so its row is the first one; focusing it also opens it.
  EXPECT_TRUE(tree->tagsList()->isExpanded(tree->tagsList()->lineModel()->index(0, 0)));
}

TEST_F(ItemsTreeTest, FocusingATagNobodyCarriesSelectsItAndAnEmptyTagDoesNothing) {
  const std::int64_t work = openVault("Work");
  add(work, "Tagged", std::nullopt, {{"tags", json::array{"red"}}});
  makeTree();
  // An empty tag is dropped at once: the tree does not even move to the Tags tab.
  tree->focusTagInByTagsTab("");
  EXPECT_EQ(tree->currentTab(), ItemsTree::itemsTab);
  switchAndSettle(ItemsTree::tagsTab);
  tree->focusTagInByTagsTab("gone");
  ASSERT_TRUE(waitUntil([&] { return selection.vaultIdHash() == VaultItem::kTagVault; }));
  // The id comes from the name alone, so a tag without a row can still be selected. With no row to
  // scroll to, the list stays at 0.
  EXPECT_EQ(selection.itemId(), Vault::computeIdHash("gone"));
  EXPECT_EQ(tree->tagsList()->scrollOffset(), 0);
  // Through the controller, as the item page's tags do.
  services->controllerKeys().focusTagInItemsTree("red");
  ASSERT_TRUE(waitUntil([&] { return selection.itemId() == Vault::computeIdHash("red"); }));
}

TEST_F(ItemsTreeTest, ScrollsToARowFarDownAndToARowNotBuiltYetThroughItsVaultRoot) {
  const std::int64_t work = openVault("Work");
  const std::int64_t home = openVault("Home");
  const std::vector<std::int64_t> workItems = fill(work, 40, "Work item");
  const std::int64_t folder = add(home, "Zz folder");
  // The inner add runs first and returns Middle's id, which becomes the parent of Deep: Zz folder,
  // Middle, Deep.
  const std::int64_t deep = add(home, "Deep", add(home, "Middle", folder));
  fill(home, 40, "Home item");
  makeTree();
  ItemLinesView& list = *tree->itemsList();
  // Without animation, opened rows take their final place at once and the tops compared below do
  // not drift.
  list.setAnimated(false);

  tree->onSelectItem({workItems[30], work});
  const QModelIndex row = list.builtRowOf({workItems[30], work});
  // rowContentTop measures from the start of the content, not of the window. Enough rows follow
  // item 30 for it to reach the very top, so no clamping is needed here.
  ASSERT_TRUE(waitUntil([&] { return list.scrollOffset() == *list.rowContentTop(row); }));

  // The deep row is not built until its ancestors open for the selection.
  ASSERT_FALSE(list.builtRowOf({deep, home}).isValid());
  tree->onSelectItem({deep, home});
  ASSERT_TRUE(list.builtRowOf({deep, home}).isValid());
  ASSERT_TRUE(waitUntil([&] {
    // The index is fetched again at each poll because a model index is not meant to be kept while
    // rows change. A row near the end cannot reach the top, hence the min: with a top of 3000 and
    // a maximum offset of 2800 the list rests at 2800.
    const auto top = list.rowContentTop(list.builtRowOf({deep, home}));
    return top && list.scrollOffset() == std::min(*top, list.maxScrollOffset());
  }));

  // Another tab: the request is ignored.
  switchAndSettle(ItemsTree::tagsTab);
  const int before = list.scrollOffset();
  tree->scrollToItem({workItems[0], work}, 0);
  switchAndSettle(ItemsTree::itemsTab);
  EXPECT_EQ(list.scrollOffset(), before);
}

// Where the view itself puts the end of the last row it shows.
int lastRowBottom(ItemLinesView& list) {
  ItemLineModel* model = list.lineModel();
  if (model->rowCount() == 0) return 0;
  // Starts at the last root and goes down through last children as long as they are expanded,
  // ending at the lowest row on show. Children of a collapsed row take no space and must not
  // count.
  QModelIndex last = model->index(model->rowCount() - 1, 0);
  while (list.isExpanded(last) && model->rowCount(last) > 0) last = model->index(model->rowCount(last) - 1, 0, last);
  // visualRect is relative to the viewport, so the scroll value is added back, and bottom() is the
  // last pixel inside, hence the + 1. A 40 px row at content top 400, scrolled by 100, has
  // bottom() 339, and 339 + 1 + 100 gives 440.
  return list.visualRect(last).bottom() + 1 + list.verticalScrollBar()->value();
}

TEST_F(ItemsTreeTest, TheListsContentEndsWhereTheViewPutsItsLastRow) {
  const std::int64_t work = openVault("Work");
  const std::int64_t home = openVault("Home");
  fill(work, 30, "Work item");
  const std::int64_t folder = add(home, "Folder");
  const std::int64_t middle = add(home, "Middle", folder);
  add(home, "Deep", middle);
  add(home, "Tagged", std::nullopt, {{"tags", json::array{"bank", "travel"}}, {"pinned", true}});
  add(home, "Other tagged", folder, {{"tags", json::array{"bank"}}});
  addBin(home);
  makeTree();
  ItemLinesView& items = *tree->itemsList();
  items.setAnimated(false);
  // Two vaults: every item row carries its vault as a subtitle, roots do not.
  EXPECT_EQ(items.contentHeight(), lastRowBottom(items));
  tree->onSelectItem({middle, home});  // opens the folders down to it
  testing::processPendingEvents();
  EXPECT_EQ(items.contentHeight(), lastRowBottom(items));
  // Item id 0 stands for the vault's root row, so this hides all of Work's rows at once.
  items.collapse(items.builtRowOf({0, work}));
  EXPECT_EQ(items.contentHeight(), lastRowBottom(items));

  for (const int tab : {ItemsTree::pinnedTab, ItemsTree::tagsTab}) {
    SCOPED_TRACE(tab);
    switchAndSettle(tab);
    ItemLinesView& list = tab == ItemsTree::pinnedTab ? *tree->pinnedList() : *tree->tagsList();
    list.expandAll();
    // An empty list would give 0 on both sides and pass the next check without testing anything.
    EXPECT_GT(list.contentHeight(), 0);
    EXPECT_EQ(list.contentHeight(), lastRowBottom(list));
  }
}

// Row heights are kept per listing: a row that gains or loses its subtitle
// takes its new height with the next listing, in the view and in the sum.
TEST_F(ItemsTreeTest, EveryRowTakesTheHeightOfItsNewLookWithTheNextListing) {
  const std::int64_t work = openVault("Work");
  const std::int64_t loose = add(work, "Loose");
  const std::int64_t folder = add(work, "Folder");
  const std::int64_t inner = add(work, "Inner", folder);
  makeTree();
  ItemLinesView& items = *tree->itemsList();
  items.setAnimated(false);
  tree->onSelectItem({inner, work});  // opens the folder
  testing::processPendingEvents();
  // Finds the row anew at each call, because setInputs may replace the rows. The row must be built
  // and its folders open, or the height is not that of a visible row.
  const auto heightOf = [&](std::int64_t id) { return items.visualRect(items.builtRowOf({id, work})).height(); };
  const int plain = heightOf(loose);
  const int withPath = heightOf(inner);  // one vault: only rows inside a folder show their path
  // If both looks had the same height, the checks below could not tell an updated row from a stale
  // one.
  ASSERT_GT(withPath, plain);
  const auto expectHeights = [&](const std::vector<std::pair<std::int64_t, int>>& rows) {
    for (const auto& [id, height] : rows) EXPECT_EQ(heightOf(id), height) << id;
    EXPECT_EQ(items.contentHeight(), lastRowBottom(items));
  };
  expectHeights({{loose, plain}, {folder, plain}, {inner, withPath}});

  // Moved out of its folder, the row loses its path.
  vault(work).moveItem(inner, std::nullopt);
  // The move alone changes only the vault; the tree learns of it from this new listing.
  tree->setInputs(inputs());
  testing::processPendingEvents();
  expectHeights({{loose, plain}, {folder, plain}, {inner, plain}});

  // A second vault: every item row names its vault.
  openVault("Home");
  tree->setInputs(inputs());
  testing::processPendingEvents();
  expectHeights({{loose, withPath}, {folder, withPath}, {inner, withPath}});
}

TEST_F(ItemsTreeTest, ScrollingToAVaultSelectsItsRootAndBringsItToTheTop) {
  const std::int64_t work = openVault("Work");
  const std::int64_t home = openVault("Home");
  fill(work, 40, "Work item");
  fill(home, 40, "Home item");
  makeTree();
  ItemLinesView& list = *tree->itemsList();
  // The selection changes within the call, while the scrolling goes on until the returned task is
  // ready. That is why the two checks below need no wait and the offset does.
  auto task = tree->scrollToVault(home);
  EXPECT_EQ(selection.itemId(), 0);
  EXPECT_EQ(selection.vaultIdHash(), home);
  ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
  EXPECT_EQ(list.scrollOffset(), *list.rowContentTop(list.builtRowOf({0, home})));

  // The breadcrumb's entries lead there too.
  auto* breadcrumb = tree->findChild<ItemSectionsBreadcrumbBar*>("openVaultBreadcrumb");
  ASSERT_EQ(breadcrumb->entryButtons().size(), 2u);
  QTest::mouseClick(breadcrumb->entryButtons()[0], Qt::LeftButton);
  // Work was opened first, so its root is the first row and its top is 0.
  ASSERT_TRUE(waitUntil([&] { return list.scrollOffset() == 0; }));
  EXPECT_EQ(selection.vaultIdHash(), work);

  // Not open, or another tab: only the selection changes.
  switchAndSettle(ItemsTree::pinnedTab);
  const int before = list.scrollOffset();
  auto other = tree->scrollToVault(home);
  // With nothing to scroll on this tab the task is ready on return, so a caller waiting for it is
  // not held up.
  EXPECT_TRUE(other.isReady());
  EXPECT_EQ(selection.vaultIdHash(), home);
  EXPECT_EQ(list.scrollOffset(), before);
}

TEST_F(ItemsTreeTest, ComingBackToItemsSelectsAndShowsTheSelection) {
  const std::int64_t work = openVault("Work");
  const std::vector<std::int64_t> ids = fill(work, 40, "Item");
  const std::int64_t pinnedItem = add(work, "Zz pinned", std::nullopt, {{"pinned", true}});
  makeTree();
  ItemLinesView& list = *tree->itemsList();
  list.setAnimated(false);
  switchAndSettle(ItemsTree::pinnedTab);
  // A double click on the pinned row.
  const QModelIndex row = tree->pinnedList()->lineModel()->index(0, 0);
  tree->pinnedList()->tapRow(row);
  // The fixture's clock is moved by hand, so the two taps count as 100 ms apart, close enough for
  // a double click, without any real waiting.
  services.clock.advance(100);
  tree->pinnedList()->tapRow(row);
  EXPECT_EQ(tree->currentTab(), ItemsTree::itemsTab);
  ASSERT_TRUE(waitUntil([&] {
    const auto top = list.rowContentTop(list.builtRowOf({pinnedItem, work}));
    // The pinned item sits far down the list, so its top may lie beyond the maximum offset.
    // Requiring more than 0 proves that the list really moved.
    return top && list.scrollOffset() == std::min(*top, list.maxScrollOffset()) && list.scrollOffset() > 0;
  }));
  EXPECT_EQ(selection.itemId(), pinnedItem);
}

TEST_F(ItemsTreeTest, Screenshots) {
  const std::int64_t work = openVault("Travail — coffre de l'équipe comptable");
  const std::int64_t home = openVault("Maison");
  const std::int64_t banks = add(work, "Banques", std::nullopt, {{"iconName", "buildingColumns"}});
  const std::int64_t card =
      add(work, "Carte Visa professionnelle de la direction financière", banks, {{"iconName", "creditCard"}});
  add(work, "Messagerie", std::nullopt, {{"iconName", "envelope"}, {"pinned", true}, {"tags", json::array{"mail"}}});
  add(work, "Serveur de fichiers", std::nullopt, {{"tags", json::array{"infra", "mail"}}});
  addBin(work);
  add(home, "Wi-Fi du salon", std::nullopt, {{"iconName", "wifi"}, {"pinned", true}});
  add(home, "netflix");
  // Set before the tree is built, so that the first picture shows Banques open with the selected
  // card inside.
  selection.update(card, work);
  AppLocalizations::install(&window, "fr");
  makeTree();
  tree->itemsList()->setAnimated(false);
  testing::processPendingEvents();
  EXPECT_TRUE(testing::saveScreenshot(&window, "items_tree_fr"));
  switchAndSettle(ItemsTree::tagsTab);
  tree->tagsList()->setAnimated(false);
  tree->focusTagInByTagsTab("mail");
  ASSERT_TRUE(waitUntil([&] { return selection.vaultIdHash() == VaultItem::kTagVault; }));
  testing::processPendingEvents();
  EXPECT_TRUE(testing::saveScreenshot(&window, "items_tree_tags_fr"));
  window.resize(260, 480);
  switchAndSettle(ItemsTree::pinnedTab);
  EXPECT_TRUE(testing::saveScreenshot(&window, "items_tree_pinned_narrow_fr"));
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The loader and the tree together, as the main screen has them.
class ItemsTreeReloadTest : public testing::TreeFixture {
 protected:
  void TearDown() override {
    // The box holds the tree and points to the fixture's selection, so it too must go before the
    // base tears down.
    box.reset();
    TreeFixture::TearDown();
  }
  // The inputs carry the selection but no items: the box gets the listing by itself. The window
  // has no layout here, so the box is sized by hand.
  void makeBox() {
    ItemsListBox::Inputs inputs;
    inputs.selection = &selection;
    window.resize(380, 640);
    box = std::make_unique<ItemsListBox>(inputs, nullptr, &window);
    box->resize(window.size());
    window.show();
    box->show();
    testing::processPendingEvents();
  }
  // Asks the box for its tree at each call, so a test never holds a list from before a reload.
  ItemLinesView& list() const { return *qobject_cast<ItemsTree*>(box->tree())->itemsList(); }
  // False both for a collapsed row and for one not built yet. Item id 0 asks about the vault's
  // root.
  bool open(std::int64_t item, std::int64_t vault) const {
    const QModelIndex row = list().builtRowOf({item, vault});
    return row.isValid() && list().isExpanded(row);
  }

  QWidget window;
  std::unique_ptr<ItemsListBox> box;
};

TEST_F(ItemsTreeReloadTest, OpenRowsAndTheSelectionStayWhileVaultsOpenAndClose) {
  const std::int64_t work = openVault("Work");
  const std::int64_t a = add(work, "A");
  const std::int64_t b = add(work, "B", a);
  add(work, "C", b);
  const std::int64_t home = openVault("Home");
  const std::int64_t x = add(home, "X");
  const std::int64_t y = add(home, "Y", x);
  add(home, "Z", y);
  // Work is closed and read back from disk further down, so its items must be saved first.
  vault(work).save();
  selection.update(b, work);
  makeBox();
  // Nothing was expanded by hand yet: A is open because the selected B lies inside it.
  ASSERT_TRUE(open(a, work));
  list().expand(list().builtRowOf({x, home}));  // by hand
  ASSERT_TRUE(open(x, home));

  // Closing Work keeps Home's rows as they were.
  const auto workFolder = vault(work).path();
  // The path was taken beforehand, because the vault can no longer be asked for it once closed.
  controller().openVaultList().closeVault(work);
  testing::processPendingEvents();
  EXPECT_EQ(list().lineModel()->rowCount(), 1);
  EXPECT_TRUE(open(0, home));
  EXPECT_TRUE(open(x, home));
  EXPECT_FALSE(open(y, home));

  // Work comes back: its rows start afresh, open down to the selection again.
  auto reopened = std::make_unique<Vault>();
  reopened->open(workFolder, std::nullopt, "pw");
  // The list takes ownership of the vault. Its id is the same as before, so the old work, a and b
  // still find their rows.
  controller().openVaultList().openVault(std::move(reopened));
  testing::processPendingEvents();
  // Reopening puts Work at the end, after Home, though it was first to begin with.
  EXPECT_EQ(list().lineModel()->row(list().lineModel()->index(1, 0)).title, "Work");  // opening order
  EXPECT_TRUE(open(0, work));
  EXPECT_TRUE(open(a, work));
  EXPECT_TRUE(list().isRowSelected(list().builtRowOf({b, work})));
  EXPECT_TRUE(open(x, home));
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST_F(ItemsTreeTest, WithoutASelectionGivenTheTreeKeepsItsOwn) {
  const std::int64_t work = openVault("Work");
  const std::int64_t item = add(work, "Item");
  ItemsTreeInputs in = inputs();
  // Replaces the shared selection that inputs() filled in, so the tree has to fall back on one of
  // its own. The tree is built directly because makeTree would pass the shared one.
  in.selection = nullptr;
  tree = std::make_unique<ItemsTree>(in, &window);
  window.show();
  tree->itemsList()->tapRow(tree->itemsList()->builtRowOf({item, work}));
  EXPECT_TRUE(tree->itemsList()->isRowSelected(tree->itemsList()->builtRowOf({item, work})));
  // The same null selection comes in again; it must not make the tree start over with an empty one
  // and lose the tapped row.
  tree->setInputs(in);
  EXPECT_TRUE(tree->itemsList()->isRowSelected(tree->itemsList()->builtRowOf({item, work})));
}

}  // namespace
}  // namespace ostrel
