/*
 * Checks the controller that joins all open vaults into the lists, searches, tag views and
 * clipboard a user interface needs. Most tests open Beta and then Alpha, whose items are given as
 * JSON, and compare the rows of an ItemListing with expected ids or titles. A listing holds its
 * rows in one store and refers to them by position, from its top list and from each row's
 * children, so the helpers below walk positions and one row may appear in two places. The last
 * part renames and removes tags, which writes to the vault files.
 */
#include "core/controllers/controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/settings/preferences.h"
#include "core/settings/secure_key_store.h"
#include "core/utils/links_colors.h"
#include "core/utils/text.h"
#include "core/vault/document_arena.h"
#include "core/vault/startup_auto_open/vault_startup_prefs.h"
#include "core/vault/vault_password_store.h"
#include "core/vault/vault_password_tip_store.h"
#include "platform/fake/fake_preference_store.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {

// Beta is opened before Alpha, so opening order differs from name order.
constexpr const char* kAlphaItems = R"([
  {"id": 1, "title": "bravo", "tags": ["work"], "pinned": true, "items": [
    {"id": 2, "title": "Alpha child", "tags": ["work", "home"], "items": [
      {"id": 3, "title": "deep", "tags": ["x"]}]}]},
  {"id": -1, "title": "Bin", "items": [
    {"id": 4, "title": "Trashed mail", "tags": ["home"], "pinned": true, "items": [
      {"id": 8, "title": "under trashed"}]}]},
  {"id": 5, "title": "alpha mail", "pinned": true},
  {"id": 6, "title": "charlie", "items": [{"id": 7, "title": "charlie child"}]}
])";
// The ids do not overlap with Alpha's, so an expected id alone tells which vault a row came from.
// "Work" and "work" are two different tags on purpose.
constexpr const char* kBetaItems = R"([
  {"id": 10, "title": "Zeta", "tags": ["Work"]},
  {"id": 11, "title": "mail server", "pinned": true, "tags": ["work"]}
])";

// Positions point into the listing's rows and are not item ids; they mean nothing in another
// listing.
std::vector<std::string> titles(const ItemListing& listing, const std::vector<std::uint32_t>& positions) {
  std::vector<std::string> out;
  for (const std::uint32_t p : positions) out.push_back(listing.row(p).title);
  return out;
}
std::vector<std::string> titles(const ItemListing& listing) { return titles(listing, listing.top); }

std::vector<std::int64_t> ids(const ItemListing& listing, const std::vector<std::uint32_t>& positions) {
  std::vector<std::int64_t> out;
  for (const std::uint32_t p : positions) out.push_back(listing.row(p).itemId());
  return out;
}
std::vector<std::int64_t> ids(const ItemListing& listing) { return ids(listing, listing.top); }

// Returns a copy, so callers can keep the positions without holding on to the row.
std::vector<std::uint32_t> childrenOf(const ItemListing& listing, std::uint32_t position) {
  return listing.row(position).children;
}

// "title(child(...),...)" for every top row: compares whole listings.
std::string shape(const ItemListing& listing, const std::vector<std::uint32_t>& positions) {
  std::string out;
  for (const std::uint32_t p : positions) {
    const ItemRow& row = listing.row(p);
    // The vault's hash goes in beside the title, so rows with equal titles from different vaults
    // do not compare as equal. A root with two children reads "Beta#H(mail server#H,Zeta#H,),", H
    // being the hash.
    out += row.title + "#" + std::to_string(row.address.vaultIdHash);
    if (!row.children.empty()) out += "(" + shape(listing, row.children) + ")";
    out += ",";
  }
  return out;
}
std::string shape(const ItemListing& listing) { return shape(listing, listing.top); }

// Every row below the given one carries its vault's id hash.
void expectVaultHashBelow(const ItemListing& listing, std::uint32_t position, std::int64_t hash) {
  for (const std::uint32_t child : listing.row(position).children) {
    EXPECT_EQ(listing.row(child).address.vaultIdHash, hash) << listing.row(child).title;
    expectVaultHashBelow(listing, child, hash);
  }
}

// Searches the whole tree for "_vault_id", a member that copies handed out by getItem carry.
// Finding one inside a vault's own document would mean that a listing or lookup had written to it.
bool anyTransientVaultId(const json::array& items) {
  for (const auto& element : items) {
    const json::object& item = element.as_object();
    if (item.contains("_vault_id")) return true;
    if (const auto* children = item.if_contains("items"); children && anyTransientVaultId(children->as_array()))
      return true;
  }
  return false;
}

// Owns one controller, whose vault list in turn owns the vaults; alpha and beta are plain pointers
// that stop being valid once their vault is closed or deleted.
class ControllerTest : public testing::TempDirTest {
 protected:
  Vault& open(const std::string& name, const char* items) {
    auto vault = std::make_unique<Vault>();
    vault->create(dir() / "Vaults" / (name + ".ostrel"), "pw");
    // Assigned straight to the document, which keeps the ids and the order exactly as given. A
    // null items leaves the vault as it was created.
    if (items) vault->data["items"] = parseJson(items);
    // The assignment above went past the id and parent lookups, so they are rebuilt here; findItem
    // and parentsById depend on them.
    vault->reindex();
    // Taken before the move. The object itself stays where it is when its ownership passes to the
    // list.
    Vault* raw = vault.get();
    controller.openVaultList().openVault(std::move(vault));
    return *raw;
  }
  // Must run before a test uses alpha or beta, which are null until then.
  void openBoth() {
    beta = &open("Beta", kBetaItems);
    alpha = &open("Alpha", kAlphaItems);
  }

