/*
 * Checks how ItemsListBox loads the items, pinned and tags lists and hands them to a tree. A load
 * does no building when it is requested; it runs in steps from the event loop, so the tests change
 * something, look at the box, call processPendingEvents() and look again. Builders passed in as
 * ListBuilders record when they run or supply made-up listings, and RecordingTree keeps each set
 * of inputs the box delivers. The generation number tells the loads apart, which lets the tests
 * prove that late results are dropped.
 */
#include "app/main_screen/items_list_box.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QShowEvent>
#include <QTimer>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/l10n/app_localizations.h"
#include "app/main_screen/items_tree.h"
#include "core/vault/vault.h"
#include "tests/support/open_vaults_fixture.h"
#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;

// Stands in for the items tree: keeps what the box hands it.
class RecordingTree : public ItemsTreeWidget {
 public:
  // The object name is what shown() reports once the box displays this tree. The inputs given at
  // construction also go through setInputs, so they are the first entry in seen.
  RecordingTree(const ItemsTreeInputs& inputs, QWidget* parent) : ItemsTreeWidget(parent) {
    setObjectName("recordingTree");
    RecordingTree::setInputs(inputs);
  }
  void setInputs(const ItemsTreeInputs& inputs) override {
    // last serves checks of the final state; seen keeps the whole sequence, so that a wrong
    // listing shown only for a moment is still noticed.
    last = inputs;
    seen.push_back(inputs);
  }
  ItemsTreeInputs last;
  std::vector<ItemsTreeInputs> seen;
  std::function<void()> onShown;

 protected:
  void showEvent(QShowEvent* event) override {
    if (onShown) onShown();
    ItemsTreeWidget::showEvent(event);
  }
};

// A null listing and an empty one both give an empty vector, so a test that must tell them apart
// has to compare the pointers instead.
std::vector<std::string> topTitles(const std::shared_ptr<const ItemListing>& listing) {
  std::vector<std::string> out;
  if (listing == nullptr) return out;
  for (std::size_t i = 0; i < listing->size(); ++i) out.push_back((*listing)[i].title);
  return out;
}

ItemListing listingOf(const std::string& title) {
  ItemListing listing;
  ItemRow row;
  row.title = title;
  // add() stores the row, and putting its result into top is what makes it a top-level row that
  // topTitles can see.
  listing.top.push_back(listing.add(std::move(row)));
  return listing;
}

class ItemsListBoxTest : public testing::OpenVaultsFixture {
 protected:
  // The window is shown first because a child's show event arrives only when its parents are
  // visible, and the test of build order relies on the tree's show event.
  void SetUp() override {
    OpenVaultsFixture::SetUp();
    window.resize(400, 500);
    window.show();
  }
  void TearDown() override {
    // The box follows the open vault list, so it is destroyed before the base fixture is taken
    // down.
    box.reset();
    OpenVaultsFixture::TearDown();
  }

  // The items are in place before the vault opens, as when it is read.
  Vault& open(const std::string& name, std::vector<std::string> titles) {
    auto created = std::make_unique<Vault>();
    created->create(std::filesystem::path(dir.path().toStdString()) / "Vaults" / (name + ".ostrel"), "pw");
    for (const std::string& title : titles) created->insertItemIntoTree({{"title", title}}, std::nullopt);
    // The vault list takes ownership below. The returned reference is good only while that vault
    // stays open.
    Vault* raw = created.get();
    services->controller().openVaultList().openVault(std::move(created));
    return *raw;
  }

  // A builder that a test leaves empty is filled in by the box: the failing-builder test sets only
  // tags and still gets Work and Home as items. Called again, this replaces the box, and the old
  // one goes with its tree.
  void makeBox(ItemsListBox::Inputs inputs = {}, ItemsListBox::ListBuilders lists = {}) {
    box = std::make_unique<ItemsListBox>(
        std::move(inputs),
        [this](const ItemsTreeInputs& treeInputs, QWidget* parent) {
          ++treesBuilt;
          tree = new RecordingTree(treeInputs, parent);
          if (onTreeBuilt) onTreeBuilt(*tree);
          return tree;
        },
        &window, std::move(lists));
    box->show();
  }
  // The displayed widget's object name serves as the box's state: itemsListEmpty,
  // itemsListLoading, or the name of the tree.
  QString shown() const { return box->itemList()->objectName(); }

