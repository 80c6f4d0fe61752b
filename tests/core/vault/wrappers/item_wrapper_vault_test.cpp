/*
 * Exercises the item operations that need a vault: finding it among the open ones, asking about
 * ancestors and the bin, creating items, and attaching or discarding files on disk. The fixture
 * writes a real vault into a temporary folder and hands it to the open list; items refer to it by
 * the hash in "_vault_id". File tests work on the copy that getItemWrapper returns, so the
 * document stays as it was until updateItem is called. Once the vault is closed, lookups answer
 * nothing and abort can merely queue names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/controllers/controller.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {

// Views find their vault among the open vaults they are given.
class ItemWrapperVaultTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto created = std::make_unique<Vault>();
    created->create(dir() / "Vaults" / "Home.2024.ostrel", "pw");
    // The tree is written straight into the data, so reindex() has to follow before items are
    // looked up by id. Items 4 and 5 lie under the bin, items 2 and 3 under folder 1.
    created->data["items"] = parseJson(R"([
      {"id": 1, "title": "folder", "items": [{"id": 2, "title": "nested", "items": [{"id": 3}]}]},
      {"id": -1, "title": "Bin", "items": [{"id": 4, "items": [{"id": 5}]}]}])");
    created->reindex();
    // The raw pointer and the hash are taken before ownership moves to the list.
    vault = created.get();
    hash = vault->idHash();
    openVaults().openVault(std::move(created));
  }
  void TearDown() override {
    // Vaults are closed before the base class tears down the temporary folder they live in.
    openVaults().closeVaults();
    TempDirTest::TearDown();
  }
  OpenVaultList& openVaults() { return vaults; }
  // The view owns a bare object with nothing but id and vault hash, so answers about parents must
  // come from the open vault's document.
  ItemWrapper item(std::int64_t id) const { return ItemWrapper::owning(json::object{{"id", id}, {"_vault_id", hash}}); }

  OpenVaultList vaults;
  // Not owned; do not use it after closeVault(hash). The hash below is a plain value and stays
  // usable.
  Vault* vault = nullptr;
  std::int64_t hash = 0;
};

TEST_F(ItemWrapperVaultTest, FindsItsOpenVault) {
  EXPECT_EQ(item(3).vault(vaults), vault);
  EXPECT_TRUE(item(3).isVaultOpen(vaults));
  // Only the last extension is cut from "Home.2024.ostrel".
  EXPECT_EQ(item(3).vaultName(vaults), "Home.2024");
  EXPECT_FALSE(ItemWrapper::owning(json::object{{"id", 3}}).isVaultOpen(vaults));  // no "_vault_id"
}

TEST_F(ItemWrapperVaultTest, BinAndAncestorTests) {
  struct Case {
    std::int64_t id;
    bool inTrash;
  };
  // Item 5 lies in 4, which lies in the bin, so depth does not matter. The bin itself is not
  // counted as being in the bin.
  for (const Case c : {Case{5, true}, Case{4, true}, Case{-1, false}, Case{3, false}, Case{1, false}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(item(c.id).isInTrash(vaults), c.inTrash);
  }
  EXPECT_TRUE(item(3).isChildOf(1, vaults));
  // An item counts as a child of itself, so callers that need a strict descendant must compare ids
  // first.
  EXPECT_TRUE(item(3).isChildOf(3, vaults));
  EXPECT_FALSE(item(1).isChildOf(3, vaults));
  EXPECT_FALSE(item(5).isChildOf(1, vaults));
}

TEST_F(ItemWrapperVaultTest, ClosedVaultAnswersNothing) {
  // Made while the vault is open; item 5 was in the bin then, so the false answers below come from
  // the closing alone.
  const ItemWrapper binned = item(5);
  openVaults().closeVault(hash);
  EXPECT_EQ(binned.vault(vaults), nullptr);
  EXPECT_FALSE(binned.isVaultOpen(vaults));
  EXPECT_FALSE(binned.vaultName(vaults));
  EXPECT_FALSE(binned.isInTrash(vaults));
  EXPECT_FALSE(binned.isChildOf(-1, vaults));
}

TEST_F(ItemWrapperVaultTest, CreateWrapsANewItemWithAnUnusedId) {
  // Id 4 sits in the bin and still counts as taken, as a restored item would otherwise clash with
  // a new one.
  std::vector<std::int64_t> candidates{1, 0, 4, 77};  // taken, never 0, taken, free
  vault->setItemIdSource([&] {
    const std::int64_t next = candidates.front();
    candidates.erase(candidates.begin());
    return next;
  });
  const std::size_t before = vault->itemsCount();
  const ItemWrapper created = ItemWrapper::create("New login", *vault);
  EXPECT_EQ(created.object(), (json::object{{"id", 77}, {"title", "New login"}, {"_vault_id", hash}}));
  EXPECT_EQ(created.vault(vaults), vault);
  EXPECT_EQ(vault->itemsCount(), before);  // not in the document yet
}

class ItemWrapperAddFileTest : public ItemWrapperVaultTest {
 protected:
  std::filesystem::path writeSource(const std::string& name, std::size_t size, char fill = 'a') {
    const auto file = dir() / "src" / name;
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // path is returned.
    std::ofstream(file, std::ios::binary) << std::string(size, fill);
    return file;
  }
  // A set makes the comparison independent of the order in which the directory is listed.
  std::set<std::string> vaultFolder() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(vault->path()))
      names.insert(entry.path().filename().string());
    return names;
  }
  bool stored(const std::string& name) const { return std::filesystem::exists(vault->path() / name); }
};

TEST_F(ItemWrapperAddFileTest, AcceptsUpToTheSizeLimitAndWritesNothingAbove) {
  struct Case {
    std::size_t size;
    bool accepted;
  };
  for (const Case c : {Case{0, true}, Case{512000, true}, Case{512001, false}}) {
    SCOPED_TRACE(c.size);
    // A new copy for each size starts without files, although earlier rounds left theirs in the
    // vault folder. That is why the folder is compared with its state just before the call.
    const ItemWrapper edited = *vault->getItemWrapper(1);
    const auto folderBefore = vaultFolder();
    const auto leaf = edited.addFile(writeSource("data.bin", c.size, 'z'), vaults, Controller::kMaxFileSize);
    ASSERT_EQ(leaf.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(vaultFolder(), folderBefore);
      EXPECT_TRUE(edited.files().empty());
      continue;
    }
    EXPECT_EQ(vaultFolder().size(), folderBefore.size() + 1);
    // The returned leaf name is what the vault needs to read the content back.
    const SecureBytes plain = vault->readVaultFile(*leaf);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data()), plain.size()), std::string(c.size, 'z'));
  }
}

TEST_F(ItemWrapperAddFileTest, AddsTheEntryItsTypeTagOnceAndQueuesTheNewName) {
  const ItemWrapper edited = *vault->getItemWrapper(1);
  edited.addTag("pdf");
  // The extension is lower-cased, so "PDF" matches the tag "pdf" already present and no second one
  // is added. The title keeps just "statement", losing ".2024" as well.
  const auto first = edited.addFile(writeSource("statement.2024.PDF", 10), vaults, Controller::kMaxFileSize);
  const auto second = edited.addFile(writeSource("scan.pdf", 10), vaults, Controller::kMaxFileSize);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(edited.tagTexts(), (std::vector<std::string>{"pdf"}));
  const auto files = edited.filesWrappers();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name(), *first);
  EXPECT_EQ(files[0].title(), "statement");
  EXPECT_EQ(files[0].type(), "pdf");
  EXPECT_EQ(edited.newFiles(), (std::vector<std::string>{*first, *second}));
  EXPECT_FALSE(vault->findItem(1)->contains("files"));  // the live item is untouched
}

TEST_F(ItemWrapperAddFileTest, ClosedVaultOrUnreadableFileAttachesNothing) {
  const ItemWrapper edited = *vault->getItemWrapper(1);
  // A missing source throws, while a closed vault, tested below, returns no value; callers have to
  // handle both.
  EXPECT_THROW(edited.addFile(dir() / "missing.txt", vaults, Controller::kMaxFileSize),
               std::filesystem::filesystem_error);
  const auto source = writeSource("a.txt", 3);
  openVaults().closeVault(hash);
  EXPECT_FALSE(edited.addFile(source, vaults, Controller::kMaxFileSize));
  EXPECT_TRUE(edited.files().empty());
}

TEST_F(ItemWrapperAddFileTest, AbortDeletesTheDiscardedEditsFilesButNothingTheDocumentKeeps) {
  // An earlier edit was saved with one file.
  const ItemWrapper saved = *vault->getItemWrapper(2);
  const auto kept = saved.addFile(writeSource("kept.txt", 4), vaults, Controller::kMaxFileSize);
  ASSERT_TRUE(kept);
  // The document now refers to the kept file, and the next copy of item 2 starts with its entry.
  vault->updateItem(saved.object(), 1);

  const ItemWrapper edited = *vault->getItemWrapper(2);
  const auto added = edited.addFile(writeSource("added.txt", 4), vaults, Controller::kMaxFileSize);
  ASSERT_TRUE(added);
  // A damaged copy could name files the document still needs, or no attachment at all.
  auto& newFiles = edited.object()["_new_files"].as_array();
  newFiles.emplace_back(*kept);
  newFiles.emplace_back("vault");
  edited.abort(vaults);

  EXPECT_FALSE(stored(*added));
  EXPECT_TRUE(stored(*kept));
  EXPECT_TRUE(stored("vault"));
  EXPECT_EQ(edited.filesWrappers().size(), 0u);
  // "vault" had no entry in the item's files, so it is neither queued nor deleted.
  EXPECT_EQ(edited.filesToDelete().size(), 2u);  // the two names that had entries
  ASSERT_EQ(ItemWrapper(*vault->findItem(2)).filesWrappers().size(), 1u);
}

TEST_F(ItemWrapperAddFileTest, AbortWithTheVaultClosedOnlyQueues) {
  const ItemWrapper edited = *vault->getItemWrapper(1);
  const auto added = edited.addFile(writeSource("a.txt", 4), vaults, Controller::kMaxFileSize);
  ASSERT_TRUE(added);
  // The path is copied first because the vault must not be touched after it is closed.
  const auto folder = vault->path();
  openVaults().closeVault(hash);
  edited.abort(vaults);
  EXPECT_TRUE(std::filesystem::exists(folder / *added));
  EXPECT_EQ(edited.filesToDelete().size(), 1u);
}

}  // namespace
}  // namespace ostrel