  // Hooks that are all empty: opening and deleting vaults must work without any stores behind
  // them.
  Controller controller{OpenVaultList::Hooks{}};
  Vault* alpha = nullptr;
  Vault* beta = nullptr;
};

// With no vault there is no root either, so even the unfiltered listing is empty.
TEST_F(ControllerTest, NothingOpenListsNothing) {
  EXPECT_TRUE(controller.listItems().empty());
  EXPECT_TRUE(controller.listItems({.filterText = "a"}).empty());
  EXPECT_TRUE(controller.listPinnedItems().empty());
  EXPECT_TRUE(controller.listItemsByTags().empty());
  EXPECT_TRUE(controller.listTags().empty());
}

TEST_F(ControllerTest, EmptyVaultGivesABareRootAndNothingWhenFiltered) {
  Vault& empty = open("Empty.2024", nullptr);
  const ItemListing all = controller.listItems();
  ASSERT_EQ(all.size(), 1u);
  const ItemRow& root = all[0];
  EXPECT_EQ(root.title, "Empty.2024");  // only the last extension goes
  EXPECT_TRUE(root.isVaultRoot());
  // A vault root is addressed by item id 0 together with its vault's hash.
  EXPECT_EQ(root.address, (VaultItem{0, empty.idHash()}));
  EXPECT_EQ(root.iconName, "vault");
  EXPECT_TRUE(root.children.empty());
  // Roots appear only in unfiltered listings. With a filter there are just matches, and an empty
  // vault has none.
  EXPECT_TRUE(controller.listItems({.filterText = "x"}).empty());
  EXPECT_TRUE(controller.listItems({.filterTags = {"x"}}).empty());
}

// Roots keep opening order, unlike the items below them. Alpha's document has bravo, Bin, alpha
// mail, charlie; the listing puts alpha mail first and moves the Bin from second place to the end.
TEST_F(ControllerTest, UnfilteredListingIsOneRootPerVaultInOpeningOrderWithTheBinLast) {
  openBoth();
  const ItemListing all = controller.listItems();
  ASSERT_EQ(titles(all), (std::vector<std::string>{"Beta", "Alpha"}));
  EXPECT_EQ(titles(all, childrenOf(all, all.top[0])), (std::vector<std::string>{"mail server", "Zeta"}));
  const std::vector<std::uint32_t> alphaTop = childrenOf(all, all.top[1]);
  EXPECT_EQ(titles(all, alphaTop), (std::vector<std::string>{"alpha mail", "bravo", "charlie", "Bin"}));
  // Children keep their document order, at every depth.
  EXPECT_EQ(ids(all, childrenOf(all, alphaTop[1])), std::vector<std::int64_t>{2});
  EXPECT_EQ(ids(all, childrenOf(all, childrenOf(all, alphaTop[1])[0])), std::vector<std::int64_t>{3});
  // The root's own hash is checked elsewhere; this makes sure that it is handed down to nested
  // rows, which opening a row from the tree depends on.
  expectVaultHashBelow(all, all.top[0], beta->idHash());
  expectVaultHashBelow(all, all.top[1], alpha->idHash());
  EXPECT_EQ(shape(controller.listItems({.filterText = ""})), shape(all));  // an empty text is no filter
}

TEST_F(ControllerTest, RowsCarryTheIconColourAndBinStateTheTreeShows) {
  beta = &open("Beta", R"([
    {"id": 1, "title": "site", "iconName": "globe", "iconColor": "ff336699"},
    {"id": 2, "title": "plain", "iconName": "", "iconColor": "not hex"},
    {"id": -1, "title": "Bin", "items": [{"id": 3, "title": "gone", "items": [{"id": 4, "title": "deeper"}]}]}])");
  const ItemListing all = controller.listItems();
  std::map<std::int64_t, const ItemRow*> byId;
  // The pointers lead into the listing's rows, so the map is good only while the listing lives.
  // One open vault keeps the ids from clashing.
  for (const ItemRow& row : all.rows) byId[row.itemId()] = &row;
  EXPECT_EQ(byId[1]->iconName, "globe");
  ASSERT_TRUE(byId[1]->iconColor);
  EXPECT_EQ(utils::colorToHex(*byId[1]->iconColor), "ff336699");
  // An empty icon name and a colour that is not hex are both treated as not set, so a bad value in
  // a document does no more than lose the decoration.
  EXPECT_FALSE(byId[2]->iconName);
  EXPECT_FALSE(byId[2]->iconColor);
  EXPECT_EQ(byId[-1]->iconName, "trashCan");
  // The Bin is not inside itself: only what lies below it is marked, at any depth, as the next two
  // lines show.
  EXPECT_FALSE(byId[-1]->inTrash);
  EXPECT_TRUE(byId[3]->inTrash);
  EXPECT_TRUE(byId[4]->inTrash);
  EXPECT_FALSE(byId[1]->inTrash);
}

