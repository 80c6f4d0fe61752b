// What a save writes, the next open must read: text from outside that is not
// UTF-8 and deep item trees once saved vault files that never opened again.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/crypto/secret_pages.h"
#include "core/errors.h"
#include "core/utils/document_maps.h"
#include "core/utils/text.h"
#include "core/vault/document_arena.h"
#include "core/vault/item_nesting.h"
#include "core/vault/merge/vault_merge.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "core/vault/wrappers/vault_file_wrapper.h"
#include "tests/core/vault/vault_items_test_support.h"

namespace ostrel {
namespace {

using testing::VaultItemsTest;

// "Caf\xE9" is Latin-1 for "Café": the bytes a file name may carry on Linux.
constexpr std::string_view kLatin1 = "Caf\xE9 r\xE9sum\xE9";
constexpr std::string_view kRepaired = "Caf\xEF\xBF\xBD r\xEF\xBF\xBDsum\xEF\xBF\xBD";
constexpr std::string_view kValid = "Caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\x91";  // é, a check mark, a key

class VaultRoundTripTest : public VaultItemsTest {
 protected:
  // Opens the vault file again from disk, as the next start would.
  std::unique_ptr<Vault> reopen() const {
    auto reopened = std::make_unique<Vault>();
    reopened->open(vault->path(), vault->masterKey());
    return reopened;
  }
  static std::string titleOf(const Vault& v, std::int64_t id) {
    return std::string(v.findItem(id)->at(doc::kTitle).as_string());
  }

  // A chain of `count` items, each the only child of the one before, with
  // content like a real login; returns the ids, top first.
  std::vector<std::int64_t> addChain(std::size_t count, std::optional<std::int64_t> under = std::nullopt) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < count; ++i) {
      json::object item{
          {"title", "Level " + std::to_string(i + 1)},
          {"tags", json::array{"deep"}},
          {"fields_blocks", json::array{json::object{
                                {"id", 1},
                                {"type", "login"},
                                {"fields", json::array{json::object{{"id", 1}, {"value", "secret"}},
                                                       json::object{{"id", 2}, {"values", json::array{"a", "b"}}}}}}}}};
      ids.push_back(add(std::move(item), ids.empty() ? under : std::optional<std::int64_t>(ids.back())));
    }
    return ids;
  }
};

// ---- text that is not UTF-8 ----

