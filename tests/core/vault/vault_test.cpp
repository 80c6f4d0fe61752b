/*
 * Drives the vault class against real folders on disk and checks that its in-memory document, its
 * lookup indexes and its encrypted main file agree. A typical test creates a vault with a
 * password, edits the public `data` document directly, then calls `reindex` or `save` and opens
 * the folder again through a second object. Edits made straight to `data` bypass the indexes, so a
 * reindex has to come before index lookups. The checks on stored content decrypt the main file
 * themselves instead of relying on the vault's own loading. The remaining tests cover renaming,
 * the id hash and the default login.
 */
#include "core/vault/vault.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/utils/files.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {
namespace fs = std::filesystem;

// Vault folders sit under the per-test temporary directory, which the base class deletes
// afterwards, so a name such as "Private" can be reused between tests without clashing.
class VaultTest : public testing::TempDirTest {
 protected:
  fs::path vaultsDir() const { return dir() / "Vaults"; }
  fs::path folder(const std::string& name = "Private") const { return vaultsDir() / (name + ".ostrel"); }

  // Creates the folder on disk with password "pw", which the tests that reopen by password must
  // repeat. The folder outlives the returned object, so a caller may drop the result and still
  // open the vault.
  std::unique_ptr<Vault> created(const std::string& name = "Private") {
    auto v = std::make_unique<Vault>();
    v->create(folder(name), "pw");
    return v;
  }
  // Reads the bytes on disk and decrypts them with the vault's master key, so the result shows
  // what was really written even when `data` in memory differs.
  std::string decryptedText(const Vault& v) {
    const SecureBytes plain = decryptVaultMainBlobBytes(utils::readFile(v.blobPath()), v.masterKey());
    return std::string(plain.data(), plain.data() + plain.size());
  }
};

TEST_F(VaultTest, NewVaultFolderHoldsIdVaultAndOneKeyFile) {
  auto v = created();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order; after sorting, "id", "key_..." and "vault" land at
  // fixed positions.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "id");
  EXPECT_TRUE(names[1].starts_with("key_"));
  EXPECT_EQ(names[2], "vault");
  const Bytes id = utils::readFile(folder() / "id");
  EXPECT_EQ(id.size(), 43u);
  const std::string idText(id.begin(), id.end());
  // Padding, line break and the two symbols of standard Base64 are ruled out. The file holds the
  // bare id, which is why its whole text can be compared with `id()` below without trimming.
  EXPECT_EQ(idText.find_first_of("=\n+/"), std::string::npos);

  Vault reopened;
  reopened.open(folder(), std::nullopt, "pw");
  EXPECT_EQ(reopened.id(), idText);
  EXPECT_EQ(reopened.data.at("metadata").at("version").as_string(), "1");
  EXPECT_EQ(reopened.name(), "Private");
  EXPECT_EQ(reopened.idHash(), v->idHash());
}

TEST_F(VaultTest, CreatingOverAnExistingFolderFails) {
  created();
  Vault again;
  try {
    again.create(folder(), "pw");
    // Reached only if `create` did not throw; without it a silent success would pass the test.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Folder " + folder().string() + " already exists");
  }
  Vault v;
  v.open(folder(), std::nullopt, "pw");  // the first vault is untouched
}

TEST_F(VaultTest, OpenErrorsAreTheDocumentedOnes) {
  created();
  Vault v;
  EXPECT_THROW(v.open(folder(), std::nullopt, "wrong"), Error);
  try {
    v.open(folder("Missing"), std::nullopt, "pw");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Folder " + folder("Missing").string() + " does not exist");
  }
  // Passing a key in place of a password skips the password step, so a wrong key shows up as the
  // more specific `AuthenticationError`.
  const SecureBytes wrongKey = generateRandomSecureBytes(32);
  EXPECT_THROW(v.open(folder(), wrongKey.view()), AuthenticationError);
}

TEST_F(VaultTest, OlderVaultFileIsRewrittenInTheCurrentForm) {
  auto v = created();
  const std::string doc = R"({"metadata":{"version":"1"},"items":[{"id":5,"title":"Old"}]})";
  // Replaces the main file with one in the earlier format, sealed under the same master key so
  // that the vault can still be opened with it.
  utils::writeFile(v->blobPath(), sealOstrelVaultAesGcm(kVaultBlobMagicV2, asBytes(doc), v->masterKey()));
  Vault reopened;
  // No save follows, so the change to version 3 checked below has to come from opening alone.
  reopened.open(folder(), v->masterKey().view());
  EXPECT_EQ(vaultBlobFormatVersion(utils::readFile(v->blobPath())), 3);
  EXPECT_EQ(reopened.itemsById.at(5)->at("title").as_string(), "Old");
}

