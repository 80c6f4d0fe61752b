#include "core/controllers/controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/settings/preferences.h"
#include "core/settings/secure_key_store.h"
#include "core/utils/text.h"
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
constexpr const char* kBetaItems = R"([
  {"id": 10, "title": "Zeta", "tags": ["Work"]},
  {"id": 11, "title": "mail server", "pinned": true, "tags": ["work"]}
])";

std::vector<std::string> titles(const json::array& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(optString(item.as_object(), "title").value_or("?"));
  return out;
}

std::vector<std::int64_t> ids(const json::array& items) {
  std::vector<std::int64_t> out;
  for (const auto& item : items) out.push_back(optInt64(item.as_object(), "id").value_or(0));
  return out;
}

const json::array& childrenOf(const json::value& item) { return item.as_object().at("items").as_array(); }

class ControllerTest : public testing::TempDirTest {
 protected:
  Vault& open(const std::string& name, const char* items) {
    auto vault = std::make_unique<Vault>();
    vault->create(dir() / "Vaults" / (name + ".ostrel"), "pw");
    if (items) vault->data["items"] = parseJson(items);
    vault->reindex();
    Vault* raw = vault.get();
    controller.openVaultList().openVault(std::move(vault));
    return *raw;
  }
  void openBoth() {
    beta = &open("Beta", kBetaItems);
    alpha = &open("Alpha", kAlphaItems);
  }

  Controller controller{OpenVaultList::Hooks{}};
  Vault* alpha = nullptr;
  Vault* beta = nullptr;
};

TEST_F(ControllerTest, NothingOpenListsNothing) {
  EXPECT_TRUE(controller.listItems().empty());
  EXPECT_TRUE(controller.listItems({.filterText = "a"}).empty());
  EXPECT_TRUE(controller.listPinnedItems().empty());
  EXPECT_TRUE(controller.listItemsByTags().empty());
  EXPECT_TRUE(controller.listTags().empty());
}

TEST_F(ControllerTest, EmptyVaultGivesABareRootAndNothingWhenFiltered) {
  Vault& empty = open("Empty.2024", nullptr);
  const json::array all = controller.listItems();
  ASSERT_EQ(all.size(), 1u);
  const json::object& root = all[0].as_object();
  EXPECT_EQ(root.at("title"), "Empty.2024");  // only the last extension goes
  EXPECT_EQ(root.at("is_vault"), true);
  EXPECT_EQ(root.at("_vault_id"), empty.idHash());
  EXPECT_FALSE(root.contains("id"));
  EXPECT_TRUE(root.at("items").as_array().empty());
  EXPECT_TRUE(controller.listItems({.filterText = "x"}).empty());
  EXPECT_TRUE(controller.listItems({.filterTags = {"x"}}).empty());
}

TEST_F(ControllerTest, UnfilteredListingIsOneRootPerVaultInOpeningOrderWithTheBinLast) {
  openBoth();
  const json::array all = controller.listItems();
  ASSERT_EQ(titles(all), (std::vector<std::string>{"Beta", "Alpha"}));
  EXPECT_EQ(titles(childrenOf(all[0])), (std::vector<std::string>{"mail server", "Zeta"}));
  EXPECT_EQ(titles(childrenOf(all[1])), (std::vector<std::string>{"alpha mail", "bravo", "charlie", "Bin"}));
  // "_vault_id" at every depth of the copy.
  const json::value& deep = childrenOf(childrenOf(childrenOf(all[1])[1])[0])[0];
  EXPECT_EQ(deep.as_object().at("title"), "deep");
  EXPECT_EQ(deep.as_object().at("_vault_id"), alpha->idHash());
  EXPECT_EQ(childrenOf(all[0])[1].as_object().at("_vault_id"), beta->idHash());
  EXPECT_EQ(controller.listItems({.filterText = ""}), all);  // an empty text is no filter
}