// A vault root counts the items the user keeps: an import of 4 items in 2
// folders counts 4 (it said 6); an item with blocks that holds others is an
// item; the Bin and what lies in it are not counted.
TEST_F(ControllerTest, AVaultRootCountsItsItemsNotItsFoldersOrTheBin) {
  struct Case {
    const char* why;
    const char* items;
    std::size_t counted;
  };
  // A row goes uncounted when it holds items and has no blocks of its own, or belongs to the Bin.
  // Personal and Finance drop out and leave 4; server has a block, so it counts with its child and
  // gives 2; an empty folder holds nothing and counts as 1.
  const Case cases[] = {
      {"an import in folders", R"([
        {"id": 1, "title": "Personal", "fields_blocks": [], "items": [{"id": 3, "title": "mail"}, {"id": 4, "title": "bank"}]},
        {"id": 2, "title": "Finance", "fields_blocks": [], "items": [{"id": 5, "title": "card"}, {"id": 6, "title": "tax"}]}])",
       4},
      {"an item holding others", R"([
        {"id": 1, "title": "server", "fields_blocks": [{"id": 9, "type": "generic", "fields": []}],
         "items": [{"id": 2, "title": "database"}]}])",
       2},
      {"the Bin", R"([{"id": 1, "title": "here"},
        {"id": -1, "title": "Bin", "items": [{"id": 3, "title": "gone", "items": [{"id": 4, "title": "deeper"}]}]}])",
       1},
      {"an empty folder", R"([{"id": 1, "title": "new folder", "items": []}])", 1},
  };
  for (const Case& c : cases) {
    Vault& vault = open(c.why, c.items);
    const ItemListing all = controller.listItems();
    // size() and the index go by top rows, so this is the root of the vault opened last and not a
    // nested row.
    const ItemRow& root = all[all.size() - 1];
    ASSERT_TRUE(root.isVaultRoot()) << c.why;
    EXPECT_EQ(root.keptItems, c.counted) << c.why;
    // Leaves the next case with only its own vault. The reference above is dead after this line.
    controller.openVaultList().closeVault(vault.idHash());
  }
}

// Listings are taken first, then the documents are searched for leftovers, and last a document is
// emptied to show that earlier listings do not read from it.
TEST_F(ControllerTest, ListingsAreSnapshotsThatWriteNothingIntoTheDocuments) {
  openBoth();
  const ItemListing all = controller.listItems();
  const ItemListing pinned = controller.listPinnedItems();
  const ItemListing byTag = controller.listItemsByTags();
  controller.listItems({.filterText = "mail"});
  EXPECT_FALSE(anyTransientVaultId(alpha->data.at("items").as_array()));
  EXPECT_FALSE(anyTransientVaultId(beta->data.at("items").as_array()));
  // A later change is not seen through an earlier listing.
  alpha->findItem(1)->operator[]("title") = "changed";
  // Reindexed right after, so that the lookups do not go on pointing at items that no longer
  // exist.
  alpha->data.at("items").as_array().clear();
  alpha->reindex();
  // Position 1 under Alpha was bravo, which has since been both renamed and removed; the row still
  // has the title from when the listing was made.
  EXPECT_EQ(titles(all, childrenOf(all, all.top[1]))[1], "bravo");
  EXPECT_EQ(titles(pinned)[1], "bravo");
  EXPECT_EQ(byTag.size(), 4u);
}

// Copies made for a listing or a lookup must take their memory from elsewhere. Allocating in the
// arena would make a vault's memory grow with each search for as long as it is open.
TEST_F(ControllerTest, ListingsAndSearchesLeaveTheDocumentArenaAsItWas) {
  openBoth();
  const DocumentArena* arena = alpha->documentArena();
  ASSERT_NE(arena, nullptr);
  const std::size_t allocated = arena->bytesAllocated();
  const std::size_t reserved = arena->bytesReserved();
  // Shows that the document really lives in the arena; if nothing had been allocated, the equal
  // figures at the end would prove nothing.
  ASSERT_GT(allocated, 0u);
  // Several rounds, with filters, exclusions, tags and single items, so that growth on any of
  // these paths shows up in the totals.
  for (int round = 0; round < 3; ++round) {
    controller.listItems();
    controller.listItems({.filterText = "mail"});
    controller.listItems({.excludedItemIds = {2}, .filterTags = {"work"}});
    controller.listPinnedItems();
    controller.listItemsByTags();
    controller.listItemsForLinkPicker({5}, 2, *alpha);
    controller.getItem({1, alpha->idHash()});
    controller.getItem({Vault::computeIdHash("home"), VaultItem::kTagVault});
  }
  EXPECT_EQ(arena->bytesAllocated(), allocated);
  EXPECT_EQ(arena->bytesReserved(), reserved);
}

