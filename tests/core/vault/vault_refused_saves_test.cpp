// Every change that saves the vault, refused or failing on the disk, leaves
// the document in memory as the vault file holds it: the screens list what
// memory holds, so a change the file never got must not show. A change added
// to the vault later belongs in the table.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/controllers/controller.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/core/vault/read_only_folder.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Filled by SetUp for each test: `item` lies inside `folder` and links to `linked`, `binned`
// starts in the Bin, and `elsewhere` belongs to the other vault, so its number means nothing in
// the home vault.
struct SeededIds {
  std::int64_t folder = 0;
  std::int64_t item = 0;
  std::int64_t linked = 0;
  std::int64_t binned = 0;
  std::int64_t elsewhere = 0;
  std::int64_t historyTime = 0;
};

// The two vaults as a screen sees them: open in the controller.
struct OpenPair {
  Controller controller{OpenVaultList::Hooks{}};
  // Borrowed: openBoth moves ownership of both vaults to the controller's list, so these hold only
  // while that list keeps the vaults open.
  Vault* home = nullptr;
  Vault* other = nullptr;
};

struct SavingChange {
  const char* name;
  std::function<void(OpenPair&, const SeededIds&)> run;
};

// An earlier change that went wrong may have lost the item.
json::object copyOf(Vault& vault, std::int64_t id) {
  std::optional<json::object> item = vault.getItem(id);
  if (!item) throw std::runtime_error("the item is gone");
  return std::move(*item);
}

json::object editedCopy(Vault& vault, std::int64_t id, const std::function<void(const ItemWrapper&)>& edit) {
  // The wrapper writes through to this detached copy, so the vault's own item stays as it was
  // until updateItem gets the result.
  json::object copy = copyOf(vault, id);
  edit(ItemWrapper(copy));
  return copy;
}

const std::vector<SavingChange>& savingChanges() {
  // The entries capture nothing and get the vaults and ids when run, so one table built on first
  // use serves the three tests.
  static const std::vector<SavingChange> changes = {
      {"rename",
       [](OpenPair& p, const SeededIds& ids) {
         // `ids.folder` is the parent the item already has, so only the title differs; the parent
         // picker entry below passes no parent, to ask for a move instead.
         p.home->updateItem(editedCopy(*p.home, ids.item, [](const ItemWrapper& w) { w.setTitle("Renamed"); }),
                            ids.folder);
       }},
      {"field edit",
       [](OpenPair& p, const SeededIds& ids) {
         p.home->updateItem(
             editedCopy(
                 *p.home, ids.item,
                 [](const ItemWrapper& w) {
                   w.setFieldsBlocks(json::array{json::object{
                       {"id", 20},
                       {"type", "custom"},
                       {"fields", json::array{json::object{{"id", 21}, {"type", "text"}, {"value", "edited"}}}}}});
                 }),
             ids.folder);
       }},
      {"tag",
       [](OpenPair& p, const SeededIds& ids) {
         p.home->updateItem(editedCopy(*p.home, ids.item, [](const ItemWrapper& w) { w.addTag("added"); }), ids.folder);
       }},
      {"pin",
       [](OpenPair& p, const SeededIds& ids) {
         p.home->updateItem(editedCopy(*p.home, ids.item, [](const ItemWrapper& w) { w.revertPinning(); }),
                            std::nullopt, false, false);
       }},
      {"move", [](OpenPair& p, const SeededIds& ids) { p.home->moveItem(ids.item, std::nullopt); }},
      {"move by the parent picker",
       [](OpenPair& p, const SeededIds& ids) { p.home->updateItem(copyOf(*p.home, ids.item), std::nullopt); }},
      {"to the Bin", [](OpenPair& p, const SeededIds& ids) { p.home->moveItemToTrash(ids.item); }},
      {"restore from the Bin",
       [](OpenPair& p, const SeededIds& ids) { p.home->updateItem(copyOf(*p.home, ids.binned), std::nullopt); }},
      {"delete", [](OpenPair& p, const SeededIds& ids) { p.home->removeItem(ids.linked); }},
      {"empty the Bin", [](OpenPair& p, const SeededIds&) { p.home->cleanTrash(); }},
      {"mask a history value",
       [](OpenPair& p, const SeededIds& ids) {
         p.home->maskHistoryValue(ids.item, {0, ids.historyTime, json::array{"title"}});
       }},
      {"add",
       [](OpenPair& p, const SeededIds&) {
         p.home->addItem({{"title", "New"}, {"tags", json::array{"new"}}});
       }},
      {"copy in from another vault",
       [](OpenPair& p, const SeededIds& ids) {
         // Here the home vault is the one written to and the other is the source; the next entry
         // turns this round, with home giving up the item.
         p.home->copyItemFromAnotherVault(*p.other, ids.elsewhere, ids.folder);
       }},
      {"move out to another vault",
       [](OpenPair& p, const SeededIds& ids) { p.other->moveItemFromAnotherVault(*p.home, ids.item, std::nullopt); }},
      {"prune for a sync copy", [](OpenPair& p, const SeededIds& ids) { p.home->pruneItemsExcept({ids.folder}); }},
      {"skeletons for a sync copy",
       [](OpenPair& p, const SeededIds& ids) { p.home->reduceItemsToSkeletons({ids.item}); }},
      {"rename a tag in every vault", [](OpenPair& p, const SeededIds&) { p.controller.renameTag("work", "job"); }},
      {"remove a tag from every vault",
       [](OpenPair& p, const SeededIds&) { p.controller.removeTagFromAllItems("work"); }},
  };
  return changes;
}

