/*
 * Tests two lists of vaults: one built from the folders found on disk, the other holding the
 * vaults that are open. The first fixture writes bare folders with an id file, and the disk list
 * shows them once update() has run. The second creates real vaults and moves each into the open
 * list, which then owns it and reports through two callbacks whose arguments the fixture stores in
 * vectors. Tests copy ids, hashes and paths out of a vault before the move, because the unique_ptr
 * is null afterwards.
 */
#include "core/vault/vault_list.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {
namespace fs = std::filesystem;

class VaultListTest : public testing::TempDirTest {
 protected:
  fs::path vaults() const { return dir() / "Vaults"; }
  // Binary mode keeps a newline in the id exactly as given on each platform. The temporary stream
  // closes at the end of the statement, so the file is complete before update() reads it.
  void folderWithId(const std::string& folderName, const std::string& id) {
    fs::create_directories(vaults() / folderName);
    std::ofstream(vaults() / folderName / "id", std::ios::binary) << id;
  }
  // The lambda works out the directory when it is called, not when this member is built.
  VaultList list{[this] { return vaults(); }};
};

// "b" is created before "a", so keeping a.ostrel shows that path order decides and not the order
// of creation.
TEST_F(VaultListTest, DuplicateIdsKeepTheFirstFolderInPathOrder) {
  folderWithId("b.ostrel", "same");
  folderWithId("a.ostrel", "same");
  folderWithId("c.ostrel", "other");
  list.update();
  const auto d = list.descriptions();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].path.filename(), "a.ostrel");
  EXPECT_EQ(d[1].vaultId, "other");
}

// One folder has an empty id file and one has none at all; neither may appear, not even under the
// empty id.
TEST_F(VaultListTest, FoldersWithoutUsableIdAreLeftOut) {
  folderWithId("empty.ostrel", "");
  fs::create_directories(vaults() / "noid.ostrel");
  folderWithId("ok.ostrel", "id1\n");
  list.update();
  ASSERT_EQ(list.ids(), std::vector<std::string>{"id1\n"});
  EXPECT_FALSE(list.byId("id1"));  // the newline is part of the id
  EXPECT_TRUE(list.byId("id1\n"));
  EXPECT_FALSE(list.byId(""));
}

// "Tax.2024.ostrel" sorts before "Tax.ostrel" because '2' comes before 'o'. Both are cut to "Tax",
// so looking up that name gives t1.
TEST_F(VaultListTest, NamesCutAtTheFirstDotAndByNameTakesTheFirst) {
  folderWithId("Tax.2024.ostrel", "t1");
  folderWithId("Tax.ostrel", "t2");
  folderWithId("Work.ostrel", "w");
  list.update();
  EXPECT_EQ(list.names(), (std::vector<std::string>{"Tax", "Tax", "Work"}));
  EXPECT_EQ(list.byName("Tax")->vaultId, "t1");
  EXPECT_FALSE(list.byName("Nope"));
  EXPECT_EQ(list.idsToNames().back(), (std::pair<std::string, std::string>{"w", "Work"}));
}

TEST_F(VaultListTest, MissingDirectoryGivesAnEmptyListAndStillNotifies) {
  int calls = 0;
  bool callbackBeforeListener = false;
  list.addListener([&] { ++calls; });
  // The flag starts false and turns true only if the callback runs while calls is still 0, so a
  // callback that is skipped or comes after the listener fails the test.
  list.update([&] { callbackBeforeListener = calls == 0; });
  EXPECT_FALSE(list.isNotEmpty());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(callbackBeforeListener);
}

class OpenVaultListTest : public testing::TempDirTest {
 protected:
  std::unique_ptr<Vault> make(const std::string& name) {
    auto v = std::make_unique<Vault>();
    v->create(dir() / "Vaults" / (name + ".ostrel"), "pw");
    return v;
  }
  // Each entry is the whole list of open ids at that moment, not just the id that changed.
  std::vector<std::vector<std::string>> recorded;
  std::vector<std::string> forgotten;
  // Declared after the two vectors its callbacks write to, so they are built before it and
  // destroyed after it.
  OpenVaultList open{{[this](const auto& ids) { recorded.push_back(ids); },
                      [this](const std::string& id) { forgotten.push_back(id); }}};
};

TEST_F(OpenVaultListTest, RecordsOpenIdsInOpeningOrder) {
  auto a = make("A");
  auto b = make("B");
  const std::string idA = a->id(), idB = b->id();
  const auto hashA = a->idHash(), hashB = b->idHash();
  open.openVault(std::move(a));
  open.openVault(std::move(b));
  EXPECT_EQ(open.idHashes(), (std::vector<std::int64_t>{hashA, hashB}));
  open.closeVault(hashA);
  open.closeVault(hashB);
  // Two opens and two closes give four entries: {A}, {A, B}, {B} and {}.
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[1], (std::vector<std::string>{idA, idB}));
  EXPECT_EQ(recorded[2], (std::vector<std::string>{idB}));
  EXPECT_TRUE(recorded[3].empty());
  open.closeVault(12345);  // unknown: nothing happens
  EXPECT_EQ(recorded.size(), 4u);
}