// expectedIds is compared in order, so a case checks the sorting as well as the matching.
struct FilterCase {
  const char* name;
  ListItemsOptions options;
  std::vector<std::int64_t> expectedIds;
};

// Brings the vaults of ControllerTest into a parameterised test; each case gets its own fixture
// and so freshly created vaults.
class ControllerFilterTest : public ControllerTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ControllerFilterTest, GivesTheFlatListOfMatchesAcrossVaults) {
  // Matches follow the opening order of the vaults and are sorted within each one. "MAIL" gives
  // mail server (11) from Beta, then alpha mail (5) and Trashed mail (4) from Alpha. The tag
  // "work" gives 11, then Alpha child (2) before bravo (1), although 2 lies inside 1.
  openBoth();
  const ItemListing found = controller.listItems(GetParam().options);
  EXPECT_EQ(ids(found), GetParam().expectedIds);
  // A filtered listing is flat at the top, so no root may slip in between the matches.
  for (const std::uint32_t p : found.top) EXPECT_FALSE(found.row(p).isVaultRoot());
}

INSTANTIATE_TEST_SUITE_P(Filters, ControllerFilterTest,
                         ::testing::Values(
                             // Case-insensitive; items in the Bin match like any other.
                             FilterCase{"TextAcrossVaultsAndBin", {.filterText = "MAIL"}, {11, 5, 4}},
                             // The Bin matches by its title and still goes last.
                             FilterCase{"BinMatchGoesLast", {.filterText = "b"}, {1, -1}},
                             // Child and parent both match: both at top level.
                             FilterCase{"ParentAndChildBothListed", {.filterTags = {"work"}}, {11, 2, 1}},
                             FilterCase{"TagsAreCaseSensitive", {.filterTags = {"Work"}}, {10}},
                             FilterCase{"TextAndTagTogether", {.filterTags = {"work"}, .filterText = "child"}, {2}},
                             // A child's text never makes its parent match.
                             FilterCase{"ChildTextLeavesParentOut", {.filterText = "deep"}, {3}},
                             // An excluded match goes, a match below it stays.
                             FilterCase{"ExcludedMatchGoesItsMatchingChildStays",
                                        {.excludedItemIds = {1}, .filterTags = {"work"}},
                                        {11, 2}}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ControllerTest, MatchingParentStillHoldsTheMatchingChild) {
  openBoth();
  const ItemListing found = controller.listItems({.filterTags = {"work"}});
  // bravo sorts after Alpha child and is therefore the last match. The test looks below that row,
  // so it stops if the order is different.
  ASSERT_EQ(ids(found).back(), 1);
  const std::vector<std::uint32_t> children = childrenOf(found, found.top.back());
  EXPECT_EQ(ids(found, children), std::vector<std::int64_t>{2});
  // The child listed on its own and the parent's child are one row.
  EXPECT_EQ(children[0], found.top[1]);
  // "deep" does not have the tag, yet it stays below its matching parent: a filter chooses the top
  // rows and does not prune what they hold.
  EXPECT_EQ(ids(found, childrenOf(found, children[0])), std::vector<std::int64_t>{3});
}

// Exclusion is not a filter of its own kind: the roots stay. Taking out 2 empties bravo, and 3
// goes along with it because it lies inside 2.
TEST_F(ControllerTest, ExcludedIdsAreRemovedAtEveryDepth) {
  openBoth();
  const ItemListing all = controller.listItems({.excludedItemIds = {2, 5, 10}});
  EXPECT_EQ(ids(all, childrenOf(all, all.top[0])), std::vector<std::int64_t>{11});
  const std::vector<std::uint32_t> alphaItems = childrenOf(all, all.top[1]);
  EXPECT_EQ(ids(all, alphaItems), (std::vector<std::int64_t>{1, 6, -1}));
  EXPECT_TRUE(childrenOf(all, alphaItems[0]).empty());
  // Goes through all stored rows and not just those reachable from the top, so a row left behind
  // without a parent would be found too.
  for (const ItemRow& row : all.rows) EXPECT_NE(row.itemId(), 3) << "a child of an excluded item";
}

// The picker is for item 2 of Alpha, which already links to 5. Beta is absent, so there is one
// root; the Bin goes, 5 goes, and 2 goes with its child. What remains is bravo without children
// and charlie with its own.
TEST_F(ControllerTest, LinkPickerLeavesOutTheBinItsContentTheItemAndItsLinks) {
  openBoth();
  const ItemListing picker = controller.listItemsForLinkPicker({5}, 2, *alpha);
  ASSERT_EQ(picker.size(), 1u);
  const std::vector<std::uint32_t> items = childrenOf(picker, picker.top[0]);
  EXPECT_EQ(ids(picker, items), (std::vector<std::int64_t>{1, 6}));
  EXPECT_TRUE(childrenOf(picker, items[0]).empty());
  EXPECT_EQ(ids(picker, childrenOf(picker, items[1])), std::vector<std::int64_t>{7});
}

// Four items are pinned, but Trashed mail lies in the Bin. The rest are in title order across
// vaults: Alpha's two come before Beta's mail server, although Beta was opened first.
TEST_F(ControllerTest, PinnedItemsOutsideTheBinByTitle) {
  openBoth();
  const ItemListing pinned = controller.listPinnedItems();
  ASSERT_EQ(pinned.size(), 3u);
  EXPECT_EQ(pinned[0].address, (VaultItem{5, alpha->idHash()}));
  EXPECT_EQ(pinned[1].address, (VaultItem{1, alpha->idHash()}));
  EXPECT_EQ(pinned[2].address, (VaultItem{11, beta->idHash()}));
  EXPECT_EQ(titles(pinned), (std::vector<std::string>{"alpha mail", "bravo", "mail server"}));
  for (const ItemRow& row : pinned.rows) EXPECT_TRUE(row.children.empty());  // a flat list
}

// Each top row stands for a tag and its children are the items that have it. Tags are told apart
// by exact text, so "work" and "Work" form separate groups.
TEST_F(ControllerTest, ItemsByTagGroupEveryTagAcrossVaultsWithoutBinItems) {
  openBoth();
  const ItemListing byTag = controller.listItemsByTags();
  std::map<std::string, std::vector<VaultItem>> groups;
  std::map<std::string, std::vector<std::uint32_t>> rowsOf;
  std::vector<std::string> order;
  for (const std::uint32_t p : byTag.top) {
    const ItemRow& tag = byTag.row(p);
    EXPECT_TRUE(tag.isTag());
    // A tag has no stored id: its address is the hash of its text together with a marker in place
    // of a vault. The same address later finds the tag through getItem.
    EXPECT_EQ(tag.address, (VaultItem{Vault::computeIdHash(tag.title), VaultItem::kTagVault}));
    EXPECT_EQ(tag.iconName, "tag");
    for (const std::uint32_t child : tag.children) groups[tag.title].push_back(byTag.row(child).address);
    rowsOf[tag.title] = tag.children;
    // Lowered before the comparison, so the test fixes the place of the two spellings of "work"
    // but not which of them comes first.
    order.push_back(utils::toLowerText(tag.title));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"home", "work", "work", "x"}));
  const std::int64_t a = alpha->idHash(), b = beta->idHash();
  EXPECT_EQ(groups["home"], (std::vector<VaultItem>{VaultItem{2, a}}));  // item 4 is in the Bin
  // Within a tag the items come in opening order of the vaults and then in document order: bravo
  // (1) stands before its own child (2), where sorting by title would turn them round.
  EXPECT_EQ(groups["work"], (std::vector<VaultItem>{{11, b}, {1, a}, {2, a}}));
  EXPECT_EQ(groups["Work"], (std::vector<VaultItem>{VaultItem{10, b}}));
  // An item with two tags is one row under both.
  EXPECT_EQ(rowsOf["home"].at(0), rowsOf["work"].at(2));

  // Looking a tag up builds an item that exists in no document. Its children are copies marked
  // with the vault they came from, the nested ones too, as they no longer have a vault around them
  // to tell.
  const auto pseudo = controller.getItem({Vault::computeIdHash("home"), VaultItem::kTagVault});
  ASSERT_TRUE(pseudo);
  EXPECT_EQ(pseudo->at("id"), Vault::computeIdHash("home"));
  EXPECT_EQ(pseudo->at("title"), "home");
  EXPECT_EQ(pseudo->at("_vault_id"), -1);
  EXPECT_EQ(pseudo->at("_is_tag"), true);
  const json::array& copies = pseudo->at("items").as_array();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].at("id"), 2);
  EXPECT_EQ(copies[0].at("_vault_id"), a);
  EXPECT_EQ(copies[0].at("items").as_array()[0].at("_vault_id"), a);
}