  QWidget window;
  std::unique_ptr<ItemsListBox> box;
  // The latest tree built. Its Qt parent owns it, so the pointer is good only as long as the box
  // that asked for it.
  RecordingTree* tree = nullptr;
  int treesBuilt = 0;
  std::function<void(RecordingTree&)> onTreeBuilt;
};

TEST_F(ItemsListBoxTest, NothingIsShownWhileNoVaultIsOpen) {
  makeBox();
  EXPECT_EQ(shown(), "itemsListEmpty");
  processPendingEvents();
  // Asked again after the loop has run, to show that no load was waiting to replace the empty
  // view.
  EXPECT_EQ(shown(), "itemsListEmpty");
  EXPECT_EQ(treesBuilt, 0);
}

TEST_F(ItemsListBoxTest, ShowsLoadingUntilAllThreeListsOfTheFirstLoadArrive) {
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    // Installed before the box exists, so the loading text is created in the language under test.
    AppLocalizations::install(&window, language);
    open(std::string("Personal-") + language, {"mail"});
    std::vector<QString> shownWhileBuilding;
    ItemsListBox::ListBuilders lists;
    // The builders note what is on screen at the moment they run, which can't be observed from
    // outside while processPendingEvents() works through the whole load.
    lists.pinned = [&] {
      shownWhileBuilding.push_back(shown());
      return services->controller().listPinnedItems();
    };
    lists.tags = [&] {
      shownWhileBuilding.push_back(shown());
      return services->controller().listItemsByTags();
    };
    makeBox({}, lists);
    // No event has been processed yet, so this also shows that creating the box builds nothing by
    // itself.
    EXPECT_EQ(shown(), "itemsListLoading");
    EXPECT_EQ(box->findChild<QLabel*>("itemsListLoading")->text(),
              QString(language) == "fr" ? "Chargement..." : "Loading...");
    processPendingEvents();
    // The items list was in before the pinned list, and the pinned before the tags: still loading.
    EXPECT_EQ(shownWhileBuilding, (std::vector<QString>{"itemsListLoading", "itemsListLoading"}));
    EXPECT_EQ(shown(), "recordingTree");
    // Each pass must see a first load, so both the box and the open vaults go before the next
    // language.
    box.reset();
    services->controller().openVaultList().closeVaults();
  }
}

TEST_F(ItemsListBoxTest, EachListIsBuiltOnATurnOfItsOwnSoTheWindowPaintsBetween) {
  open("Work", {"mail"});
  // What the window queues while a list builds (a repaint, a key) and the
  // timers that fall due meanwhile (an animation's frame) run before the
  // next list's build starts.
  std::vector<std::string> order;
  // Queues work in two ways, since Qt handles them apart: a zero singleShot is delivered like a
  // posted event, while a started QTimer needs the event loop to look at its timers. A box that
  // only let posted events through would miss the frame entries.
  const auto queueEvent = [&](const std::string& name) {
    QTimer::singleShot(0, &window, [&order, name] { order.push_back(name); });
    auto* frame = new QTimer(&window);
    frame->setSingleShot(true);
    frame->setTimerType(Qt::PreciseTimer);
    QObject::connect(frame, &QTimer::timeout, &window, [&order, name, frame] {
      order.push_back("frame " + name);
      // The timer is still emitting its signal here, so it can't be deleted directly.
      frame->deleteLater();
    });
    frame->start(0);
  };
  ItemsListBox::ListBuilders lists;
  lists.items = [&](const ListItemsOptions& options) {
    order.push_back("items");
    queueEvent("after items");
    return services->controller().listItems(options);
  };
  lists.pinned = [&] {
    order.push_back("pinned");
    queueEvent("after pinned");
    return services->controller().listPinnedItems();
  };
  lists.tags = [&] {
    order.push_back("tags");
    queueEvent("after tags");
    return services->controller().listItemsByTags();
  };
  // The new tree is shown on a turn after the one that built it: shown, it
  // lays out every row, as costly as building it.
  onTreeBuilt = [&](RecordingTree& built) {
    order.push_back("tree built");
    queueEvent("after tree built");
    built.onShown = [&] { order.push_back("tree shown"); };
  };
  makeBox({}, lists);
  processPendingEvents();
  // Each build must be followed by both of its queued entries before the next build. Had pinned
  // been built in the same turn as items, it would stand ahead of "after items".
  EXPECT_EQ(order,
            (std::vector<std::string>{"items", "after items", "frame after items", "pinned", "after pinned",
                                      "frame after pinned", "tags", "after tags", "frame after tags", "tree built",
                                      "after tree built", "frame after tree built", "tree shown"}));
  EXPECT_EQ(shown(), "recordingTree");
  EXPECT_FALSE(box->isBuilding());
}