TEST_F(ControllerTest, ListingIsACopyOfTheDocument) {
  openBoth();
  json::array all = controller.listItems();
  all[1].as_object()["items"].as_array()[1].as_object()["title"] = "changed";
  EXPECT_EQ(alpha->itemsById.at(1)->at("title"), "bravo");
  EXPECT_FALSE(alpha->itemsById.at(1)->contains("_vault_id"));
}

struct FilterCase {
  const char* name;
  ListItemsOptions options;
  std::vector<std::int64_t> expectedIds;
};

class ControllerFilterTest : public ControllerTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ControllerFilterTest, GivesTheFlatListOfMatchesAcrossVaults) {
  openBoth();
  const json::array found = controller.listItems(GetParam().options);
  EXPECT_EQ(ids(found), GetParam().expectedIds);
  for (const auto& item : found) EXPECT_FALSE(item.as_object().contains("is_vault"));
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
                             FilterCase{"TextAndTagTogether", {.filterTags = {"work"}, .filterText = "child"}, {2}}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ControllerTest, MatchingParentStillHoldsTheMatchingChild) {
  openBoth();
  const json::array found = controller.listItems({.filterTags = {"work"}});
  ASSERT_EQ(ids(found).back(), 1);
  EXPECT_EQ(ids(childrenOf(found.back())), std::vector<std::int64_t>{2});
}

TEST_F(ControllerTest, ExcludedIdsAreRemovedAtEveryDepth) {
  openBoth();
  const json::array all = controller.listItems({.excludedItemIds = {2, 5, 10}});
  EXPECT_EQ(ids(childrenOf(all[0])), std::vector<std::int64_t>{11});
  const json::array& alphaItems = childrenOf(all[1]);
  EXPECT_EQ(ids(alphaItems), (std::vector<std::int64_t>{1, 6, -1}));
  EXPECT_TRUE(childrenOf(alphaItems[0]).empty());
  // A map without "items" gets an empty list.
  EXPECT_TRUE(childrenOf(childrenOf(all[0])[0]).empty());
}

TEST_F(ControllerTest, LinkPickerLeavesOutTheBinItsContentTheItemAndItsLinks) {
  openBoth();
  const json::array picker = controller.listItemsForLinkPicker({5}, 2, *alpha);
  ASSERT_EQ(picker.size(), 1u);
  const json::array& items = childrenOf(picker[0]);
  EXPECT_EQ(ids(items), (std::vector<std::int64_t>{1, 6}));
  EXPECT_TRUE(childrenOf(items[0]).empty());
  EXPECT_EQ(ids(childrenOf(items[1])), std::vector<std::int64_t>{7});
}

TEST_F(ControllerTest, PinnedItemsAreTheLiveMapsOutsideTheBinByTitle) {
  openBoth();
  const auto pinned = controller.listPinnedItems();
  ASSERT_EQ(pinned.size(), 3u);
  EXPECT_EQ(pinned[0], alpha->itemsById.at(5));
  EXPECT_EQ(pinned[1], alpha->itemsById.at(1));
  EXPECT_EQ(pinned[2], beta->itemsById.at(11));
  // The transient vault id is written into the documents, children too.
  EXPECT_EQ(alpha->itemsById.at(2)->at("_vault_id"), alpha->idHash());
  EXPECT_EQ(beta->itemsById.at(11)->at("_vault_id"), beta->idHash());
}

