/*
 * Checks that placing prepared import items in a vault over several calls ends in the same vault
 * as writing them in one go, and that a broken-off import leaves nothing behind. The order is
 * fixed: items are prepared, their attachments sealed into the vault's folder, then an
 * ImportPlacement takes both, placeNext() runs until placedAll(), and save() writes the file. The
 * sealed files are on disk before any item names them, so the failure tests look at three things
 * together: the document in memory, the saved file and the attachments in the folder.
 */
#include "core/import_export/import_placement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/import_export/import_writer.h"
#include "core/vault/attachment_leaf_name.h"
#include "core/vault/item_nesting.h"
#include "core/vault/vault_refusal.h"
#include "tests/core/import_export/import_fixtures.h"
#include "tests/core/vault/vault_items_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The title also goes into the url and the login, so a mixed-up item shows in the compared
// documents. It is copied rather than moved because it is read again for the block.
ImportedItem placedLogin(std::string title, std::vector<std::string> path = {}, std::vector<std::string> tags = {}) {
  ImportedItem item;
  item.title = title;
  item.path = std::move(path);
  item.tags = std::move(tags);
  item.blocks.push_back(webSiteBlock({.urls = {"https://" + title + ".example"}, .login = title}));
  return item;
}

ImportedItem withAttachment(ImportedItem item, const std::string& text) {
  item.files.push_back({.name = item.title + ".txt", .bytes = std::vector<std::uint8_t>(text.begin(), text.end())});
  return item;
}

// Counts only names of the generated attachment form, so the vault's other files do not disturb
// the comparison.
std::set<std::string> attachmentsIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (isGeneratedAttachmentLeafName(entry.path().filename().string())) names.insert(entry.path().filename().string());
  return names;
}

// The vault's indexes, pointers included, to set beside a whole walk's.
struct PlacedIndexes {
  // The pointers compare equal only when they lead into the same document. Two snapshots of one
  // vault can be compared this way, but not snapshots of two vaults. It also shows entries left
  // pointing at an item's old place.
  std::map<std::int64_t, const json::object*> items;
  std::map<std::int64_t, std::int64_t> parents;
  std::set<std::string> tags;
  std::set<std::string> types;
  bool operator==(const PlacedIndexes&) const = default;
};

PlacedIndexes placedIndexesOf(const Vault& vault) {
  PlacedIndexes out;
  out.items.insert(vault.itemsById.begin(), vault.itemsById.end());
  out.parents.insert(vault.parentsById.begin(), vault.parentsById.end());
  out.tags = vault.tagSet;
  out.types = vault.itemTypeSet;
  return out;
}

class ImportPlacementTest : public testing::VaultItemsTest {
 protected:
  // The same ids and times in every vault that uses it.
  void makeRepeatable(Vault& target, testing::ManualClock& clockOf) {
    target.setClock(clockOf);
    // The counter lives in a shared pointer, so copies of the lambda go on counting together.
    // Every call starts a new one, and the first id is 5001 in each vault.
    auto next = std::make_shared<std::int64_t>(5000);
    target.setItemIdSource([next] { return ++*next; });
  }

  // The items prepared for `target`, with the failures the case asks for.
  std::vector<PreparedImportItem> preparedFor(Vault& target, const std::vector<ImportedItem>& items,
                                              const std::set<std::size_t>& unprepared) {
    std::vector<PreparedImportItem> prepared = prepareImportedItems(items, target.idHash(), settings);
    // Failures are put in after preparing: the map is removed and a reason set, as for an entry
    // that could not be read. The numbers are positions in `items`.
    for (const std::size_t i : unprepared) {
      prepared[i].map.reset();
      prepared[i].failure = "unreadable entry";
    }
    return prepared;
  }

  Settings settings;
};