TEST_F(OpenVaultListTest, OpeningAnOpenVaultAgainChangesNothing) {
  auto a = make("A");
  const fs::path path = a->path();
  open.openVault(std::move(a));
  int calls = 0;
  // Added after the first open, so the count covers only the second one.
  open.addListener([&] { ++calls; });
  // A second Vault object on the same folder: the list must tell by the vault, not by the object,
  // that it is already open.
  auto again = std::make_unique<Vault>();
  again->open(path, std::nullopt, "pw");
  open.openVault(std::move(again));
  EXPECT_EQ(open.count(), 1u);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(recorded.size(), 1u);
}

TEST_F(OpenVaultListTest, DeleteRemovesFolderThenForgetsSecrets) {
  auto a = make("A");
  const fs::path path = a->path();
  const std::string id = a->id();
  open.openVault(std::move(a));
  open.deleteVault(id);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(open.isEmpty());
  EXPECT_EQ(forgotten, std::vector<std::string>{id});
  open.deleteVault("not-open");  // still clears that id's secrets
  EXPECT_EQ(forgotten.size(), 2u);
}

TEST_F(OpenVaultListTest, ListenerRemovingItselfIsCalledOnceForThatChange) {
  int selfCalls = 0, otherCalls = 0;
  ListenerList::Id self = 0;
  // The id is known only once addListener returns, so the lambda captures self by reference and
  // reads it when called. Opening calls both listeners; closing calls only the other, which gives
  // 1 and 2.
  self = open.addListener([&] {
    ++selfCalls;
    open.removeListener(self);
  });
  open.addListener([&] { ++otherCalls; });
  auto a = make("A");
  const auto hash = a->idHash();
  open.openVault(std::move(a));
  open.closeVault(hash);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(otherCalls, 2);
}

// A document replaced from outside the screens is read again and the reload
// listeners told once; the open/close listeners and the recorded ids are
// left alone, and a file that cannot be read tells nobody.
TEST_F(OpenVaultListTest, ReloadingAVaultReadsTheNewFileAndTellsTheReloadListenersOnce) {
  auto a = make("A");
  const fs::path path = a->path();
  // Moving the unique_ptr does not move the Vault, so this pointer stays valid while the list
  // holds it.
  Vault* shown = a.get();
  open.openVault(std::move(a));
  int reloads = 0, changes = 0;
  open.addReloadListener([&] { ++reloads; });
  open.addListener([&] { ++changes; });
  {
    // A second Vault on the same folder plays the outside writer, and is closed before the reload.
    Vault writer;
    writer.open(path, std::nullopt, "pw");
    writer.addItem({{"title", "From the peer"}});
    writer.close();
  }
  EXPECT_EQ(shown->itemsCount(), 0u);
  open.reloadVault(*shown);
  EXPECT_EQ(shown->itemsCount(), 1u);
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(recorded.size(), 1u);

  // With the file gone the reload throws, and the count stays at 1 from the successful reload.
  fs::remove(path / kVaultFileName);
  EXPECT_ANY_THROW(open.reloadVault(*shown));
  EXPECT_EQ(reloads, 1);
}

// A file read apart (as a worker reads it) is adopted whole: the new items,
// searchable through the index built with it, while the old document comes
// back in the read, to be freed where the caller likes.
TEST_F(OpenVaultListTest, AFileReadApartIsAdoptedAndTheOldDocumentHandedBack) {
  auto a = make("A");
  a->addItem({{"title", "Mine"}});
  const fs::path path = a->path();
  Vault* shown = a.get();
  open.openVault(std::move(a));
  // Kept to compare addresses later: the adoption must swap the arenas, not copy the items into
  // the old one.
  const DocumentArena* oldArena = shown->documentArena();
  int reloads = 0;
  open.addReloadListener([&] { ++reloads; });
  {
    Vault writer;
    writer.open(path, std::nullopt, "pw");
    writer.addItem({{"title", "From the peer"}});
    writer.close();
  }
  Vault::ReadDocument read = Vault::readDocument(path, shown->masterKey());
  EXPECT_EQ(shown->itemsCount(), 1u);  // nothing changes before the adoption
  // read goes in holding the new document and comes out holding the old one, so it must outlive
  // the call.
  open.reloadVault(*shown, read);
  EXPECT_EQ(reloads, 1);
  ASSERT_EQ(shown->itemsCount(), 2u);
  // The query is in capitals while the title is not, so a match also shows that the search ignores
  // case.
  int found = 0;
  for (const auto& [itemId, item] : shown->itemsById)
    if (shown->searchTextContains(*item, "FROM THE PEER") == true) ++found;
  EXPECT_EQ(found, 1);
  // The one item left here is "Mine", from before the outside write.
  EXPECT_EQ(read.document.at("items").as_array().size(), 1u);
  EXPECT_EQ(read.arena, oldArena);
  EXPECT_NE(shown->documentArena(), oldArena);
}

TEST_F(OpenVaultListTest, CloseVaultsClosesEachInTurn) {
  open.openVault(make("A"));
  open.openVault(make("B"));
  int calls = 0;
  // Added after both opens, so the two calls come from closing: one for each vault, not one for
  // the whole batch.
  open.addListener([&] { ++calls; });
  open.closeVaults();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(open.isEmpty());
}

}  // namespace
}  // namespace ostrel