TEST_F(ControllerTest, ItemsByTagGroupEveryTagAcrossVaultsWithoutBinItems) {
  openBoth();
  const auto byTag = controller.listItemsByTags();
  std::map<std::string, std::vector<json::object*>> groups;
  std::vector<std::string> order;
  for (const auto& group : byTag) {
    EXPECT_EQ(group.id, Vault::computeIdHash(group.tag));
    groups[group.tag] = group.items;
    order.push_back(utils::toLowerText(group.tag));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"home", "work", "work", "x"}));
  EXPECT_EQ(groups["home"], std::vector<json::object*>{alpha->itemsById.at(2)});  // item 4 is in the Bin
  EXPECT_EQ(groups["work"],
            (std::vector<json::object*>{beta->itemsById.at(11), alpha->itemsById.at(1), alpha->itemsById.at(2)}));
  EXPECT_EQ(groups["Work"], std::vector<json::object*>{beta->itemsById.at(10)});

  const json::object pseudo = byTag.front().toItemMap();
  EXPECT_EQ(pseudo.at("id"), Vault::computeIdHash("home"));
  EXPECT_EQ(pseudo.at("title"), "home");
  EXPECT_EQ(pseudo.at("_vault_id"), -1);
  EXPECT_EQ(pseudo.at("_is_tag"), true);
  EXPECT_EQ(ids(pseudo.at("items").as_array()), std::vector<std::int64_t>{2});
}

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
    ASSERT_EQ(item.has_value(), c.title.has_value());
    if (item) {
      EXPECT_EQ(optString(*item, "title"), c.title);
    }
  }
  const auto root = controller.getItem({std::nullopt, alpha->idHash()});
  EXPECT_TRUE(root->at("items").as_array().empty());

  auto wrapper = controller.getItemWrapper(VaultItem{1, alpha->idHash()});
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(wrapper->vaultId(), alpha->idHash());
  EXPECT_EQ(wrapper->items()[0].as_object().at("_vault_id"), alpha->idHash());
  wrapper->setTitle("edited copy");
  EXPECT_EQ(alpha->itemsById.at(1)->at("title"), "bravo");
  EXPECT_FALSE(controller.getItemWrapper(std::nullopt));
  EXPECT_FALSE(controller.getItemWrapper(VaultItem{99, alpha->idHash()}));
}

TEST_F(ControllerTest, ClipboardKeepsADeepCopyUntilReplaced) {
  EXPECT_FALSE(controller.hasCopiedFieldsBlockOrItem());
  json::object item = parseJson(R"({"id": 1, "items": [{"id": 2}]})").as_object();
  controller.setCopiedItem(item);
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

TEST_F(ControllerTest, RevealedValuesOfAVaultGoWhenItClosesOrIsDeleted) {
  openBoth();
  const std::int64_t a = alpha->idHash(), b = beta->idHash();
  const std::string betaId = beta->id();
  controller.setRevealedPasswordFieldPlain(a, 1, 1, "alpha secret");
  controller.setRevealedPasswordFieldPlain(b, 1, 1, "beta secret");
  controller.openVaultList().closeVault(a);
  EXPECT_FALSE(controller.getRevealedPasswordFieldPlain(a, 1, 1));
  EXPECT_TRUE(controller.getRevealedPasswordFieldPlain(b, 1, 1));
  controller.openVaultList().deleteVault(betaId);
  EXPECT_EQ(controller.revealedCount(), 0u);
}

TEST_F(ControllerTest, DefaultHooksRecordOpenIdsAndForgetDeletedVaultSecrets) {
  auto prefs = std::make_shared<platform::FakePreferenceStore>();
  auto keys = std::make_shared<platform::FakeSecureKeyStore>();
  Preferences::bind(prefs);
  SecureKeyStore::bind(keys);
  VaultStartupPrefs::resetInstanceForTesting();
  VaultPasswordStore::resetInstanceForTesting();
  VaultPasswordTipStore::resetInstanceForTesting();
  {
    Controller global;
    auto vault = std::make_unique<Vault>();
    vault->create(dir() / "Vaults" / "Solo.ostrel", "pw");
    const std::string id = vault->id();
    keys->seed("key_" + id, "wrapped");
    global.openVaultList().openVault(std::move(vault));
    EXPECT_EQ(prefs->valueOf(kLastSessionOpenIdsKey), "[\"" + id + "\"]");
    global.openVaultList().deleteVault(id);
    EXPECT_FALSE(prefs->valueOf(kLastSessionOpenIdsKey));
    EXPECT_FALSE(keys->contains("key_" + id));
  }
  VaultStartupPrefs::resetInstanceForTesting();
  VaultPasswordStore::resetInstanceForTesting();
  VaultPasswordTipStore::resetInstanceForTesting();
  Preferences::bind(nullptr);
  SecureKeyStore::bind(nullptr);
}

// ---- tags ----

std::vector<std::string> tagsOfItem(Vault& vault, std::int64_t id) {
  std::vector<std::string> out;
  const json::object* item = vault.findItem(id);
  if (item == nullptr) return {"<missing>"};
  if (const auto* tags = item->if_contains("tags"))
    for (const auto& tag : tags->as_array()) out.emplace_back(tag.as_string());
  return out;
}

std::size_t historyLength(Vault& vault, std::int64_t id) {
  const auto* history = vault.findItem(id)->if_contains("history");
  return history ? history->as_array().size() : 0;
}

std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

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
  EXPECT_EQ(alpha->parentsById.at(3), 2);
  EXPECT_EQ(historyLength(*alpha, 3), deepHistory + 1);
  EXPECT_EQ(controller.renameTag("home", "house"), 4);
  EXPECT_EQ(alpha->parentsById.at(4), -1);
  EXPECT_TRUE(alpha->isItemInTrash(4));
  EXPECT_EQ(historyLength(*alpha, 4), binHistory + 1);
  EXPECT_EQ(historyLength(*alpha, 5), untaggedHistory);  // untagged items are not saved

  // Written to disk, not only in memory.
  alpha->reload();
  EXPECT_EQ(tagsOfItem(*alpha, 2), (std::vector<std::string>{"house"}));
  EXPECT_EQ(tagsOfItem(*alpha, 3), (std::vector<std::string>{"y"}));
  EXPECT_EQ(alpha->parentsById.at(3), 2);
  EXPECT_EQ(controller.listTags(), (std::vector<std::string>{"house", "Work", "y"}));
}