TEST_F(ImportPlacementTest, PlacingInStepsGivesTheVaultOfAOneTurnWrite) {
  struct Case {
    const char* name;
    std::function<void()> build;
    std::vector<ImportedItem> items;
    std::set<std::size_t> unprepared;
  };
  std::vector<std::string> tooDeep;
  // Uses up all the allowed levels with folders, which leaves none for the item itself.
  for (std::size_t i = 0; i < kMaxItemNestingLevels; ++i) tooDeep.push_back("Level " + std::to_string(i));
  const std::vector<Case> cases = {
      {"top level, beside items already there",
       [this] {
         for (int i = 0; i < 5; ++i) add(json::object{{"title", "old " + std::to_string(i)}});
       },
       {placedLogin("a", {}, {"t1"}), placedLogin("b"), placedLogin("c", {}, {"t2", "t1"}), placedLogin("d"),
        placedLogin("e")},
       {}},
      {"into folders by path, found and made, between top-level items",
       [this] {
         // Work exists already and has a child, so items must join it. Home and Bank do not, so
         // the first item makes them and later ones, even in another call, must find those instead
         // of making a second pair.
         const std::int64_t work = add(json::object{{"title", "Work"}});
         add(json::object{{"title", "in Work"}}, work);
       },
       {placedLogin("1", {"Work"}), placedLogin("2"), placedLogin("3", {"Home", "Bank"}), placedLogin("4", {"Work"}),
        placedLogin("5", {"Home"}), placedLogin("6", {"Home", "Bank"}), placedLogin("7")},
       {}},
      {"items failing to place",
       [] {},
       {placedLogin("ok 1", {"F"}), placedLogin("unread", {"F"}), placedLogin("ok 2"), placedLogin("too deep", tooDeep),
        placedLogin("ok 3", {"F"})},
       {1}},
      {"attachments, one on an item that fails",
       [] {},
       {withAttachment(placedLogin("x", {"Scans"}), "scan x"), placedLogin("y"),
        withAttachment(placedLogin("unread"), "lost"), withAttachment(placedLogin("z"), "scan z")},
       {2}},
  };
  // Three does not divide 5, 7 or 4, so the last call has fewer items left than it asks for.
  for (const std::size_t step : {1u, 2u, 3u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(step) + " a call");
      // The address difference gives the case's index, which holds because `c` refers into the
      // vector. Each round thus gets a folder of its own.
      vault = makeVault("Whole " + std::to_string(step) + " " + std::to_string(&c - cases.data()));
      c.build();
      // Sealed before the copy: both folders hold the same files.
      const SealedImportFiles sealed = sealImportedAttachments(c.items, vault->path(), vault->masterKey());
      const fs::path copyFolder = vault->path().parent_path() / ("Steps " + vault->path().filename().string());
      fs::copy(vault->path(), copyFolder, fs::copy_options::recursive);
      Vault steps;
      steps.open(copyFolder, vault->masterKey().view());
      // Equal but separate clocks: nothing that happens to one vault's clock can shift the times
      // written in the other, so the documents can be compared as text.
      testing::ManualClock wholeClock{1'700'000'000'000, 1};
      testing::ManualClock stepsClock{1'700'000'000'000, 1};
      makeRepeatable(*vault, wholeClock);
      makeRepeatable(steps, stepsClock);

      // Made once: the blocks' ids are drawn as they are made.
      const std::vector<PreparedImportItem> prepared = preparedFor(*vault, c.items, c.unprepared);
      const WriteResult whole = writePreparedItems(*vault, c.items, prepared, sealed);
      ImportPlacement placement(steps, c.items, prepared, sealed);
      int calls = 0;
      while (!placement.placedAll()) {
        placement.placeNext(step);
        ++calls;
        // After each call the indexes read as a whole walk's.
        const PlacedIndexes placed = placedIndexesOf(steps);
        steps.reindex();
        EXPECT_TRUE(placed == placedIndexesOf(steps)) << "call " << calls;
      }
      // Rounds up: 7 items in steps of 3 take (7 + 2) / 3 = 3 calls. Items that fail use up their
      // turn like the others.
      EXPECT_EQ(calls, static_cast<int>((c.items.size() + step - 1) / step));
      const WriteResult inSteps = placement.save();

      EXPECT_EQ(inSteps.written, whole.written);
      EXPECT_EQ(inSteps.errors, whole.errors);
      // Every item ends either written or as an error, so none is dropped silently.
      EXPECT_EQ(inSteps.written + static_cast<int>(inSteps.errors.size()), static_cast<int>(c.items.size()));
      // Memory first, then the file on disk: a save that left out a change would pass one check
      // and fail the other.
      EXPECT_EQ(Vault::serializeForSave(steps.data), Vault::serializeForSave(vault->data));
      EXPECT_EQ(Vault::serializeForSave(savedDocument(&steps)), Vault::serializeForSave(savedDocument()));
      EXPECT_EQ(attachmentsIn(steps.path()), attachmentsIn(vault->path()));
    }
  }
}