// Unlike the view of items by tag, this list includes tags used only in the Bin. "Work" and "work"
// are equal when case is ignored, so the exact text decides, and a capital W sorts before a small
// one.
TEST_F(ControllerTest, ListTagsSortsCaseInsensitivelyThenExactlyAndKeepsBinTags) {
  beta = &open("Beta", R"([{"id": 1, "title": "t", "tags": ["work", "Work"]}])");
  alpha = &open("Alpha", R"([{"id": -1, "title": "Bin", "items": [{"id": 2, "tags": ["binned"]}]}])");
  EXPECT_EQ(controller.listTags(), (std::vector<std::string>{"binned", "Work", "work"}));
}

TEST_F(ControllerTest, GetItemByAddress) {
  openBoth();
  const std::int64_t homeHash = Vault::computeIdHash("home");
  struct Case {
    VaultItem address;
    std::optional<std::string> title;
  };
  // Covers each kind of address: no vault, a tag, an unopened vault, a vault root and an item. A
  // root can be asked for with id 0 or with no id; a number that is the hash of no existing tag
  // finds nothing.
  const std::vector<Case> cases{
      {{5, VaultItem::kNoVault}, std::nullopt},
      {{homeHash, VaultItem::kTagVault}, "home"},
      {{0, VaultItem::kTagVault}, std::nullopt},
      {{12345, VaultItem::kTagVault}, std::nullopt},
      {{5, 999}, std::nullopt},  // vault not open
      {{std::nullopt, alpha->idHash()}, "Alpha"},
      {{0, beta->idHash()}, "Beta"},
      {{3, alpha->idHash()}, "deep"},
      {{99, alpha->idHash()}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.toString());
    const auto item = controller.getItem(c.address);
    // Stops before the title is compared, since one side might have no value to look at.
    ASSERT_EQ(item.has_value(), c.title.has_value());
    if (item) {
      EXPECT_EQ(optString(*item, "title"), c.title);
    }
  }
  const auto root = controller.getItem({std::nullopt, alpha->idHash()});
  // A root looked up this way comes without its items, although Alpha has several at the top
  // level.
  EXPECT_TRUE(root->at("items").as_array().empty());

  auto wrapper = controller.getItemWrapper(VaultItem{1, alpha->idHash()});
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(wrapper->vaultId(), alpha->idHash());
  EXPECT_EQ(wrapper->items()[0].as_object().at("_vault_id"), alpha->idHash());
  // The wrapper works on its own copy. Editing it must leave the vault's item alone, which the
  // next line checks in the document itself.
  wrapper->setTitle("edited copy");
  EXPECT_EQ(alpha->itemsById.at(1)->at("title"), "bravo");
  EXPECT_FALSE(controller.getItemWrapper(std::nullopt));
  EXPECT_FALSE(controller.getItemWrapper(VaultItem{99, alpha->idHash()}));
}