TEST_F(ControllerTest, RemoveTagDropsEveryOccurrenceAndCountsItems) {
  openBoth();
  alpha->findItem(6)->operator[]("tags") = json::array{"dup", "keep", "dup"};
  alpha->reindex();
  EXPECT_EQ(controller.removeTagFromAllItems("dup"), 1);
  EXPECT_EQ(tagsOfItem(*alpha, 6), (std::vector<std::string>{"keep"}));
  EXPECT_EQ(alpha->parentsById.count(6), 0u);  // still at the top level
  EXPECT_EQ(controller.removeTagFromAllItems("work"), 3);
  EXPECT_EQ(tagsOfItem(*alpha, 2), (std::vector<std::string>{"home"}));
  EXPECT_TRUE(tagsOfItem(*beta, 11).empty());
}

TEST_F(ControllerTest, RemovingAnUnusedTagWritesNothing) {
  openBoth();
  const std::string alphaFile = fileBytes(alpha->blobPath());
  const std::string betaFile = fileBytes(beta->blobPath());
  EXPECT_EQ(controller.removeTagFromAllItems("nobody"), 0);
  EXPECT_EQ(fileBytes(alpha->blobPath()), alphaFile);
  EXPECT_EQ(fileBytes(beta->blobPath()), betaFile);
}

TEST_F(ControllerTest, TagRewriteStopsAtTheFirstFailingSaveAndKeepsEarlierChanges) {
  openBoth();
  // Beta was opened first and saves; Alpha's folder is gone, so its save fails.
  std::filesystem::remove_all(alpha->path());
  EXPECT_ANY_THROW(controller.renameTag("work", "job"));
  EXPECT_EQ(tagsOfItem(*beta, 11), (std::vector<std::string>{"job"}));
  beta->reload();
  EXPECT_EQ(tagsOfItem(*beta, 11), (std::vector<std::string>{"job"}));
}

}  // namespace
}  // namespace ostrel