TEST_F(ItemsListBoxTest, TreeGetsVaultRootsInOpeningOrderAndFollowsVaultsOpeningAndClosing) {
  Vault& work = open("Work", {"zeta", "Alpha"});
  makeBox();
  processPendingEvents();
  ASSERT_NE(tree, nullptr);
  // The vault's two items lie beneath its root, so the top level has a single title.
  EXPECT_EQ(topTitles(tree->last.items), (std::vector<std::string>{"Work"}));
  EXPECT_TRUE((*tree->last.items)[0].isVaultRoot());
  EXPECT_FALSE(tree->last.searchMode);

  // No new inputs are given: the box reacts to the vault list by itself.
  open("Home", {"mail"});
  processPendingEvents();
  EXPECT_EQ(topTitles(tree->last.items), (std::vector<std::string>{"Work", "Home"}));
  EXPECT_EQ(treesBuilt, 1);  // later loads keep the same tree

  services->controller().openVaultList().closeVault(work.idHash());
  processPendingEvents();
  EXPECT_EQ(topTitles(tree->last.items), (std::vector<std::string>{"Home"}));

  services->controller().openVaultList().closeVaults();
  // The empty view must appear at once, before events run, and the second check shows that no
  // pending load brings the tree back.
  EXPECT_EQ(shown(), "itemsListEmpty");
  processPendingEvents();
  EXPECT_EQ(shown(), "itemsListEmpty");
}

TEST_F(ItemsListBoxTest, SearchTextDecidesTheFilterAndTheSearchMode) {
  open("Work", {"mail server"});
  // A text of spaces alone counts as no filter, but spaces around a word are passed on untouched,
  // as " Mail " shows.
  const struct {
    const char* text;
    std::optional<std::string> filter;
    bool searchMode;
  } cases[] = {
      {"", std::nullopt, false},
      {"   ", std::nullopt, false},  // only spaces: no search
      {"mail", "mail", true},
      {" Mail ", " Mail ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // The outer optional tells whether the builder ran at all; the inner one is the filter it
    // received, which may itself be empty.
    std::optional<std::optional<std::string>> filter;
    ItemsListBox::ListBuilders lists;
    lists.items = [&](const ListItemsOptions& options) {
      filter = options.filterText;
      return services->controller().listItems(options);
    };
    makeBox({.searchText = c.text}, lists);
    processPendingEvents();
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(*filter, c.filter);
    EXPECT_EQ(box->isSearchMode(), c.searchMode);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->last.searchMode, c.searchMode);
    // Vault roots only outside a search.
    std::size_t roots = 0;
    for (std::size_t i = 0; i < tree->last.items->size(); ++i) roots += (*tree->last.items)[i].isVaultRoot() ? 1 : 0;
    EXPECT_EQ(roots, c.searchMode ? 0u : 1u);
  }
}

TEST_F(ItemsListBoxTest, EveryChangeOfTheSearchTextLoadsAndEmptyTextReturnsToTheRoots) {
  open("Work", {"mail server", "bank"});
  makeBox();
  processPendingEvents();
  const std::vector<std::string> roots{"Work"};
  EXPECT_EQ(topTitles(tree->last.items), roots);

  const struct {
    const char* text;
    std::vector<std::string> titles;
  } typed[] = {{"m", {"mail server"}}, {"ma", {"mail server"}}, {"b", {"bank"}}, {"", roots}};
  for (const auto& t : typed) {
    // The number rises as soon as setInputs starts a load, before any list is built, so it is
    // compared ahead of processPendingEvents().
    const std::uint64_t before = box->generation();
    box->setInputs({.searchText = t.text});
    EXPECT_EQ(box->generation(), before + 1) << t.text;
    processPendingEvents();
    EXPECT_EQ(topTitles(tree->last.items), t.titles) << t.text;
  }
}

