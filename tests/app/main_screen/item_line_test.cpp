/*
 * Fills small vaults, shows them in an ItemLinesView and checks the order, opening, selection,
 * taps, menus, texts and painting of the rows. A test adds its items first and then hands a
 * listing to makeView(); what is added later shows only through a new listing. Actions come back
 * as strings in events, and the select action feeds the shared selection, from which the view
 * marks and opens rows. Time comes from a manual clock, so the double-tap limit is tested to the
 * millisecond. The guide line cases need no view and check plain numbers.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/main_screen/item_line_model.h"
#include "app/main_screen/item_line_widget.h"
#include "app/main_screen/item_lines_view.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/app/main_screen/tree_fixture.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"

namespace ostrel {
namespace {

using Line = std::pair<QPointF, QPointF>;

class ItemLineTest : public testing::TreeFixture {
 protected:
  void SetUp() override {
    TreeFixture::SetUp();
    // makeView() copies this size to the view, so a test that wants another size has to resize the
    // window before calling it.
    window.resize(420, 700);
  }
  void TearDown() override {
    // The view works on the selection, the vault list and the clock of the base fixture, so it
    // must be gone before the base takes those down.
    view.reset();
    TreeFixture::TearDown();
  }

  // May be called several times in one test: each call replaces the view, and with it the open
  // state of all rows, while events, selection and clock carry on. Tests that compare events after
  // a second call clear them first.
  ItemLinesView& makeView(ItemLineWidgetType type, std::shared_ptr<const ItemListing> listing) {
    ItemLinesView::Actions actions;
    actions.select = [this](const VaultItem& item) {
      events.push_back("select " + std::to_string(item.itemId.value_or(0)));
      // Stands in for the application's part. Without it a tapped row would never become the
      // selected one, and the rules for taps on a selected row could not be reached.
      selection.update(item.itemId.value_or(0), item.vaultIdHash);
    };
    actions.open = [this](const VaultItem& item) { events.push_back("open " + std::to_string(*item.itemId)); };
    actions.searchResultChosen = [this] { events.push_back("search chosen"); };
    actions.menu = [this](ItemLinesView::MenuKind kind, const VaultItem&, const QPoint&) {
      events.push_back("menu " + std::to_string(static_cast<int>(kind)));
    };
    view = std::make_unique<ItemLinesView>(type, selection, controller().openVaultList(), services.clock,
                                           std::move(actions), &window);
    // The window has no layout, so the view gets its size by hand; clicks need rows that really
    // lie inside it.
    view->resize(window.size());
    view->setListing(std::move(listing));
    window.show();
    view->show();
    testing::processPendingEvents();
    return *view;
  }

  // The built row with that title, depth first through the open rows.
  QModelIndex rowTitled(const std::string& title, const QModelIndex& parent = {}) const {
    ItemLineModel* model = view->lineModel();
    for (int i = 0; i < model->rowCount(parent); ++i) {
      const QModelIndex child = model->index(i, 0, parent);
      if (model->row(child).title == title) return child;
      // A row below a closed one is not found, and the result is then an invalid index. Where
      // titles are equal, the first one in tree order is returned.
      if (view->isExpanded(child))
        if (QModelIndex found = rowTitled(title, child); found.isValid()) return found;
    }
    return {};
  }
  // Reads the model rather than the view, so it also lists the children of a closed row.
  std::vector<std::string> childTitles(const QModelIndex& parent) const {
    std::vector<std::string> titles;
    for (int i = 0; i < view->lineModel()->rowCount(parent); ++i)
      titles.push_back(view->lineModel()->row(view->lineModel()->index(i, 0, parent)).title);
    return titles;
  }
  void click(const QModelIndex& index) {
    // visualRect() is in viewport coordinates, so the click has to go to the viewport and not to
    // the view, whose frame would shift it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  }
  QString subtitle(const std::string& title) { return view->rowDelegate()->subtitleOf(rowTitled(title)); }

  QWidget window;
  std::unique_ptr<ItemLinesView> view;
  std::vector<std::string> events;
};

TEST_F(ItemLineTest, ChildRowsComeByLowerCasedTitleUnderItemsAndInListOrderUnderVaultRoots) {
  const std::int64_t work = openVault("Work");
  const std::int64_t home = openVault("Home");
  const std::int64_t folder = add(work, "folder");
  // Alpha is added before alpha on purpose: both have the same lower-cased title, so only a stable
  // sort keeps them in this order.
  for (const char* title : {"beta", "Alpha", "gamma", "Émile", "alpha"}) add(work, title, folder);
  add(work, "zeta");
  addBin(work);
  add(work, "Archive");
  add(home, "Only");
  makeView(ItemLineWidgetType::forTree, items());

  const QModelIndex workRoot = view->lineModel()->index(0, 0);
  EXPECT_EQ(childTitles({}), (std::vector<std::string>{"Work", "Home"}));  // opening order
  // The root takes its rows as the listing gives them. Sorting them here by title would put Bin
  // second, before folder, instead of last.
  EXPECT_EQ(childTitles(workRoot), (std::vector<std::string>{"Archive", "folder", "zeta", "Bin"}));
  // Stable among equal lower-cased titles; code-unit order puts "é" after "g".
  EXPECT_EQ(childTitles(rowTitled("folder")), (std::vector<std::string>{"Alpha", "alpha", "beta", "gamma", "Émile"}));
}

TEST_F(ItemLineTest, RowsFirstShownOpenVaultRootsAndTheRowsAboveTheSelectionOnly) {
  const std::int64_t work = openVault("Work");
  const std::int64_t a = add(work, "A");
  const std::int64_t b = add(work, "B", a);
  add(work, "C", b);
  const std::int64_t other = add(work, "Other");
  add(work, "Inside other", other);
  // Selected before the view exists, so this tests what the first showing opens, not what a later
  // change of selection opens.
  selection.update(b, work);
  makeView(ItemLineWidgetType::forTree, items());

  EXPECT_TRUE(view->isExpanded(rowTitled("Work")));
  EXPECT_TRUE(view->isExpanded(rowTitled("A")));
  EXPECT_TRUE(view->isRowSelected(rowTitled("B")));
  // B has a child and could be opened, so closed here is a choice: only the rows above the
  // selection open.
  EXPECT_FALSE(view->isExpanded(rowTitled("B")));  // the selection itself stays closed
  EXPECT_FALSE(view->isExpanded(rowTitled("Other")));
}

TEST_F(ItemLineTest, SelectingDeepInAClosedSubtreeOpensEveryRowOnThePath) {
  const std::int64_t work = openVault("Work");
  const std::int64_t a = add(work, "A");
  const std::int64_t b = add(work, "B", a);
  const std::int64_t c = add(work, "C", b);
  add(work, "D", c);
  makeView(ItemLineWidgetType::forTree, items());
  ASSERT_FALSE(view->isExpanded(rowTitled("A")));

  selection.update(c, work);
  // No events are run after the update, so the view must have opened the path, outermost row
  // first, by the time update() returns. C has no built row until A and B are open.
  EXPECT_TRUE(view->isExpanded(rowTitled("A")));
  EXPECT_TRUE(view->isExpanded(rowTitled("B")));
  const QModelIndex row = rowTitled("C");
  ASSERT_TRUE(row.isValid());
  EXPECT_TRUE(view->isRowBuilt(row));
  EXPECT_TRUE(view->isRowSelected(row));
  EXPECT_EQ(view->builtRowOf({c, work}), row);

  // Clearing the selection leaves the rows as they are.
  selection.update(0, 0);
  // An update to 0 does not move the mark: C keeps it until another item is selected.
  EXPECT_TRUE(view->isRowSelected(row));
  selection.update(a, work);
  EXPECT_FALSE(view->isRowSelected(row));
  EXPECT_TRUE(view->isRowSelected(rowTitled("A")));
}

// The rows' tap rules, one click after another 100 ms apart unless said.
TEST_F(ItemLineTest, ClicksSelectToggleAndOpenByTheRowsRules) {
  const std::int64_t work = openVault("Work");
  const std::int64_t folder = add(work, "Folder");
  const std::int64_t leaf = add(work, "Leaf", folder);
  makeView(ItemLineWidgetType::forTree, items());
  // Looked up again for each use, because a model index is not meant to be kept while rows are
  // opened, closed or replaced.
  const auto folderRow = [&] { return rowTitled("Folder"); };

  // A closed row with children: selected and opened by one click.
  click(folderRow());
  // The toggle comes with the same click that selects. The row was closed and has a child, so it
  // may open although it was not selected before.
  EXPECT_TRUE(view->isExpanded(folderRow()));
  EXPECT_EQ(events, (std::vector<std::string>{"select " + std::to_string(folder)}));

  // An open row that is not selected is only selected.
  selection.update(leaf, work);
  // Moves past the 500 ms limit, so the next click cannot count as the second of a pair with the
  // first one.
  services.clock.advance(1000);
  events.clear();
  click(folderRow());
  EXPECT_TRUE(view->isExpanded(folderRow()));
  EXPECT_EQ(events, (std::vector<std::string>{"select " + std::to_string(folder)}));

  // The selected, open row closes; within 500 ms of the last click it also opens the item.
  services.clock.advance(499);
  events.clear();
  // The last click was 499 ms ago and 499 < 500, so this is a second tap. Toggling does not depend
  // on that and closes the row as well; no select is logged because the row is already selected.
  click(folderRow());
  EXPECT_FALSE(view->isExpanded(folderRow()));
  EXPECT_EQ(events, (std::vector<std::string>{"open " + std::to_string(folder)}));

  // That second click left no tap time: the next one is a first tap again.
  services.clock.advance(100);
  events.clear();
  // Only 100 ms after the last click, yet nothing opens: a pair uses up its time, so three quick
  // clicks open the item once and not twice.
  click(folderRow());
  EXPECT_TRUE(events.empty());  // already selected, nothing opens
  services.clock.advance(500);  // 500 whole ms is not "fewer than 500"
  click(folderRow());
  EXPECT_TRUE(events.empty());
}

TEST_F(ItemLineTest, SecondTapOpensOnlyOpenableRows) {
  const std::int64_t work = openVault("Work");
  // Both tagged and pinned, so that this one item turns up in the tree, under the tag and in the
  // pinned list.
  const std::int64_t item = add(work, "Item", std::nullopt, {{"tags", json::array{"red"}}, {"pinned", true}});
  struct Case {
    ItemLineWidgetType type;
    std::string row;
    bool opens;
  };
  const std::vector<Case> cases = {
      {ItemLineWidgetType::forTree, "Item", true},
      {ItemLineWidgetType::forTree, "Work", false},
      {ItemLineWidgetType::forTagList, "red", false},
      {ItemLineWidgetType::forPinnedList, "Item", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // Starts each case with no selection, so that the first tap selects the row and the second
    // finds it selected.
    selection.update(0, 0);
    events.clear();
    makeView(c.type, c.type == ItemLineWidgetType::forTagList      ? tags()
                     : c.type == ItemLineWidgetType::forPinnedList ? pinned()
                                                                   : items());
    const QModelIndex row = rowTitled(c.row);
    ASSERT_TRUE(row.isValid());
    view->tapRow(row);
    services.clock.advance(200);
    // 200 ms after the first tap and so within the limit. The row is looked up anew, since the
    // first tap may have opened or closed it.
    view->tapRow(rowTitled(c.row));
    // The whole log is searched, because the first tap may also leave a select in it.
    const bool opened = std::find(events.begin(), events.end(), "open " + std::to_string(item)) != events.end();
    EXPECT_EQ(opened, c.opens);
    // The clock runs on through all cases; this keeps the first tap of the next case well clear of
    // the last one here.
    services.clock.advance(1000);
  }
}

TEST_F(ItemLineTest, SearchResultsNoteTheSearchFirstAndTheDialogContextSelectsOnClickAndOpensOnDoubleClick) {
  const std::int64_t work = openVault("Work");
  const std::int64_t item = add(work, "Needle");
  makeView(ItemLineWidgetType::forTreeInSearchMode, items("needle"));
  view->tapRow(rowTitled("Needle"));
  // The order is part of the rule: the search is noted before the selection changes, so its
  // receiver runs while the old selection still stands.
  EXPECT_EQ(events, (std::vector<std::string>{"search chosen", "select " + std::to_string(item)}));

  events.clear();
  selection.update(0, 0);
  makeView(ItemLineWidgetType::forSelectDialog, items());
  const QPoint at = view->visualRect(rowTitled("Needle")).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(events, (std::vector<std::string>{"select " + std::to_string(item)}));
  events.clear();
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  // The click before has already selected the row, so no further select is logged. The clock has
  // not moved since, and still exactly one open is expected, not one for the double click and
  // another for two quick taps.
  EXPECT_EQ(events, (std::vector<std::string>{"open " + std::to_string(item)}));
}

TEST_F(ItemLineTest, MenusByContextAndNoneOnTheBinOrInTheDialog) {
  const std::int64_t work = openVault("Work");
  add(work, "Item", std::nullopt, {{"tags", json::array{"red"}}, {"pinned", true}});
  addBin(work);
  using Kind = ItemLinesView::MenuKind;
  struct Case {
    ItemLineWidgetType type;
    std::string row;
    // Empty means that the row has no menu at all.
    std::optional<Kind> menu;
  };
  const std::vector<Case> cases = {
      {ItemLineWidgetType::forTree, "Work", Kind::vault},
      {ItemLineWidgetType::forTree, "Item", Kind::item},
      {ItemLineWidgetType::forTree, "Bin", std::nullopt},
      {ItemLineWidgetType::forTreeInSearchMode, "Item", Kind::item},
      {ItemLineWidgetType::forPinnedList, "Item", Kind::itemWithShowInItems},
      {ItemLineWidgetType::forTagList, "red", Kind::tag},
      {ItemLineWidgetType::forSelectDialog, "Item", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row + " " + std::to_string(static_cast<int>(c.type)));
    const auto listing = c.type == ItemLineWidgetType::forTagList            ? tags()
                         : c.type == ItemLineWidgetType::forPinnedList       ? pinned()
                         : c.type == ItemLineWidgetType::forTreeInSearchMode ? items("item")
                                                                             : items();
    makeView(c.type, listing);
    const QModelIndex row = rowTitled(c.row);
    ASSERT_TRUE(row.isValid());
    // Checked twice: as the answer of menuKind() and, below, as the menu the secondary tap really
    // asks for.
    EXPECT_EQ(view->menuKind(row), c.menu);
    events.clear();
    view->secondaryTapRow(row, {});
    if (c.menu) {
      ASSERT_FALSE(events.empty());
      // Only the last entry is compared, which leaves room for a select logged before the menu. A
      // row without a menu must log nothing, not even a select.
      EXPECT_EQ(events.back(), "menu " + std::to_string(static_cast<int>(*c.menu)));
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST_F(ItemLineTest, RowsThatStayKeepTheirStateAcrossNewListingsAndNewRowsStartAsFirstShown) {
  const std::int64_t work = openVault("Work");
  const std::int64_t a = add(work, "A");
  add(work, "A child", a);
  const std::int64_t b = add(work, "B");
  const std::int64_t bChild = add(work, "B child", b);
  add(work, "B grandchild", bChild);
  makeView(ItemLineWidgetType::forTree, items());
  view->expand(rowTitled("A"));
  view->expand(rowTitled("B"));
  view->expand(rowTitled("B child"));
  // Closing a row drops the open state of everything below it: A, B and B child are all open now
  // and come back closed.
  view->collapse(rowTitled("Work"));
  view->expand(rowTitled("Work"));  // its child rows start afresh
  ASSERT_FALSE(view->isExpanded(rowTitled("A")));
  view->expand(rowTitled("A"));

  const std::int64_t c = add(work, "C");
  add(work, "C child", c);
  // A was opened again after the root and stays open; B was not and stays closed. The new listing
  // must carry over the state the rows have now, not one they had earlier.
  view->setListing(items());
  EXPECT_TRUE(view->isExpanded(rowTitled("Work")));
  EXPECT_TRUE(view->isExpanded(rowTitled("A")));
  EXPECT_FALSE(view->isExpanded(rowTitled("B")));
  EXPECT_FALSE(view->isExpanded(rowTitled("C")));  // new, and the selection is elsewhere

  // A collapsed vault root stays collapsed; a search view starts afresh.
  view->collapse(rowTitled("Work"));
  view->setListing(items());
  EXPECT_FALSE(view->isExpanded(rowTitled("Work")));
  // A change of type makes the next listing count as a first showing. The root, collapsed just
  // before, is therefore open again after the way through search and back.
  view->setListing(items("child"), ItemLineWidgetType::forTreeInSearchMode);
  view->setListing(items(), ItemLineWidgetType::forTree);
  EXPECT_TRUE(view->isExpanded(rowTitled("Work")));
  EXPECT_FALSE(view->isExpanded(rowTitled("A")));
}

TEST_F(ItemLineTest, SelectingATagOpensItsRow) {
  const std::int64_t work = openVault("Work");
  add(work, "Item", std::nullopt, {{"tags", json::array{"red", "blue"}}});
  makeView(ItemLineWidgetType::forTagList, tags());
  EXPECT_EQ(childTitles({}), (std::vector<std::string>{"blue", "red"}));
  const QModelIndex red = rowTitled("red");
  ASSERT_FALSE(view->isExpanded(red));
  // A tag is selected in the same way as an item: the id of its row, paired with kTagVault in
  // place of a vault's id.
  selection.update(view->lineModel()->row(red).itemId(), VaultItem::kTagVault);
  // A selected tag opens its own row, unlike a selected item, which opens only the rows above it.
  EXPECT_TRUE(view->isExpanded(red));
  EXPECT_TRUE(view->isRowSelected(red));
  EXPECT_FALSE(view->isExpanded(rowTitled("blue")));
}

TEST_F(ItemLineTest, SubtitleNamesTheAncestorsAndTheVaultWhenSeveralAreOpen) {
  const std::int64_t work = openVault("Work");
  const std::int64_t top = add(work, "Top");
  const std::int64_t middle = add(work, "Middle", top);
  add(work, "Deep", middle);
  add(work, "Alone", std::nullopt, {{"tags", json::array{"red"}}});
  // Opens Top on first showing, so that the row of Middle can be found; Deep needs Middle opened
  // by hand further down.
  selection.update(middle, work);
  makeView(ItemLineWidgetType::forTree, items());
  EXPECT_EQ(subtitle("Work"), "");
  EXPECT_EQ(subtitle("Top"), "");
  EXPECT_EQ(subtitle("Middle"), "Top");
  view->expand(rowTitled("Middle"));
  EXPECT_EQ(subtitle("Deep"), "Top / Middle");

  // With a second vault open the same titles could occur in both, and each path now starts with
  // the vault's name. Vault roots still show none.
  openVault("Home");
  makeView(ItemLineWidgetType::forTree, items());
  EXPECT_EQ(subtitle("Work"), "");
  EXPECT_EQ(subtitle("Top"), "Work");
  EXPECT_EQ(subtitle("Middle"), "Work / Top");
  makeView(ItemLineWidgetType::forTagList, tags());
  EXPECT_EQ(subtitle("red"), "");
  view->expand(rowTitled("red"));
  // The path follows the vault and not the list shown: the row stands below red, but red is not
  // part of its subtitle.
  EXPECT_EQ(subtitle("Alone"), "Work");
}

// Pixels of the icon box: a known icon or initials paint it, an unknown name leaves it empty.
TEST_F(ItemLineTest, IconBoxShowsTheCatalogueIconOrInitialsAndStaysEmptyForUnknownNames) {
  const std::int64_t work = openVault("Work");
  add(work, "Known", std::nullopt, {{"iconName", "house"}});
  add(work, "Unknown", std::nullopt, {{"iconName", "no-such-icon"}});
  add(work, "Plain");
  addBin(work);
  makeView(ItemLineWidgetType::forTree, items());
  // Paints one row into a white image of its own and counts the pixels in the icon box that are no
  // longer white. Painting through the delegate avoids depending on what else is on the screen.
  const auto inkInIconBox = [&](const std::string& title) {
    const QModelIndex index = rowTitled(title);
    const QRect rect = view->visualRect(index);
    QImage image(rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    // The image holds this row alone, so the row is moved to the origin. The icon box below must
    // be computed from this same rectangle, or the count would look in the wrong place.
    option.rect = QRect(QPoint(0, 0), rect.size());
    option.widget = view.get();
    view->rowDelegate()->paint(&painter, option, index);
    // Painting has to be finished before the pixels are read.
    painter.end();
    const QRect box = view->rowDelegate()->geometry(option.rect, index).icon.toRect();
    int inked = 0;
    // bottom() and right() of a QRect are its last pixels, top + height - 1 and left + width - 1,
    // hence the inclusive comparisons.
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) inked += image.pixelColor(x, y) != QColor(Qt::white) ? 1 : 0;
    return inked;
  };
  // A low bound instead of an exact count, because fonts and edge smoothing differ between
  // machines.
  EXPECT_GT(inkInIconBox("Known"), 10);
  EXPECT_GT(inkInIconBox("Plain"), 10);
  EXPECT_GT(inkInIconBox("Bin"), 10);  // the Bin's own icon
  // An unknown name does not fall back to initials; those are for items without an icon name, such
  // as Plain.
  EXPECT_EQ(inkInIconBox("Unknown"), 0);
  EXPECT_TRUE(view->rowDelegate()->geometry(view->visualRect(rowTitled("Work")), rowTitled("Work")).icon.isEmpty());
}

TEST_F(ItemLineTest, BinAndItemsInTheBinAreDimmedAndVaultRootsCountTheirItems) {
  const std::int64_t work = openVault("Work");
  addBin(work);
  // The parent id of the Bin is what puts this item into it.
  add(work, "Gone", doc::kBinItemId);
  add(work, "Here");
  const std::int64_t folder = add(work, "Folder");
  add(work, "Inside", folder);
  makeView(ItemLineWidgetType::forTree, items());
  // The Bin starts closed, and rowTitled() finds Gone only below an open row.
  view->expand(rowTitled("Bin"));
  ASSERT_TRUE(rowTitled("Gone").isValid());
  ItemLineWidget& rows = *view->rowDelegate();
  const auto& model = *view->lineModel();
  // Alpha goes through QColor's integer storage, so it is compared with a tolerance and not for
  // equality.
  EXPECT_NEAR(rows.titleColor(model.row(rowTitled("Bin"))).alphaF(), 0.45, 0.01);
  EXPECT_NEAR(rows.titleColor(model.row(rowTitled("Gone"))).alphaF(), 0.35, 0.01);
  EXPECT_EQ(rows.titleColor(model.row(rowTitled("Here"))).alpha(), 255);
  EXPECT_EQ(rows.titleFont(model.row(rowTitled("Bin"))).weight(), QFont::Medium);
  // The items kept: not the folder, the Bin or what lies in it (it said 5).
  EXPECT_EQ(rows.countBadgeText(rowTitled("Work")), "2");
  EXPECT_FALSE(rows.geometry(view->visualRect(rowTitled("Work")), rowTitled("Work")).badge.isEmpty());
}

// The Bin is a system folder: the tree names it, and the paths through it, in
// the window's language, while the vault keeps the stored title other devices
// and files rely on.
TEST_F(ItemLineTest, TheBinIsNamedInTheWindowsLanguageAndKeepsItsStoredTitle) {
  const std::int64_t work = openVault("Work");
  addBin(work);
  add(work, "Gone", doc::kBinItemId);
  // Installed on the window before the view is made; the view, a child of the window, must pick
  // the language up from there.
  AppLocalizations::install(&window, "fr");
  makeView(ItemLineWidgetType::forTree, items());
  // The row is still found by its stored title under French: the translation applies to what is
  // displayed, not to the title in the model's row.
  const QModelIndex bin = rowTitled(std::string(doc::kBinTitle));
  ASSERT_TRUE(bin.isValid());
  EXPECT_EQ(bin.data(Qt::DisplayRole).toString(), "Corbeille");
  EXPECT_EQ(bin.data(Qt::AccessibleTextRole).toString(), "Corbeille");
  view->expand(bin);
  EXPECT_EQ(subtitle("Gone"), "Corbeille");
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "item_lines_bin_fr"));

  AppLocalizations::install(&window, "en");
  QEvent change(QEvent::LanguageChange);
  // sendEvent() returns only after the view has handled the event, so the new names can be checked
  // at once. The index taken before is used again, so a change of language must keep the rows and
  // not reset the model.
  QCoreApplication::sendEvent(view.get(), &change);
  EXPECT_EQ(bin.data(Qt::DisplayRole).toString(), "Bin");
  EXPECT_EQ(subtitle("Gone"), "Bin");

  const ItemWrapper stored = vault(work).getItemWrapper(doc::kBinItemId).value();
  EXPECT_EQ(stored.title(), doc::kBinTitle) << "the stored title is data";
}

struct GuideCase {
  const char* name;
  int level;
  // Entry i belongs to level i + 1 and is true where the row on that level has a later sibling, so
  // that its line must run on through this row.
  std::vector<bool> flags;
  bool expandedWithChildren;
  // Compared as a list, so the order counts: the columns from left to right, each vertical before
  // its branch, and last the line down to the children.
  std::vector<Line> lines;
};

class TreeGuideLines : public ::testing::TestWithParam<GuideCase> {};

TEST_P(TreeGuideLines, FollowTheLevelTheFlagsAndTheOpenChildren) {
  const GuideCase& c = GetParam();
  EXPECT_EQ(ItemLineWidget::guideLines(48, c.level, c.flags, c.expandedWithChildren), c.lines);
}

// Rows are 48 high, with the middle at 24. The column of level n lies at x = 9 + 14 * (n - 1): 9,
// 23, 37. A last child's vertical stops at 24, otherwise it runs to 48, and a 5 px branch leads to
// the row. Open children add a piece from 33 to 48 one column further, at 51 for level 3. A level
// without a flag is drawn as if a sibling followed: level 2 with one flag gets the full line at
// 23.
INSTANTIATE_TEST_SUITE_P(
    Rows, TreeGuideLines,
    ::testing::Values(GuideCase{"TopRowClosed", 0, {}, false, {}},
                      GuideCase{"TopRowOpen", 0, {}, true, {{{9, 33}, {9, 48}}}},
                      GuideCase{"LastChild", 1, {false}, false, {{{9, 0}, {9, 24}}, {{9, 24}, {14, 24}}}},
                      GuideCase{"ChildWithLaterSibling", 1, {true}, false, {{{9, 0}, {9, 48}}, {{9, 24}, {14, 24}}}},
                      // The middle ancestor has no later sibling: no line in its column.
                      GuideCase{"DeepUnderALastAncestor",
                                3,
                                {true, false, true},
                                true,
                                {{{9, 0}, {9, 48}}, {{37, 0}, {37, 48}}, {{37, 24}, {42, 24}}, {{51, 33}, {51, 48}}}},
                      GuideCase{
                          "FlagsShorterThanLevel", 2, {false}, false, {{{23, 0}, {23, 48}}, {{23, 24}, {28, 24}}}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST_F(ItemLineTest, Screenshot) {
  const std::int64_t work = openVault("Work and a vault with a rather long name");
  const std::int64_t home = openVault("Home");
  const std::int64_t bank = add(work, "Banks", std::nullopt, {{"iconName", "buildingColumns"}});
  add(work, "Crédit Agricole — compte joint de la famille et des enfants", bank);
  const std::int64_t cards = add(work, "Cards", bank);
  const std::int64_t visa = add(work, "Visa", cards, {{"iconName", "creditCard"}, {"iconColor", "ffd32f2f"}});
  add(work, "Mail", std::nullopt, {{"iconName", "envelope"}});
  addBin(work);
  add(work, "Old router", doc::kBinItemId);
  add(home, "Wi-Fi", std::nullopt, {{"iconName", "wifi"}});
  add(home, "netflix");
  // Opens Banks and Cards on the way to Visa, so the picture shows guide lines on several levels.
  // The Bin is not on that path and is opened by hand below.
  selection.update(visa, work);
  // The narrow width, together with the long vault and item titles above, shows how the rows deal
  // with text that does not fit.
  window.resize(360, 640);
  makeView(ItemLineWidgetType::forTree, items());
  view->setAnimated(false);  // the picture shows the rows opened, not half-way
  view->expand(rowTitled("Bin"));
  testing::processPendingEvents();
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "item_lines_tree"));
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST_F(ItemLineTest, TheSameListingAgainChangesNothing) {
  const std::int64_t work = openVault("Work");
  const std::int64_t a = add(work, "A");
  add(work, "A child", a);
  const auto listing = items();
  makeView(ItemLineWidgetType::forTree, listing);
  view->expand(rowTitled("A"));
  int resets = 0;
  // Connected after the first listing is in place, so only resets caused by the repeated calls are
  // counted.
  QObject::connect(view->lineModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  view->setListing(listing);
  // Naming the type the view already has must count as no change either; only a different type
  // starts the rows afresh.
  view->setListing(listing, ItemLineWidgetType::forTree);
  EXPECT_EQ(resets, 0);
  EXPECT_TRUE(view->isExpanded(rowTitled("A")));
}

}  // namespace
}  // namespace ostrel