TEST_F(VaultRoundTripTest, TextThatIsNotUtf8IsReplacedWhereItEntersAndTheVaultReopens) {
  struct Case {
    const char* name;
    // Puts kLatin1 into the vault through one entry point; gives the id of
    // the item that should hold the repaired text and reads it back.
    std::function<std::string(Vault&)> write;
  };
  const std::string bad(kLatin1);
  const std::vector<Case> cases = {
      {"title of a new item",
       [&](Vault& v) {
         const auto id = jsonToInt64(v.addItem(json::object{{"title", bad}}).at("id")).value();
         return std::string(reopen()->findItem(id)->at("title").as_string());
       }},
      {"title set by an update",
       [&](Vault& v) {
         const std::int64_t id = add({{"title", "Bank"}});
         json::object edited = *v.getItem(id);
         edited["title"] = bad;
         v.updateItem(edited);
         return std::string(reopen()->findItem(id)->at("title").as_string());
       }},
      {"tag and field value",
       [&](Vault&) {
         const std::int64_t id = add(
             {{"title", "Bank"},
              {"tags", json::array{bad}},
              {"fields_blocks", json::array{json::object{
                                    {"id", 1}, {"fields", json::array{json::object{{"id", 1}, {"value", bad}}}}}}}});
         const auto again = reopen();
         const json::object& field =
             again->findItem(id)->at("fields_blocks").as_array()[0].at("fields").as_array()[0].as_object();
         EXPECT_EQ(again->findItem(id)->at("tags").as_array()[0].as_string(), field.at("value").as_string());
         return std::string(field.at("value").as_string());
       }},
      {"key of an attribute",
       [&](Vault& v) {
         const auto id = jsonToInt64(v.addItem(json::object{{"title", "Bank"}, {bad, "x"}}).at("id")).value();
         const auto again = reopen();
         for (const auto& member : *again->findItem(id))
           if (member.value().is_string() && member.value().get_string() == "x") return std::string(member.key());
         return std::string();
       }},
      {"attachment file name",
       [&](Vault& v) {
         // As the file editor does: the entry is built from the picked path,
         // then the edited copy is stored.
         const std::int64_t id = add({{"title", "Scans"}});
         const std::optional<std::string> leaf = v.addFileBytes(asBytes("%PDF"));
         if (!leaf) return std::string("no attachment name");
         json::object edited = *v.getItem(id);
         VaultFileWrapper entry = VaultFileWrapper::fromPath("/home/me/" + bad + ".pdf", *leaf);
         edited["files"] = json::array{entry.takeObject()};
         v.updateItem(edited);
         return std::string(reopen()->findItem(id)->at("files").as_array()[0].at("title").as_string());
       }},
      {"device name in history",
       [&](Vault& v) {
         v.setDeviceNameSource([&] { return bad; });
         const std::int64_t id = add({{"title", "Bank"}});
         return std::string(reopen()->findItem(id)->at("history").as_array()[0].at("device").as_string());
       }},
      {"default login",
       [&](Vault& v) {
         v.setDefaultLogin(bad);
         v.save();
         return reopen()->defaultLogin().value_or("");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vault = makeVault(std::string("Case ") + std::to_string(&c - cases.data()));
    std::string read;
    ASSERT_NO_THROW(read = c.write(*vault));
    EXPECT_EQ(read, kRepaired);
  }
}

TEST_F(VaultRoundTripTest, ValidTextIsNeverTouched) {
  const std::string good(kValid);
  const std::int64_t id = add({{"title", good}, {good, good}});
  vault->setDefaultLogin(good);
  vault->save();
  const auto again = reopen();
  EXPECT_EQ(titleOf(*again, id), good);
  EXPECT_EQ(again->findItem(id)->at(good).as_string(), good);
  EXPECT_EQ(again->defaultLogin(), good);
}

TEST_F(VaultRoundTripTest, BytesThatSlipPastTheEntryPointsAreRepairedOnSave) {
  // A live item edited in place skips the entry points; the save still
  // never writes a file the reader refuses. A large vault's save seals while
  // it serialises, a small one's after.
  for (const std::size_t notesBytes : {std::size_t{100}, std::size_t{9} << 20}) {
    SCOPED_TRACE(notesBytes);
    const std::string notes(notesBytes, 'n');
    const std::int64_t id = add(json::object{
        {"title", "Bank"},
        {"fields_blocks",
         json::array{json::object{{"id", 1}, {"fields", json::array{json::object{{"id", 1}, {"value", notes}}}}}}}});
    (*vault->findItem(id))["title"] = std::string(kLatin1);
    vault->save();
    const auto again = reopen();
    EXPECT_EQ(titleOf(*again, id), kRepaired);
    EXPECT_EQ(again->findItem(id)->at("fields_blocks").at(0).at("fields").at(0).at("value").as_string(), notes);
    (*vault->findItem(id))["title"] = "Bank";
  }
}

// ---- large vaults ----

// A vault file of several MiB is parsed into pages a helper faults in while
// the key is derived and the file decrypted: the document reads back whole.
TEST_F(VaultRoundTripTest, ALargeVaultOpenedWithItsPasswordReadsBackWhole) {
  std::string notes(6 << 20, 'n');
  for (std::size_t i = 0; i < notes.size(); i += 1000) notes[i] = static_cast<char>('a' + i / 1000 % 26);
  const std::int64_t big = add(json::object{
      {"title", "Big"},
      {"fields_blocks",
       json::array{json::object{
           {"id", 1}, {"type", "generic"}, {"fields", json::array{json::object{{"id", 1}, {"value", notes}}}}}}}});
  const std::int64_t small = add(json::object{{"title", "Small"}, {"tags", json::array{"after"}}});
  vault->close();

  Vault again;
  again.open(dir() / "Vaults" / "Private.ostrel", std::nullopt, "pw");
  EXPECT_EQ(titleOf(again, small), "Small");
  EXPECT_EQ(again.findItem(big)->at("fields_blocks").at(0).at("fields").at(0).at("value").as_string(), notes);
  // The whole document fits the block mapped ahead of the parse.
  ASSERT_NE(again.documentArena(), nullptr);
  EXPECT_EQ(again.documentArena()->bytesReserved(), secretPagesSize(2 * std::filesystem::file_size(again.blobPath())));
}

// ---- nesting depth ----

TEST_F(VaultRoundTripTest, ATreeAtTheNestingLimitSavesAndReopens) {
  const std::vector<std::int64_t> chain = addChain(kMaxItemNestingLevels);
  // An update of the deepest item adds the deepest history record there is.
  json::object edited = *vault->getItem(chain.back());
  edited["fields_blocks"].as_array()[0].at("fields").as_array()[1].as_object()["values"] = json::array{"c"};
  vault->updateItem(edited, std::nullopt, true, false);

  const auto again = reopen();
  EXPECT_EQ(again->getItemParents(chain.back()).size(), kMaxItemNestingLevels - 1);
  EXPECT_EQ(titleOf(*again, chain.back()), "Level 100");
}

TEST_F(VaultRoundTripTest, EveryWayOfPlacingItemsRefusesToNestPastTheLimit) {
  // A chain of 60 and a separate chain of 41: 60 + 41 levels is one too many.
  const std::vector<std::int64_t> deep = addChain(60);
  const std::vector<std::int64_t> other = addChain(41);
  auto source = makeVault("Source");
  const std::int64_t pasted = jsonToInt64(source->addItem(json::object{{"title", "Pasted"}}).at("id")).value();
  std::int64_t child = pasted;
  for (int i = 0; i < 40; ++i)
    child = jsonToInt64(source->addItem(json::object{{"title", "Below"}}, child).at("id")).value();

  struct Case {
    const char* name;
    std::function<void()> place;
  };
  const std::vector<Case> cases = {
      {"add",
       [&] {
         vault->addItem(json::object{{"title", "Too deep"}}, addChain(40, deep.back()).back());
       }},
      {"move", [&] { vault->moveItem(other.front(), deep.back()); }},
      {"update with a new parent", [&] { vault->updateItem(*vault->getItem(other.front()), deep.back()); }},
      {"paste from another vault", [&] { vault->copyItemFromAnotherVault(*source, pasted, deep.back()); }},
      {"insert a whole tree",
       [&] {
         json::object tree = utils::clone(*source->findItem(pasted));
         eraseKey(tree, "id");
         vault->insertItemIntoTree(std::move(tree), deep.back());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string beforeCase = toJsonText(vault->data);
    const auto entries = testing::sortedEntryNames(vault->path());
    try {
      c.place();
      ADD_FAILURE() << "placed";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Items cannot be nested more than 100 levels deep");
    }
    if (std::string(c.name) != "add") {  // the add case built its own chain first
      EXPECT_EQ(toJsonText(vault->data), beforeCase);
      EXPECT_EQ(testing::sortedEntryNames(vault->path()), entries);  // no attachment or temporary left
    }
  }
  // One level less fits, and what fits reopens.
  vault->moveItem(other.front(), deep[deep.size() - 2]);
  EXPECT_EQ(reopen()->getItemParents(other.back()).size(), kMaxItemNestingLevels - 1);
}

TEST_F(VaultRoundTripTest, MergeKeepsTheLocalPlaceOfAnItemThatWouldNestTooDeep) {
  // Both copies hold the same chain of 100; the remote one adds an item
  // under its deepest item and one under the item above it.
  auto remote = makeVault("Remote");
  json::object top;
  json::object* at = &top;
  for (std::int64_t id = 1; id <= 100; ++id) {
    *at = json::object{{"id", id}, {"title", "Level " + std::to_string(id)}, {"items", json::array()}};
    if (id < 100) at = &at->at("items").as_array().emplace_back(json::object()).as_object();
  }
  vault->data["items"] = json::array{top};
  vault->reindex();
  vault->save();
  remote->data["items"] = json::array{top};
  remote->reindex();
  remote->findItem(100)->at("items").as_array().emplace_back(json::object{{"id", 1000}, {"title", "Too deep"}});
  remote->findItem(99)->at("items").as_array().emplace_back(json::object{{"id", 999}, {"title", "Fits"}});
  remote->reindex();

  syncVaults(*vault, *remote);
  const auto again = reopen();
  ASSERT_NE(again->findItem(1000), nullptr);
  EXPECT_TRUE(again->getItemParents(1000).empty());  // kept at the top level
  EXPECT_EQ(again->getItemParents(999).size(), kMaxItemNestingLevels - 1);
}

// ---- closing ----

TEST_F(VaultRoundTripTest, CloseWipesTheMasterKey) {
  const std::size_t size = vault->masterKey().size();
  ASSERT_EQ(size, 32u);
  // The buffer keeps its capacity after the wipe, so it can be looked at.
  const std::uint8_t* bytes = vault->masterKey().data();
  vault->close();
  EXPECT_TRUE(vault->masterKey().empty());
  EXPECT_TRUE(std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(vault->itemsById.empty());
  EXPECT_THROW(vault->save(), ArgumentError);  // nothing left to seal with
}

}  // namespace
}  // namespace ostrel