TEST_F(ItemsListBoxTest, RebuildLoadsOnlyForANewTreeKeyOrADifferentSearchText) {
  open("Work", {"mail"});
  makeBox({.searchText = "a", .treeKey = 7});
  processPendingEvents();
  // Each row is compared with the one before it, starting from "a" and 7. So "a", 8 loads for the
  // key, "b", 8 for the text, and the repeated "b", 8 not at all; reordering the rows changes the
  // expected values.
  const struct {
    const char* text;
    std::int64_t key;
    bool loads;
  } rebuilds[] = {{"a", 7, false}, {"a", 8, true}, {"b", 8, true}, {"b", 8, false}, {"", 8, true}};
  for (const auto& r : rebuilds) {
    SCOPED_TRACE(::testing::Message() << r.text << " " << r.key);
    const std::uint64_t before = box->generation();
    const std::size_t treeUpdates = tree->seen.size();
    bool opened = false;
    // The callback refers to this pass's local flag, so it may be called only within the pass; the
    // next setInputs replaces it.
    box->setInputs({.searchText = r.text, .treeKey = r.key, .callbacks = {.onOpenItem = [&](const VaultItem&) {
                                                              opened = true;
                                                            }}});
    EXPECT_EQ(box->generation(), before + (r.loads ? 1 : 0));
    // Either way the tree gets the main screen's new callbacks.
    ASSERT_GT(tree->seen.size(), treeUpdates);
    tree->last.callbacks.onOpenItem(VaultItem{});
    EXPECT_TRUE(opened);
    processPendingEvents();
  }
}

TEST_F(ItemsListBoxTest, ResultsOfAnOlderLoadNeverReplaceThoseOfANewerOne) {
  open("Work", {"mail"});
  int itemsBuilds = 0;
  int pinnedBuilds = 0;
  ItemsListBox::ListBuilders lists;
  // The first load's items list finishes only after a second load started
  // (a vault opened while the search text changed).
  lists.items = [&](const ListItemsOptions&) {
    // Starting the second load from inside the first one's builder makes the first result stale
    // before it is returned. The counter limits this to one call, or each build would request
    // another. box is already set, because builders run only from the event loop.
    if (++itemsBuilds == 1) {
      box->reloadItems();
      return listingOf("first load");
    }
    return listingOf("second load");
  };
  lists.pinned = [&] {
    ++pinnedBuilds;
    return listingOf("pinned " + std::to_string(pinnedBuilds));
  };
  makeBox({}, lists);
  processPendingEvents();
  ASSERT_NE(tree, nullptr);
  // Looks through all inputs delivered, since a stale listing could be overwritten by the newer
  // one before the final check.
  for (const ItemsTreeInputs& inputs : tree->seen) {
    EXPECT_NE(topTitles(inputs.items), (std::vector<std::string>{"first load"}));
  }
  EXPECT_EQ(topTitles(tree->last.items), (std::vector<std::string>{"second load"}));
  // The first load's other lists were dropped unbuilt, not applied.
  EXPECT_EQ(pinnedBuilds, 1);
  // One for the load at creation and one for reloadItems().
  EXPECT_EQ(box->generation(), 2u);
}

TEST_F(ItemsListBoxTest, ASearchLoadsOnlyTheItemsAndLetsAnEarlierLoadsOtherListsLand) {
  open("Work", {"mail", "map"});
  std::vector<std::string> searches;
  int pinnedBuilds = 0;
  int tagsBuilds = 0;
  ItemsListBox::ListBuilders lists;
  lists.items = [&](const ListItemsOptions& options) {
    searches.push_back(options.filterText.value_or(""));
    return services->controller().listItems(options);
  };
  lists.pinned = [&] { return listingOf("pinned " + std::to_string(++pinnedBuilds)); };
  lists.tags = [&] { return listingOf("tags " + std::to_string(++tagsBuilds)); };
  makeBox({.treeKey = 1}, lists);
  processPendingEvents();
  // Same key, new text: only the items builder runs, so both counters below stay at 1.
  box->setInputs({.searchText = "m", .treeKey = 1});
  processPendingEvents();
  EXPECT_EQ(searches, (std::vector<std::string>{"", "m"}));
  EXPECT_EQ(pinnedBuilds, 1);
  EXPECT_EQ(tagsBuilds, 1);

  // A change, then a keystroke before the loop turns: the keystroke's search
  // is the only one built, the change's pinned and tags lists still land.
  box->setInputs({.searchText = "m", .treeKey = 2});
  box->setInputs({.searchText = "mai", .treeKey = 2});
  processPendingEvents();
  // The new key alone would have searched for "m" again. That search was overtaken before it was
  // built, so "m" appears once.
  EXPECT_EQ(searches, (std::vector<std::string>{"", "m", "mai"}));
  EXPECT_EQ(topTitles(tree->last.pinned), std::vector<std::string>{"pinned 2"});
  EXPECT_EQ(topTitles(tree->last.tags), std::vector<std::string>{"tags 2"});
  EXPECT_EQ(topTitles(tree->last.items), std::vector<std::string>{"mail"});
}