TEST_F(VaultTest, TransientKeysNeverReachTheDisk) {
  auto v = created();
  // Underscore keys are planted at three depths: the root, an item, and a block inside that item.
  // Stripping must therefore descend through lists of objects and not stop at the top level.
  v->data["_root"] = 1;
  v->data["items"] = json::array{json::object{
      {"id", 1},
      {"_vault_id", 99},
      {"_new_files", json::array{"a"}},
      {"fields_blocks", json::array{json::object{{"type", "login"}, {"_level", 2}}}},
      {"nested", json::array{json::array{json::object{{"_kept", true}}}}},
  }};
  v->save();
  const std::string onDisk = decryptedText(*v);
  EXPECT_EQ(onDisk.find("_root"), std::string::npos);
  EXPECT_EQ(onDisk.find("_vault_id"), std::string::npos);
  EXPECT_EQ(onDisk.find("_new_files"), std::string::npos);
  EXPECT_EQ(onDisk.find("_level"), std::string::npos);
  // A list inside a list is not entered.
  EXPECT_NE(onDisk.find("_kept"), std::string::npos);
  // Memory keeps them.
  EXPECT_TRUE(v->data.contains("_root"));
  EXPECT_TRUE(v->data.at("items").as_array()[0].as_object().contains("_vault_id"));
  // And what is written parses back to the same document minus those keys.
  const json::value back = parseJson(onDisk);
  EXPECT_EQ(back.at("items").as_array()[0].at("fields_blocks").as_array()[0].at("type").as_string(), "login");
}

TEST_F(VaultTest, ReindexCoversTagsTypesParentsAndDeletedItems) {
  auto v = created();
  // Three items result: 1, its child 2, and one without an id, which is indexed under 0. The block
  // whose type is null adds nothing to the type set.
  v->data["items"] = json::array{
      json::object{{"id", 1},
                   {"tags", json::array{"home"}},
                   {"fields_blocks", json::array{json::object{{"type", "login"}}, json::object{{"type", nullptr}}}},
                   {"items", json::array{json::object{{"id", 2}, {"tags", json::array{"binned"}}}}}},
      json::object{{"title", "no id"}},
  };
  // Id 2 is both live and marked deleted, so reindexing drops that mark. No item has id 77, so its
  // mark stays.
  v->data["deleted_items"] = json::object{{"2", 1234}, {"77", 1}};
  v->reindex();
  EXPECT_EQ(v->itemsCount(), 3u);
  EXPECT_TRUE(v->itemsById.contains(0));
  EXPECT_EQ(v->parentsById.at(2), 1);
  // Top-level items get no entry in the parent index; absence is how they are told apart from
  // nested ones.
  EXPECT_FALSE(v->parentsById.contains(1));
  EXPECT_EQ(v->tagSet, (std::set<std::string>{"binned", "home"}));
  EXPECT_EQ(v->itemTypeSet, (std::set<std::string>{"login"}));
  EXPECT_FALSE(v->data.at("deleted_items").as_object().contains("2"));
  EXPECT_TRUE(v->data.at("deleted_items").as_object().contains("77"));
  // Missing lists are made; a list that is not a list stops the walk.
  for (const char* key : {"fields_blocks", "tags", "items"}) EXPECT_TRUE(v->findItem(2)->at(key).is_array()) << key;
  json::object& first = v->data["items"].as_array()[0].as_object();
  for (const char* key : {"fields_blocks", "tags", "items"}) {
    json::value kept = first[key];
    first[key] = "not a list";
    EXPECT_THROW(v->reindex(), FormatError) << key;
    // Restored before the next round, so that each failure is caused by the one key under test.
    first[key] = kept;
  }
  // A walk that threw leaves nothing behind that harms the next one: the count is again 3, not a
  // partial or doubled number.
  v->reindex();
  EXPECT_EQ(v->itemsCount(), 3u);
}