// There is one slot for both kinds, so copying a fields block throws out the copied item and the
// other way of asking turns false.
TEST_F(ControllerTest, ClipboardKeepsADeepCopyUntilReplaced) {
  EXPECT_FALSE(controller.hasCopiedFieldsBlockOrItem());
  json::object item = parseJson(R"({"id": 1, "items": [{"id": 2}]})").as_object();
  controller.setCopiedItem(item);
  // Empties the source after it was copied; the stored data below still has its one child.
  item["items"].as_array().clear();
  EXPECT_TRUE(controller.hasCopiedItem());
  EXPECT_FALSE(controller.hasCopiedFieldsBlock());
  EXPECT_EQ(controller.copiedData()->at("data").at("items").as_array().size(), 1u);

  controller.setCopiedFieldsBlock(parseJson(R"({"id": 3, "fields": []})").as_object());
  EXPECT_TRUE(controller.hasCopiedFieldsBlock());
  EXPECT_FALSE(controller.hasCopiedItem());
  EXPECT_TRUE(controller.hasCopiedFieldsBlockOrItem());
  EXPECT_EQ(controller.copiedData()->at("type"), "fields_block");
}

// Values are found by vault, item and field together: the same item with field 5 has none. Both an
// empty text and nullopt remove an entry, so after the two removals the count is back to zero.
TEST_F(ControllerTest, RevealedValuesAreKeyedByVaultItemAndField) {
  EXPECT_EQ(Controller::revealedKey(12345, 678, 90), "12345:678:90");
  controller.setRevealedPasswordFieldPlain(12, 3, 4, "secret");
  controller.setRevealedPasswordFieldPlain(123, 4, 4, "other");
  EXPECT_EQ(secretText(*controller.getRevealedPasswordFieldPlain(12, 3, 4)), "secret");
  EXPECT_FALSE(controller.getRevealedPasswordFieldPlain(12, 3, 5));
  controller.setRevealedPasswordFieldPlain(12, 3, 4, "");
  EXPECT_FALSE(controller.getRevealedPasswordFieldPlain(12, 3, 4));
  controller.setRevealedPasswordFieldPlain(123, 4, 4, std::nullopt);
  EXPECT_EQ(controller.revealedCount(), 0u);
}

TEST_F(ControllerTest, RevealedValueStaysUntilItsLastHolderLetsGo) {
  // Only the addresses of these matter; each stands for a separate holder and the numbers are not
  // used.
  int first = 0, second = 0, late = 0;
  controller.holdRevealedPasswordFieldPlain(12, 3, 4, "secret", &first);
  controller.holdRevealedPasswordFieldPlain(12, 3, 4, "secret", &second);
  controller.holdRevealedPasswordFieldPlain(12, 3, 4, "secret", &second);  // one hold per holder
  controller.releaseRevealedPasswordFieldPlain(12, 3, 4, &first);
  // A bare counter of two holders would reach zero here and drop the value while the second holder
  // still needs it. Holds therefore have to be kept by holder.
  controller.releaseRevealedPasswordFieldPlain(12, 3, 4, &first);  // a second release is no hold
  EXPECT_EQ(secretText(*controller.getRevealedPasswordFieldPlain(12, 3, 4)), "secret");
  controller.releaseRevealedPasswordFieldPlain(12, 3, 4, &second);
  EXPECT_FALSE(controller.getRevealedPasswordFieldPlain(12, 3, 4));

  // A forced removal ends every hold; an old holder letting go afterwards
  // leaves a newer holder's entry alone.
  controller.holdRevealedPasswordFieldPlain(12, 3, 4, "secret", &first);
  // Setting nullopt removes the value no matter who holds it, and the old holders are forgotten
  // with it, so a late release by one of them has nothing to give up.
  controller.setRevealedPasswordFieldPlain(12, 3, 4, std::nullopt);
  controller.holdRevealedPasswordFieldPlain(12, 3, 4, "again", &late);
  controller.releaseRevealedPasswordFieldPlain(12, 3, 4, &first);
  EXPECT_EQ(secretText(*controller.getRevealedPasswordFieldPlain(12, 3, 4)), "again");

  // An empty text holds nothing and gives up the holder's own hold.
  controller.holdRevealedPasswordFieldPlain(12, 3, 4, "", &second);
  controller.holdRevealedPasswordFieldPlain(12, 3, 4, "", &late);
  EXPECT_EQ(controller.revealedCount(), 0u);
}