// What a vault shows: its document as saved, its tags and its tree.
struct Shown {
  std::string document;
  std::set<std::string> tags;
  std::map<std::int64_t, std::int64_t> parents;
  bool operator==(const Shown&) const = default;
};

// Takes copies, so the result still shows the earlier state after a change has run. The tags and
// parents are kept beside the document, and a rollback that restored the document alone would
// differ here.
Shown shownBy(const Vault& vault) {
  return {Vault::serializeForSave(vault.data), vault.tagSet, {vault.parentsById.begin(), vault.parentsById.end()}};
}

std::string fileDocument(const Vault& vault) {
  // `plain` owns the bytes the view below points into, so it has to live until the parse is over.
  const SecureBytes plain = decryptVaultMainBlobBytes(utils::readFile(vault.blobPath()), vault.masterKey());
  // The parsed text goes through the same serializer as the memory side, so the two strings differ
  // only when the documents do, not over how the text was laid out.
  return Vault::serializeForSave(
      parseVaultDocument(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size())));
}

class VaultRefusedSavesTest : public testing::TempDirTest {
 protected:
  // The seeding vaults are local and gone when this returns; a test opens the files anew through
  // openBoth, under the condition it is about.
  void SetUp() override {
    TempDirTest::SetUp();
    Vault home;
    home.create(homeFolder(), "pw");
    ids.folder = ItemWrapper(home.addItem({{"title", "Folder"}})).id();
    ids.linked = ItemWrapper(home.addItem({{"title", "Linked"}})).id();
    // The tag `work` is also on the binned item and the one in the other vault, so the tag changes
    // have something to alter in both files.
    ItemWrapper item(home.addItem({{"title", "Bank"}, {"tags", json::array{"work"}}, {"pinned", false}}, ids.folder));
    ids.item = item.id();
    json::object linking = *home.getItem(ids.item);
    ItemWrapper(linking).addLinkedItemId(ids.linked);
    home.updateItem(linking, ids.folder);
    ids.historyTime = jsonToInt64(home.findItem(ids.item)->at("history").as_array()[0].at("timestamp")).value();
    ids.binned = ItemWrapper(home.addItem({{"title", "Old"}, {"tags", json::array{"work"}}})).id();
    home.moveItemToTrash(ids.binned);
    Vault other;
    other.create(otherFolder(), "pw");
    ids.elsewhere = ItemWrapper(other.addItem({{"title", "Mail"}, {"tags", json::array{"work"}}})).id();
  }