TEST_F(VaultTest, AnItemAddedToALargeVaultOpenedOnlyToChangeItReadsBackAsSerialized) {
  auto v = created();
  // Past a megabyte, so the save takes the large-file write.
  json::array items;
  // The notes alone come to 3000 × 400 = 1,200,000 characters, above the 1,048,576 bytes asserted
  // below.
  for (int i = 1; i <= 3000; ++i)
    items.push_back(json::object{{"id", i},
                                 {"title", "Item " + std::to_string(i)},
                                 {"history", json::array{json::object{{"timestamp", i}, {"device", "d"}}}},
                                 {"notes", std::string(400, static_cast<char>('a' + i % 26))}});
  v->data["items"] = std::move(items);
  v->reindex();
  v->save();
  ASSERT_GT(fs::file_size(v->blobPath()), std::size_t{1} << 20);

  Vault opened;
  opened.open(folder(), v->masterKey().view());
  // The new item carries no id, so it is read from the item that `addItem` returns. `save` is not
  // called here: `addItem` itself must have written the file that the next line decrypts.
  const std::int64_t added = ItemWrapper(opened.addItem(json::object{{"title", "Added"}})).id();
  EXPECT_EQ(decryptedText(opened), Vault::serializeForSave(opened.data));

  Vault again;
  again.open(folder(), v->masterKey().view());
  EXPECT_EQ(again.itemsCount(), 3001u);
  EXPECT_EQ(again.itemsById.at(added)->at("title").as_string(), "Added");
  // Comparing serialized text also covers key order and the position of the added item, which the
  // count and title checks would miss.
  EXPECT_EQ(Vault::serializeForSave(again.data), Vault::serializeForSave(opened.data));
}

TEST_F(VaultTest, AnInsertedItemIsIndexedAsAFullWalkIndexesIt) {
  struct Case {
    const char* name;
    const char* items;
    const char* item;
    std::optional<std::int64_t> parent;
  };
  // Each case aims at a way in which updating the indexes in place could differ from rebuilding
  // them: a growing list may move its siblings, a parent may be unknown, or an id may occur twice,
  // where both routes must pick the same item and parent.
  const Case cases[] = {
      {"AtTheTopBesideFoldersWithChildren", R"([{"id":1,"items":[{"id":2,"items":[{"id":3}]}]},{"id":4,"tags":["a"]}])",
       R"({"id":9,"tags":["b"],"fields_blocks":[{"type":"login"}]})", std::nullopt},
      {"UnderAParentWhoseChildrenMove", R"([{"id":1,"items":[{"id":2,"items":[{"id":3}]},{"id":5}]}])",
       R"({"id":9,"items":[{"id":10,"tags":["c"]}]})", 1},
      {"UnderAParentWithoutChildren", R"([{"id":1}])", R"({"id":9})", 1},
      {"UnderAnUnknownParent", R"([{"id":1}])", R"({"id":9})", 77},
      {"WithTheIdOfATombstone", R"([{"id":1}])", R"({"id":8,"items":[{"id":12}]})", std::nullopt},
      {"WithAnIdAlreadyLiveDeeper", R"([{"id":1,"items":[{"id":3}]},{"id":2}])", R"({"id":3})", 2},
      {"BesideTwinsSharingAnId", R"([{"id":1},{"id":1,"title":"twin"}])", R"({"id":9})", std::nullopt},
  };
  // Holds item addresses, not contents, so two snapshots are equal only if the same objects in the
  // tree are indexed. The defaulted comparison takes in every member, including ones added later.
  struct Indexes {
    std::map<std::int64_t, const json::object*> items;
    std::map<std::int64_t, std::int64_t> parents;
    std::set<std::string> tags, types;
    std::string tombstones;
    bool operator==(const Indexes&) const = default;
  };
  const auto indexes = [](const Vault& v) {
    for (const auto& [id, item] : v.itemsById) EXPECT_EQ(ItemWrapper(*item).id(), id);  // no stale pointer
    return Indexes{{v.itemsById.begin(), v.itemsById.end()},
                   {v.parentsById.begin(), v.parentsById.end()},
                   v.tagSet,
                   v.itemTypeSet,
                   json::serialize(v.data.at("deleted_items"))};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vault v;
    v.data["items"] = parseJson(c.items);
    // Marks 8 and 12 match an inserted item and its child in one case, so a nested id must clear
    // its mark too. Mark 40 matches no item and has to survive.
    v.data["deleted_items"] = parseJson(R"({"8":1,"12":2,"40":3})");
    v.reindex();
    v.insertItemIntoTree(parseJson(c.item).as_object(), c.parent);
    // Must be taken before the second `reindex`, which would repair whatever the insertion got
    // wrong.
    const Indexes afterInsert = indexes(v);
    v.reindex();
    EXPECT_TRUE(afterInsert == indexes(v));
  }
}

TEST_F(VaultTest, IdsStoredInAnyNumberFormIndexAlike) {
  auto v = created();
  // 7.0 is stored as a floating-point number yet indexes as 7. The second id is 2^64 - 1, too
  // large for a signed 64-bit integer; it must not stop the walk before 9.
  v->data["items"] = parseJson(R"([{"id": 7.0}, {"id": 18446744073709551615}, {"id": 9}])");
  v->reindex();
  EXPECT_TRUE(v->itemsById.contains(7));
  EXPECT_TRUE(v->itemsById.contains(9));
}