// Between two calls another change may make the save fail or read the file
// again: either way memory ends as the file is, the import's files deleted.
TEST_F(ImportPlacementTest, AFailureBetweenTheCallsLeavesMemoryAsTheFile) {
  struct Case {
    const char* name;
    std::function<void(Vault&)> between;
  };
  const std::vector<Case> cases = {
      {"a merge begins: the save is refused", [](Vault& v) { v.setBusy(true); }},
      {"the file is read again", [](Vault& v) { v.reload(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vault = makeVault(std::string("Failing ") + std::to_string(&c - cases.data()));
    add(json::object{{"title", "kept"}});
    const std::string before = Vault::serializeForSave(vault->data);
    const std::vector<ImportedItem> items = {withAttachment(placedLogin("a", {"F"}), "one"), placedLogin("b"),
                                             withAttachment(placedLogin("c"), "three")};
    ImportPlacement placement(*vault, items, preparedFor(*vault, items, {}),
                              sealImportedAttachments(items, vault->path(), vault->masterKey()));
    placement.placeNext(2);
    // Proves that the first call did change memory; otherwise finding the old document afterwards
    // would show nothing.
    EXPECT_GT(vault->itemsCount(), 1u);
    c.between(*vault);
    // Either call may be the one that refuses, so both stand in the block. The reason must be busy
    // in both cases, also when the vault was merely reloaded.
    try {
      placement.placeNext(1);
      placement.save();
      ADD_FAILURE() << "the import went through";
    } catch (const VaultRefusedError& error) {
      EXPECT_EQ(error.reason(), VaultRefusedError::Reason::busy);
    }
    // The first case set this flag itself, and it must not carry over into the checks that follow.
    vault->setBusy(false);
    EXPECT_EQ(Vault::serializeForSave(vault->data), before);
    EXPECT_EQ(Vault::serializeForSave(savedDocument()), before);
    EXPECT_EQ(vault->itemsCount(), 1u);
    EXPECT_EQ(attachmentsIn(vault->path()), std::set<std::string>{});
    // A failed placement is finished: it must refuse more items rather than place them in a vault
    // it no longer matches.
    EXPECT_THROW(placement.placeNext(1), Error);
  }
}

// The vault closed between two calls (its object gone): the import's files
// go, unless a save meanwhile may have written items that name them.
TEST_F(ImportPlacementTest, AnAbandonedPlacementDeletesItsFilesUnlessTheVaultWasSavedMeanwhile) {
  for (const bool savedMeanwhile : {false, true}) {
    SCOPED_TRACE(savedMeanwhile ? "saved meanwhile" : "not saved");
    vault = makeVault(std::string("Closing ") + (savedMeanwhile ? "saved" : "unsaved"));
    const fs::path folder = vault->path();
    const std::vector<ImportedItem> items = {withAttachment(placedLogin("a"), "one"),
                                             withAttachment(placedLogin("b"), "two")};
    ImportPlacement placement(*vault, items, preparedFor(*vault, items, {}),
                              sealImportedAttachments(items, folder, vault->masterKey()));
    placement.placeNext(1);
    // Saves with one of the two items placed, so the file on disk now names that item's
    // attachment. Deleting it later would leave a saved item without its content.
    if (savedMeanwhile) vault->save();
    vault->close();
    // The vault object is gone before abandon() runs, so the placement has to clean up without
    // reaching into it.
    vault.reset();
    placement.abandon();
    Vault reopened;
    // Opened with the password, as a fresh start would be, so the checks see what is on disk and
    // nothing kept in memory.
    reopened.open(folder, std::nullopt, "pw");
    if (!savedMeanwhile) {
      EXPECT_EQ(attachmentsIn(folder), std::set<std::string>{});
      EXPECT_EQ(reopened.itemsCount(), 0u);
      continue;
    }
    // The saved item's file is still there and readable.
    ASSERT_EQ(reopened.itemsCount(), 1u);
    const json::object& saved = *reopened.itemsById.begin()->second;
    const std::string name(saved.at("files").as_array()[0].as_object().at("name").as_string());
    const SecureBytes content = reopened.readVaultFile(name);
    EXPECT_EQ(std::string(content.view().begin(), content.view().end()), "one");
  }
}

TEST_F(ImportPlacementTest, ARefusedPlacementPlacesNothingAndDeletesTheSealedFiles) {
  const std::vector<ImportedItem> items = {withAttachment(placedLogin("a"), "one"), placedLogin("b")};
  struct Case {
    const char* name;
    bool busy;
    std::size_t prepared;
  };
  // The first case has a map for both items and fails on the busy flag alone; the second has one
  // map for two items and fails on the count alone.
  for (const Case& c : {Case{"the vault is busy", true, 2}, Case{"maps not matching the items", false, 1}}) {
    SCOPED_TRACE(c.name);
    vault->setBusy(c.busy);
    std::vector<PreparedImportItem> prepared = preparedFor(*vault, items, {});
    prepared.resize(c.prepared);
    const std::string before = Vault::serializeForSave(vault->data);
    // The attachments are sealed while the arguments are evaluated, so the files already exist
    // when the constructor refuses. No placement object comes into being that could be abandoned,
    // hence the deletion has to happen before the error leaves.
    EXPECT_THROW(ImportPlacement(*vault, items, std::move(prepared),
                                 sealImportedAttachments(items, vault->path(), vault->masterKey())),
                 Error);
    // Cleared so that the next case is refused for its own reason and not for this one.
    vault->setBusy(false);
    EXPECT_EQ(Vault::serializeForSave(vault->data), before);
    EXPECT_EQ(attachmentsIn(vault->path()), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace ostrel