  fs::path homeFolder() const { return dir() / "Home.ostrel"; }
  fs::path otherFolder() const { return dir() / "Other.ostrel"; }

  std::unique_ptr<OpenPair> openBoth() const {
    auto pair = std::make_unique<OpenPair>();
    for (const fs::path& folder : {homeFolder(), otherFolder()}) {
      auto vault = std::make_unique<Vault>();
      vault->open(folder, std::nullopt, std::string_view("pw"));
      (folder == homeFolder() ? pair->home : pair->other) = vault.get();
      // The raw pointer had to be taken before this move, which leaves `vault` empty.
      pair->controller.openVaultList().openVault(std::move(vault));
    }
    return pair;
  }

  // Each change fails on the home vault of `pair`; what is wrong after each,
  // empty when none. `unchanged`: a refusal comes before the other vault is
  // touched too.
  std::string tryEveryChange(OpenPair& pair, bool unchanged) const {
    // Problems are gathered as text rather than asserted on the spot, so one run reports on the
    // whole table. The changes share one pair of vaults, one after another.
    std::string failures;
    for (const SavingChange& change : savingChanges()) {
      // Taken afresh before each change, so damage done by one is charged to that one and not to
      // those after it.
      const Shown home = shownBy(*pair.home);
      const Shown other = shownBy(*pair.other);
      bool threw = false;
      try {
        change.run(pair, ids);
      } catch (const std::exception&) {
        threw = true;
      }
      const auto note = [&](const std::string& what) { failures += std::string(change.name) + ": " + what + "\n"; };
      // Returning normally is itself a failure, even when memory and file agree, since the caller
      // has arranged for the home vault to be unable to save.
      if (!threw) note("the change was saved");
      for (Vault* vault : {pair.home, pair.other})
        if (Vault::serializeForSave(vault->data) != fileDocument(*vault))
          note(vault->name() + " holds in memory what its file does not");
      if (shownBy(*pair.home) != home) note("the vault that failed changed");
      // With `unchanged` false the other vault may have taken its share, such as a renamed tag,
      // before home failed; the check above still holds its memory to its own file.
      if (unchanged && shownBy(*pair.other) != other) note("the other vault changed");
    }
    return failures;
  }

  SeededIds ids;
};

TEST_F(VaultRefusedSavesTest, AChangeRefusedWhileTheVaultSynchronisesLeavesMemoryAsTheFile) {
  const std::unique_ptr<OpenPair> pair = openBoth();
  pair->home->setBusy(true);
  EXPECT_EQ(tryEveryChange(*pair, true), "");
  pair->home->setBusy(false);
}

TEST_F(VaultRefusedSavesTest, AChangeToAVaultOpenedReadOnlyLeavesMemoryAsTheFile) {
  const std::string failure = testing::inReadOnlyFolder(homeFolder(), [&]() -> std::string {
    // Opened inside the callback, while the folder is already read-only, so that the vault finds
    // this out on opening.
    const std::unique_ptr<OpenPair> pair = openBoth();
    if (!pair->home->isReadOnly()) return "the vault did not open read-only";
    return tryEveryChange(*pair, true);
  });
  EXPECT_EQ(failure, "");
}

// The folder turns read-only under an open vault: the save fails on the
// disk, after the change was made in memory.
TEST_F(VaultRefusedSavesTest, AChangeWhoseSaveFailsOnTheDiskLeavesMemoryAsTheFile) {
  const std::unique_ptr<OpenPair> pair = openBoth();
  const std::string failure = testing::inReadOnlyFolder(homeFolder(), [&]() -> std::string {
    // Had the vault noticed on opening, the changes would be refused early and the failing save
    // would never be reached.
    if (pair->home->isReadOnly()) return "the vault was read-only before the disk";
    return tryEveryChange(*pair, false);
  });
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace ostrel