TEST_F(VaultTest, InterruptedSaveLeavesTheOldVaultOpening) {
  auto v = created();
  v->data["items"] = json::array{json::object{{"id", 3}, {"title", "kept"}}};
  v->save();
  // A crash between writing the temporary file and the rename leaves a stray temporary.
  std::ofstream(folder() / ".vault.123.tmp", std::ios::binary) << "half-written";
  Vault reopened;
  reopened.open(folder(), std::nullopt, "pw");
  EXPECT_EQ(reopened.itemsById.at(3)->at("title").as_string(), "kept");
}

TEST_F(VaultTest, RenameMovesTheFolderAndRefusesBadOrTakenNames) {
  auto v = created();
  created("Work");
  const std::string id = v->id();
  // A blank name is reported by returning false, not by throwing as the refused names below do.
  EXPECT_FALSE(v->renameVault("   "));
  // Gives the reason for a refusal, or nothing if the call did not throw `VaultNameError`.
  auto reasonFor = [&](const char* name) -> std::optional<VaultNameError::Reason> {
    try {
      v->renameVault(name);
    } catch (const VaultNameError& e) {
      return e.reason();
    }
    return std::nullopt;
  };
  EXPECT_EQ(reasonFor("Work"), VaultNameError::Reason::taken);
  for (const char* bad : {"../evil", "a/b", ".hidden", ".."}) {
    EXPECT_EQ(reasonFor(bad), VaultNameError::Reason::invalid) << bad;
  }
  EXPECT_TRUE(fs::exists(folder()));
  // Surrounding spaces are trimmed before the folder name is built, so the result is
  // "Home.ostrel". The id stays the same, since it belongs to the vault and not to its name.
  EXPECT_TRUE(v->renameVault("  Home  "));
  EXPECT_EQ(v->path(), folder("Home"));
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(v->id(), id);
  EXPECT_EQ(v->name(), "Home");
}

TEST_F(VaultTest, IdHashIsStableNonZeroAndThirtyBits) {
  EXPECT_EQ(Vault::computeIdHash("abc"), Vault::computeIdHash("abc"));
  EXPECT_NE(Vault::computeIdHash("abc"), Vault::computeIdHash("abd"));
  for (const char* id : {"", "a", "0XRvEfxSx9lXkzdYf3dM1Pv7Ib6y7ZcB6m0iJzJ7s0Q"}) {
    const auto h = Vault::computeIdHash(id);
    EXPECT_GE(h, 1);
    // The bound is exclusive: results run from 1 to 2^30 - 1.
    EXPECT_LT(h, 1 << 30);
  }
  // Empty text hashes to 0 before the fix-up, so it becomes 1.
  EXPECT_EQ(Vault::computeIdHash(""), 1);
}

// Expected values come from an independent one-at-a-time hash (Python) over the
// text's UTF-16 code units, kept to its low 30 bits, 0 turned into 1.
TEST(VaultIdHashTest, MatchesTheOneAtATimeHashOfTheIdsUtf16CodeUnits) {
  struct Case {
    const char* id;
    std::int64_t hash;
  };
  // For "a" the full 32-bit hash is 0xCA2E9442; clearing the top two bits leaves 0x0A2E9442, which
  // is 170824770.
  for (const Case& c : {
           Case{"", 1}, Case{"a", 170824770}, Case{"abc", 756227931}, Case{"home", 574993838},
           Case{"0XRvEfxSx9lXkzdYf3dM1Pv7Ib6y7ZcB6m0iJzJ7s0Q", 701629036},  // a new vault's 43-character id
           Case{"P\u00e4rchen", 842095358},                                 // one code unit above ASCII
           Case{"\U0001F511 keys", 1037923080},                             // a surrogate pair: two code units
           Case{"id with spaces\n", 1035713503},                            // not trimmed
           Case{"eG_EEB", 1},                                               // hashes to 0 before the fix-up
       }) {
    EXPECT_EQ(Vault::computeIdHash(c.id), c.hash) << c.id;
  }
}

TEST_F(VaultTest, CloseForgetsPathAndDocument) {
  auto v = created();
  v->close();
  EXPECT_EQ(v->name(), "");
  EXPECT_TRUE(v->data.empty());
}

TEST_F(VaultTest, DefaultLoginReadsAndWritesMetadata) {
  auto v = created();
  EXPECT_FALSE(v->defaultLogin());
  v->setDefaultLogin("me@example.org");
  EXPECT_EQ(v->defaultLogin(), "me@example.org");
  // An empty login removes the key. The check after it tests whether the optional holds a value,
  // so a stored empty text would fail it.
  v->setDefaultLogin("");
  EXPECT_FALSE(v->defaultLogin());
  EXPECT_FALSE(v->data.at("metadata").as_object().contains("defaultLogin"));
}

}  // namespace
}  // namespace ostrel