TEST_F(ControllerTest, RevealedValuesOfAVaultGoWhenItClosesOrIsDeleted) {
  openBoth();
  // Hashes and id are read up front, because closing or deleting destroys the vaults that the
  // pointers lead to. Closing goes by hash, deletion by the text id.
  const std::int64_t a = alpha->idHash(), b = beta->idHash();
  const std::string betaId = beta->id();
  controller.setRevealedPasswordFieldPlain(a, 1, 1, "alpha secret");
  controller.setRevealedPasswordFieldPlain(b, 1, 1, "beta secret");
  controller.openVaultList().closeVault(a);
  EXPECT_FALSE(controller.getRevealedPasswordFieldPlain(a, 1, 1));
  // Closing one vault must not touch what is revealed in another, even where item and field have
  // the same numbers.
  EXPECT_TRUE(controller.getRevealedPasswordFieldPlain(b, 1, 1));
  controller.openVaultList().deleteVault(betaId);
  EXPECT_EQ(controller.revealedCount(), 0u);
}

TEST_F(ControllerTest, StoreHooksRecordOpenIdsAndForgetDeletedVaultSecrets) {
  // Both fakes are shared by all the stores below and kept here as well, so the test can read
  // directly what the hooks wrote.
  auto prefs = std::make_shared<platform::FakePreferenceStore>();
  auto keys = std::make_shared<platform::FakeSecureKeyStore>();
  VaultStartupPrefs startup{Preferences(prefs)};
  VaultPasswordStore passwords{SecureKeyStore(keys), Preferences(prefs)};
  VaultPasswordTipStore tips{SecureKeyStore(keys)};
  {
    // Lives in an inner block and is destroyed before the stores that its hooks were made from.
    Controller global{Controller::storeHooks(startup, passwords, tips, SecureKeyStore(keys))};
    auto vault = std::make_unique<Vault>();
    vault->create(dir() / "Vaults" / "Solo.ostrel", "pw");
    const std::string id = vault->id();
    // Puts in a stored key for the vault as if one had been saved earlier; deletion has to remove
    // it, or the secret would outlive its vault.
    keys->seed("key_" + id, "wrapped");
    global.openVaultList().openVault(std::move(vault));
    // The value is a JSON array of vault ids, here with a single one.
    EXPECT_EQ(prefs->valueOf(kLastSessionOpenIdsKey), "[\"" + id + "\"]");
    global.openVaultList().deleteVault(id);
    // With no vault left open the preference is removed, not kept as an empty array.
    EXPECT_FALSE(prefs->valueOf(kLastSessionOpenIdsKey));
    EXPECT_FALSE(keys->contains("key_" + id));
  }
}

// ---- tags ----

std::vector<std::string> tagsOfItem(Vault& vault, std::int64_t id) {
  std::vector<std::string> out;
  const json::object* item = vault.findItem(id);
  // Gives a marker and not an empty list, so an item that has vanished cannot pass for one without
  // tags.
  if (item == nullptr) return {"<missing>"};
  if (const auto* tags = item->if_contains("tags"))
    for (const auto& tag : tags->as_array()) out.emplace_back(tag.as_string());
  return out;
}

// The item must exist. One that has no history member yet counts as 0, which lets the tests
// compare lengths before and after.
std::size_t historyLength(Vault& vault, std::int64_t id) {
  const auto* history = vault.findItem(id)->if_contains("history");
  return history ? history->as_array().size() : 0;
}

// Read in binary so that no bytes are translated. The tests compare the contents from before and
// after to show that no save took place.
std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A blank name is an error and gives -1. Trimming happens before the comparison with the old name,
// so " work " is the same name and gives 0, and the file is not written.
TEST_F(ControllerTest, RenameTagRefusesABlankNameAndIgnoresTheSameName) {
  openBoth();
  const std::string before = fileBytes(alpha->blobPath());
  EXPECT_EQ(controller.renameTag("work", "   "), -1);
  EXPECT_EQ(controller.renameTag("work", " work "), 0);  // trimmed first
  EXPECT_EQ(tagsOfItem(*alpha, 1), (std::vector<std::string>{"work"}));
  EXPECT_EQ(fileBytes(alpha->blobPath()), before);
}