TEST_F(ItemsListBoxTest, LaterLoadsKeepThePreviousTreeUntilTheirListsArrive) {
  open("Work", {"mail"});
  std::vector<QString> shownWhileBuilding;
  ItemsListBox::ListBuilders lists;
  lists.items = [&](const ListItemsOptions& options) {
    shownWhileBuilding.push_back(shown());
    return services->controller().listItems(options);
  };
  makeBox({}, lists);
  processPendingEvents();
  RecordingTree* first = tree;
  // Two loads are requested before the loop turns, one by the new key and one by the opened vault,
  // yet the items are built only once for them. That is why two entries, not three, are expected
  // below.
  box->setInputs({.treeKey = 42});
  open("Home", {});
  processPendingEvents();
  EXPECT_EQ(shownWhileBuilding, (std::vector<QString>{"itemsListLoading", "recordingTree"}));
  EXPECT_EQ(tree, first);
  EXPECT_EQ(treesBuilt, 1);
}

TEST_F(ItemsListBoxTest, FailingBuilderLeavesItsListAsItWas) {
  open("Work", {"mail"});
  bool fail = false;
  ItemsListBox::ListBuilders lists;
  lists.tags = [&] {
    if (fail) throw std::runtime_error("tags unavailable");
    return listingOf("work");
  };
  makeBox({}, lists);
  processPendingEvents();
  // Keeping a share of the listing also keeps it alive, so an equal pointer later really means the
  // same object.
  const auto tags = tree->last.tags;
  fail = true;
  open("Home", {});
  processPendingEvents();
  EXPECT_EQ(tree->last.tags, tags);  // the same snapshot, not an empty one
  // The failure stays with the tags list: the items of the same load still reach the tree.
  EXPECT_EQ(topTitles(tree->last.items), (std::vector<std::string>{"Work", "Home"}));
}

TEST_F(ItemsListBoxTest, ClosedBoxDropsItsLoadsAndStopsListening) {
  open("Work", {"mail"});
  int builds = 0;
  ItemsListBox::ListBuilders lists;
  lists.items = [&](const ListItemsOptions& options) {
    ++builds;
    return services->controller().listItems(options);
  };
  makeBox({}, lists);
  // The box goes while its first load is still queued, so a count above zero would mean that a
  // queued step outlived it.
  box.reset();
  processPendingEvents();
  // Opening another vault would start a load if the box were still connected to the vault list.
  open("Home", {});
  processPendingEvents();
  EXPECT_EQ(builds, 0);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST_F(ItemsListBoxTest, WithoutATreeBuilderTheBoxShowsTheItemsTreeAndKeepsItAcrossLoads) {
  open("Work", {"mail"});
  SelectedItemNotifier selection(services->controller().openVaults());
  ItemsListBox::Inputs inputs;
  inputs.selection = &selection;
  // A null tree builder makes the box create its own ItemsTree, so this test runs the real widget
  // with the box's own list builders.
  box = std::make_unique<ItemsListBox>(inputs, nullptr, &window);
  box->show();
  processPendingEvents();
  auto* shownTree = qobject_cast<ItemsTree*>(box->tree());
  ASSERT_NE(shownTree, nullptr);
  EXPECT_EQ(shown(), "itemsTree");
  // Only top-level rows are counted, which here means one per open vault; the mail item lies under
  // its root.
  EXPECT_EQ(shownTree->itemsList()->lineModel()->rowCount(), 1);

  open("Home", {"news"});
  processPendingEvents();
  // The same tree object takes in the second load, so the new root appears in it without a
  // rebuild.
  EXPECT_EQ(box->tree(), shownTree);
  EXPECT_EQ(shownTree->itemsList()->lineModel()->rowCount(), 2);
}

}  // namespace
}  // namespace ostrel