TEST_F(ControllerTest, RenameTagMergesOntoAnExistingTagAcrossVaultsAndSavesInPlace) {
  openBoth();
  const std::size_t deepHistory = historyLength(*alpha, 3);
  const std::size_t binHistory = historyLength(*alpha, 4);
  const std::size_t untaggedHistory = historyLength(*alpha, 5);

  // bravo, Alpha child (already "home"), mail server; "Work" differs in case.
  EXPECT_EQ(controller.renameTag("work", "home"), 3);
  EXPECT_EQ(tagsOfItem(*alpha, 1), (std::vector<std::string>{"home"}));
  EXPECT_EQ(tagsOfItem(*alpha, 2), (std::vector<std::string>{"home"}));
  EXPECT_EQ(tagsOfItem(*beta, 11), (std::vector<std::string>{"home"}));
  EXPECT_EQ(tagsOfItem(*beta, 10), (std::vector<std::string>{"Work"}));

  // A nested item and an item in the Bin stay where they are, with one new entry each.
  EXPECT_EQ(controller.renameTag("x", "y"), 1);
  // Saving the item must not move it: 3 is still under 2, and its history has grown by exactly one
  // entry.
  EXPECT_EQ(alpha->parentsById.at(3), 2);
  EXPECT_EQ(historyLength(*alpha, 3), deepHistory + 1);
  // The earlier merge gave "home" to 1, 2 and 11; with item 4 in the Bin, which had it from the
  // start, that makes four.
  EXPECT_EQ(controller.renameTag("home", "house"), 4);
  EXPECT_EQ(alpha->parentsById.at(4), -1);
  EXPECT_TRUE(alpha->isItemInTrash(4));
  EXPECT_EQ(historyLength(*alpha, 4), binHistory + 1);
  EXPECT_EQ(historyLength(*alpha, 5), untaggedHistory);  // untagged items are not saved

  // Written to disk, not only in memory.
  alpha->reload();
  // After the reload the tags come from the file, so these lines fail if a rename changed only the
  // document in memory.
  EXPECT_EQ(tagsOfItem(*alpha, 2), (std::vector<std::string>{"house"}));
  EXPECT_EQ(tagsOfItem(*alpha, 3), (std::vector<std::string>{"y"}));
  EXPECT_EQ(alpha->parentsById.at(3), 2);
  // "Work" has survived all three renames, because tags are matched by exact text.
  EXPECT_EQ(controller.listTags(), (std::vector<std::string>{"house", "Work", "y"}));
}

TEST_F(ControllerTest, RemoveTagDropsEveryOccurrenceAndCountsItems) {
  openBoth();
  alpha->findItem(6)->operator[]("tags") = json::array{"dup", "keep", "dup"};
  // The tags were set directly on the item, so the lookups are brought up to date before the
  // controller works with them.
  alpha->reindex();
  // Two occurrences on one item count as one changed item, and "keep" stays.
  EXPECT_EQ(controller.removeTagFromAllItems("dup"), 1);
  EXPECT_EQ(tagsOfItem(*alpha, 6), (std::vector<std::string>{"keep"}));
  // Top-level items have no entry in parentsById. One appearing here would mean that the save had
  // put the item under a parent.
  EXPECT_EQ(alpha->parentsById.count(6), 0u);  // still at the top level
  EXPECT_EQ(controller.removeTagFromAllItems("work"), 3);
  EXPECT_EQ(tagsOfItem(*alpha, 2), (std::vector<std::string>{"home"}));
  // Removing an item's only tag leaves it without tags, but the item itself must still be there;
  // the helper would give its marker otherwise.
  EXPECT_TRUE(tagsOfItem(*beta, 11).empty());
}

// Both files are compared, as a needless save in either vault would change its history or contents
// for nothing.
TEST_F(ControllerTest, RemovingAnUnusedTagWritesNothing) {
  openBoth();
  const std::string alphaFile = fileBytes(alpha->blobPath());
  const std::string betaFile = fileBytes(beta->blobPath());
  EXPECT_EQ(controller.removeTagFromAllItems("nobody"), 0);
  EXPECT_EQ(fileBytes(alpha->blobPath()), alphaFile);
  EXPECT_EQ(fileBytes(beta->blobPath()), betaFile);
}

// Vaults are handled in opening order and there is no rollback. The error reaches the caller, and
// what was saved before it stays changed.
TEST_F(ControllerTest, TagRewriteStopsAtTheFirstFailingSaveAndKeepsEarlierChanges) {
  openBoth();
  // Beta was opened first and saves; Alpha's folder is gone, so its save fails.
  std::filesystem::remove_all(alpha->path());
  EXPECT_ANY_THROW(controller.renameTag("work", "job"));
  EXPECT_EQ(tagsOfItem(*beta, 11), (std::vector<std::string>{"job"}));
  // Reads Beta from disk again, to show that its change was saved before Alpha's failure and not
  // merely left in memory.
  beta->reload();
  EXPECT_EQ(tagsOfItem(*beta, 11), (std::vector<std::string>{"job"}));
}

}  // namespace
}  // namespace ostrel
