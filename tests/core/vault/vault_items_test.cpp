/*
 * Puts an open vault through adding, updating, moving, binning, restoring, pruning, masking and
 * removing items, and checks the results both in memory and in the document read back from disk.
 * The document nests items in a tree, itemsById points into that tree, and parentsById has entries
 * for nested items only, so a missing entry means top level. Changes are recorded in an item's
 * history as pairs of old and new value, and removed ids stay behind as tombstones in
 * deleted_items. The closing test compares the indexes after each kind of change with those a full
 * walk builds from a copy of the document.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/utils/document_maps.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_refusal.h"
#include "tests/core/vault/vault_items_test_support.h"

namespace ostrel {
namespace {
namespace fs = std::filesystem;

using testing::VaultItemsTest;

TEST_F(VaultItemsTest, AddingUnderAParentRecordsCreationWithTheParentPair) {
  const std::int64_t folder = add({{"title", "Folder"}});
  const json::object& added = vault->addItem(json::object{{"title", "Child"}}, folder);
  const std::int64_t child = jsonToInt64(added.at("id")).value();
  EXPECT_NE(child, 0);
  EXPECT_EQ(vault->parentsById.at(child), folder);

  const json::object& item = *vault->findItem(child);
  ASSERT_EQ(item.at("history").as_array().size(), 1u);
  const json::object& entry = item.at("history").as_array()[0].as_object();
  EXPECT_EQ(entry.at("device"), "test-device");
  // The history entry may be stamped before the creation time or together with it, but not after
  // it.
  EXPECT_LE(jsonToInt64(entry.at("timestamp")).value(), jsonToInt64(item.at("metadata").at("created")).value());
  const json::object& changes = entry.at("changes").as_object();
  // A creation is recorded as a change from null, so readers of the history can treat it like an
  // edit.
  EXPECT_EQ(changes.at("title"), (json::array{nullptr, "Child"}));
  EXPECT_EQ(changes.at("parent"), (json::array{nullptr, "Folder"}));
  EXPECT_EQ(changes.at("parent_id"), (json::array{nullptr, folder}));
  EXPECT_TRUE(savedDocument().at("items").as_array()[0].at("items").as_array().size() == 1);
}

TEST_F(VaultItemsTest, UpdateRecordsTheParentPairOnlyWhenTheParentChanges) {
  struct Case {
    const char* name;
    bool passCurrentParent;
    bool updateParent;
    bool endsAtTopLevel;
  };
  // A missing parent has two meanings: with updateParent true the item goes to the top level, with
  // it false the item stays in its folder and the argument is ignored.
  for (const Case& c : {Case{"current parent passed", true, true, false}, Case{"no parent passed", false, true, true},
                        Case{"updateParent false", false, false, false}}) {
    SCOPED_TRACE(c.name);
    const std::int64_t folder = add({{"title", "Folder"}});
    const std::int64_t id = add({{"title", "Old"}}, folder);
    json::object edited = *vault->getItem(id);
    edited["title"] = "New";
    ASSERT_TRUE(vault->updateItem(edited, c.passCurrentParent ? std::optional<std::int64_t>(folder) : std::nullopt,
                                  true, c.updateParent));
    const json::array& history = vault->findItem(id)->at("history").as_array();
    // The creation and this one update, even when title and parent change together.
    ASSERT_EQ(history.size(), 2u);
    const json::object& changes = history[1].at("changes").as_object();
    EXPECT_EQ(changes.at("title"), (json::array{"Old", "New"}));
    EXPECT_EQ(changes.contains("parent"), c.endsAtTopLevel);
    // An item at the top level has no entry in parentsById at all, rather than one with a null or
    // zero parent.
    EXPECT_EQ(vault->parentsById.contains(id), !c.endsAtTopLevel);
    if (c.endsAtTopLevel) {
      EXPECT_EQ(changes.at("parent"), (json::array{"Folder", nullptr}));
      EXPECT_EQ(changes.at("parent_id"), (json::array{folder, nullptr}));
    }
  }
}

TEST_F(VaultItemsTest, UnchangedUpdateSetsUpdatedAndSavesWithoutHistory) {
  const std::int64_t id = add({{"title", "Same"}});
  // Read before the update, so that the new time can be required to be strictly later.
  const std::int64_t before = clock.peekMs();
  ASSERT_TRUE(vault->updateItem(*vault->getItem(id)));
  const json::object& item = *vault->findItem(id);
  // Still the creation entry alone: an update that changes nothing adds no history, though it does
  // touch the time and save.
  EXPECT_EQ(item.at("history").as_array().size(), 1u);
  EXPECT_GT(jsonToInt64(item.at("metadata").at("updated")).value(), before);
  EXPECT_EQ(savedDocument().at("items").as_array()[0].at("metadata").at("updated"), item.at("metadata").at("updated"));
}

TEST_F(VaultItemsTest, UpdateCopiesAttributesRemovesDroppedOnesAndKeepsOwnParts) {
  // Sets up one attribute to drop, one to leave alone, and one with a leading underscore, which an
  // update treats as the stored item's own.
  const std::int64_t id = add({{"title", "T"}, {"iconName", "key"}, {"extra", 1}, {"_mine", true}});
  const std::int64_t child = add({{"title", "Child"}}, id);
  json::object edited = *vault->getItem(id);
  edited.erase("iconName");
  edited["pinned"] = true;
  edited["fields_blocks"] = json::array{json::object{{"id", 5}, {"fields", json::array{}}}};
  // History, children and underscore keys of the edited copy are not taken over, so emptying the
  // first two here must cost the stored item neither its past nor its child.
  edited["history"] = json::array{};
  edited["items"] = json::array{};
  edited["_other"] = 1;
  ASSERT_TRUE(vault->updateItem(edited));
  const json::object& item = *vault->findItem(id);
  EXPECT_FALSE(item.contains("iconName"));
  EXPECT_EQ(item.at("pinned"), true);
  EXPECT_EQ(item.at("extra"), 1);
  // It survives because the stored item keeps its own underscore keys, while "_other" from the
  // caller's copy is not adopted.
  EXPECT_TRUE(item.contains("_mine"));
  EXPECT_FALSE(item.contains("_other"));
  EXPECT_EQ(item.at("fields_blocks").as_array().size(), 1u);
  // The creation entry survived the emptied list, and the update added the second.
  EXPECT_EQ(item.at("history").as_array().size(), 2u);
  EXPECT_EQ(vault->parentsById.at(child), id);
}

TEST_F(VaultItemsTest, UpdateMasksTheFormerValueOfANewlyProtectedField) {
  const json::object field{{"id", 7}, {"type", "text"}, {"value", "hunter2"}};
  const std::int64_t id =
      add({{"title", "T"}, {"fields_blocks", json::array{json::object{{"id", 1}, {"fields", json::array{field}}}}}});
  json::object edited = *vault->getItem(id);
  json::object& f = edited["fields_blocks"].as_array()[0].as_object()["fields"].as_array()[0].as_object();
  // The value is replaced and the field marked as protected in one update, so the history would
  // otherwise record the plain text as the old value.
  f["value"] = "ostrel:fp1:sealed";
  f["passwordProtected"] = true;
  ASSERT_TRUE(vault->updateItem(edited));
  // The whole document is searched because the plain text could remain in the creation entry as
  // well as in the new entry's old value.
  const std::string saved = json::serialize(savedDocument());
  EXPECT_EQ(saved.find("hunter2"), std::string::npos);
  EXPECT_NE(saved.find("[masked]"), std::string::npos);
}

TEST_F(VaultItemsTest, UpdateErrorsChangeNothing) {
  const std::int64_t folder = add({{"title", "Folder"}});
  const std::int64_t id = add({{"title", "T"}}, folder);
  // The saved text is the yardstick for all four refusals below, which are compared with it once
  // at the end.
  const std::string before = json::serialize(savedDocument());
  json::object unknown{{"id", 999}, {"title", "x"}};
  EXPECT_THROW(vault->updateItem(unknown), Error);
  json::object edited = *vault->getItem(id);
  edited["title"] = "changed";
  EXPECT_THROW(vault->updateItem(edited, 4242), Error);
  json::object parent = *vault->getItem(folder);
  EXPECT_THROW(vault->updateItem(parent, id), Error);  // under its own child
  // The queue of files to delete goes through the same name check as other attachment names, and
  // it must fail before the changed title is applied.
  edited["_files_to_delete"] = json::array{"vault"};
  try {
    vault->updateItem(edited, folder);
    FAIL();
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "invalid vault attachment name");
  }
  // Disk and memory are checked separately, since a refused change could stay in the live tree and
  // go out with the next save.
  EXPECT_EQ(json::serialize(savedDocument()), before);
  EXPECT_EQ(vault->findItem(id)->at("title"), "T");
  EXPECT_TRUE(fs::exists(vault->blobPath()));
}

// The screens say why a change was refused in the user's language: the
// reason travels with the error, not only the English words.
TEST_F(VaultItemsTest, RefusedChangesCarryTheirReason) {
  const std::int64_t folder = add({{"title", "Folder"}});
  const std::int64_t id = add({{"title", "T"}}, folder);
  // Gives the reason of a refusal, or nothing if the change went through. Other exceptions are not
  // caught here and fail the test.
  const auto reasonOf = [](const std::function<void()>& change) -> std::optional<VaultRefusedError::Reason> {
    try {
      change();
    } catch (const VaultRefusedError& e) {
      return e.reason();
    }
    return std::nullopt;
  };
  using Reason = VaultRefusedError::Reason;
  json::object unknown{{"id", 999}, {"title", "x"}};
  EXPECT_EQ(reasonOf([&] { vault->updateItem(unknown); }), Reason::itemNotFound);
  EXPECT_EQ(reasonOf([&] { vault->updateItem(*vault->getItem(id), 4242); }), Reason::parentNotFound);
  EXPECT_EQ(reasonOf([&] { vault->updateItem(*vault->getItem(folder), id); }), Reason::underItself);
  // While the vault is busy, a change is refused with a reason of its own, which tells it apart
  // from a bad id or parent.
  vault->setBusy(true);
  EXPECT_EQ(reasonOf([&] { vault->addItem({{"title", "While merging"}}); }), Reason::busy);
  vault->setBusy(false);
  // No reason means that the add succeeded, so the busy state leaves nothing behind once it is
  // cleared.
  EXPECT_EQ(reasonOf([&] { vault->addItem({{"title", "After"}}); }), std::nullopt);
}

TEST_F(VaultItemsTest, AnAddWhoseSaveIsRefusedLeavesNoCopyForTheNextSave) {
  const std::int64_t folder = add({{"title", "Folder"}});
  // Both places are tried because a new item goes into a different list in each: the document's
  // own or the folder's children.
  for (const std::optional<std::int64_t> parent :
       {std::optional<std::int64_t>{}, std::optional<std::int64_t>{folder}}) {
    SCOPED_TRACE(parent ? "under a folder" : "at the root");
    const std::size_t itemsBefore = vault->itemsById.size();
    // Makes the add fail when it comes to save, after which the item must not remain in the tree.
    vault->setBusy(true);
    EXPECT_THROW(vault->addItem({{"title", "Refused"}, {"tags", json::array{"only-refused"}}}, parent), Error);
    vault->setBusy(false);
    EXPECT_EQ(vault->itemsById.size(), itemsBefore);
    // The tag occurs only in the refused item, so finding it would mean that the tag index was not
    // put back.
    EXPECT_FALSE(vault->tagSet.contains("only-refused"));

    // The user saves again: the vault holds the item once, in memory and on disk.
    const std::int64_t id = add({{"title", "Refused"}}, parent);
    EXPECT_EQ(vault->itemsById.size(), itemsBefore + 1);
    const json::object document = savedDocument();
    const json::array& root = document.at("items").as_array();
    // With a folder, the document's first item is that folder and the new item is among its
    // children; otherwise the new item is in the top list itself.
    const json::array& saved = parent ? root[0].at("items").as_array() : root;
    // Counted by title, because a leftover from the refused add would have an id this test never
    // sees. Such a leftover would make the count two.
    std::size_t copies = 0;
    for (const json::value& item : saved) copies += item.at("title") == "Refused" ? 1 : 0;
    EXPECT_EQ(copies, 1u);
    // Leaves only the folder for the next round.
    vault->removeItem(id);
  }
}

TEST_F(VaultItemsTest, UpdateDeletesQueuedAttachmentsAfterSaving) {
  const std::string kept = *vault->addFileBytes(asBytes("kept"));
  const std::string dropped = *vault->addFileBytes(asBytes("dropped"));
  const std::int64_t id =
      add({{"title", "T"},
           {"files", json::array{json::object{{"name", kept}, {"title", "a"}, {"type", "txt"}},
                                 json::object{{"name", dropped}, {"title", "b"}, {"type", "txt"}}}}});
  json::object edited = *vault->getItem(id);
  // This only changes the edited copy: the entry leaves its files list and the name is queued. The
  // file itself goes when updateItem runs.
  ASSERT_TRUE(ItemWrapper(edited).deleteFile(dropped));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(vault->updateItem(edited));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("File has been deleted: " + (vault->path() / dropped).string()), std::string::npos);
  EXPECT_FALSE(fs::exists(vault->path() / dropped));
  EXPECT_TRUE(fs::exists(vault->path() / kept));
  // The queue is an instruction to the update and must not end up in the stored item.
  EXPECT_FALSE(vault->findItem(id)->contains("_files_to_delete"));
  EXPECT_EQ(vault->findItem(id)->at("files").as_array().size(), 1u);
}

TEST_F(VaultItemsTest, RemovingAnItemDropsLinksAndTombstonesItsSubtreeWithOneTime) {
  const std::int64_t a = add({{"title", "A"}});
  const std::int64_t a1 = add({{"title", "A1"}}, a);
  const std::int64_t a2 = add({{"title", "A2"}}, a1);
  // The same link is stored once as a number and once as a string. Both must go, and the key goes
  // too once the list is empty.
  const std::int64_t b = add({{"title", "B"}, {"linkedItemIds", json::array{a, std::to_string(a)}}});
  const std::string file = *vault->addFileBytes(asBytes("x"));
  // Attached to the grandchild, so the removal has to look for files through the whole subtree,
  // not only in the item it was given.
  ItemWrapper(*vault->findItem(a2)).addFileFromExternalVault(file, "f", "txt");

  ASSERT_TRUE(vault->removeItem(a));
  const json::object& linking = *vault->findItem(b);
  EXPECT_FALSE(linking.contains("linkedItemIds"));
  // The creation and one entry for the lost links; both stored forms are dropped in a single
  // change.
  ASSERT_EQ(linking.at("history").as_array().size(), 2u);
  EXPECT_TRUE(linking.at("history").as_array()[1].at("changes").as_object().contains("linkedItemIds"));

  const json::object saved = savedDocument();
  const json::object& tombstones = saved.at("deleted_items").as_object();
  // One each for A, A1 and A2. B only lost its links and stays alive.
  ASSERT_EQ(tombstones.size(), 3u);
  const json::value& time = tombstones.at(std::to_string(a));
  EXPECT_EQ(tombstones.at(std::to_string(a1)), time);
  EXPECT_EQ(tombstones.at(std::to_string(a2)), time);
  EXPECT_FALSE(vault->findItem(a2));
  EXPECT_FALSE(fs::exists(vault->path() / file));
  EXPECT_EQ(vault->itemsCount(), 1u);
}

TEST_F(VaultItemsTest, RemovalFailuresAreReported) {
  ::testing::internal::CaptureStderr();
  // An unknown id gives false and a log line, whereas a bad attachment name below throws.
  EXPECT_FALSE(vault->removeItem(12345));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("removeItem, Error: item not found"), std::string::npos);

  const std::int64_t id =
      add({{"title", "T"}, {"files", json::array{json::object{{"name", "key_1"}, {"title", "k"}, {"type", "x"}}}}});
  // A real file under the refused name, so that a deletion would show.
  utils::writeFile(vault->path() / "key_1", asBytes("pretend key"));
  try {
    vault->removeItem(id);
    FAIL();
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "invalid vault attachment name");
  }
  // The refusal comes before the item is taken out of the tree, so item and file both remain.
  EXPECT_TRUE(vault->findItem(id));
  EXPECT_TRUE(fs::exists(vault->path() / "key_1"));
}

TEST_F(VaultItemsTest, NewIdsSkipZeroLiveIdsAndTombstones) {
  const std::int64_t live = add({{"title", "Live"}});
  // Tombstones are keyed by the id as text, while the generator works with numbers, so the lookup
  // has to convert.
  vault->data["deleted_items"].as_object()["77"] = 1;
  // Zero is skipped, then the id of the live item, then 77 because of its tombstone, so 78 is the
  // first one free. The queue holds no more, so the generator must stop there.
  std::deque<std::int64_t> candidates = {0, live, 77, 78};
  vault->setItemIdSource([&] {
    const std::int64_t next = candidates.front();
    candidates.pop_front();
    return next;
  });
  EXPECT_EQ(vault->generateNewItemId(), 78);
}

TEST_F(VaultItemsTest, MovingToTheBinCreatesItLastAndEmptyingKeepsIt) {
  const std::int64_t a = add({{"title", "A"}});
  const std::int64_t b = add({{"title", "B"}});
  const std::int64_t child = add({{"title", "Child"}}, b);
  vault->moveItemToTrash(b);
  const json::array& top = vault->data.at("items").as_array();
  // A and the Bin. The Bin is made by the first binning, behind the existing items, and B now lies
  // inside it.
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[1].at("id"), -1);
  EXPECT_EQ(top[1].at("title"), "Bin");
  // The child was not binned itself; it counts as binned because an ancestor walk from it reaches
  // the Bin.
  EXPECT_TRUE(vault->isItemInTrash(child));
  // The Bin does not count as lying in itself.
  EXPECT_FALSE(vault->isItemInTrash(-1));
  EXPECT_FALSE(vault->isItemInTrash(a));
  EXPECT_EQ(vault->findItem(b)->at("history").as_array().back().at("changes").at("parent"),
            (json::array{nullptr, "Bin"}));

  vault->cleanTrash();
  const json::object saved = savedDocument();
  // Emptying removes what the Bin holds but not the Bin, so A and an empty Bin remain.
  ASSERT_EQ(saved.at("items").as_array().size(), 2u);
  EXPECT_TRUE(saved.at("items").as_array()[1].at("items").as_array().empty());
  EXPECT_TRUE(saved.at("deleted_items").as_object().contains(std::to_string(b)));
  // The child gets a tombstone of its own, not just the item that was binned.
  EXPECT_TRUE(saved.at("deleted_items").as_object().contains(std::to_string(child)));
}

TEST_F(VaultItemsTest, RestoringFromTheBinGoesBackWhereTheItemWasBinnedFromWhileThatStillCan) {
  // What happens to the item or its folder besides the plain binning. The last value acts before
  // the final binning, the two about the parent after it.
  enum class Before { nothing, parentRemoved, parentBinned, movedAgainInBin };
  struct Case {
    const char* name;
    bool nested;
    Before before;
    bool backInFolder;
  };
  for (const Case& c :
       {Case{"from a folder", true, Before::nothing, true}, Case{"from the top level", false, Before::nothing, false},
        Case{"its folder deleted for good", true, Before::parentRemoved, false},
        Case{"its folder binned too", true, Before::parentBinned, false},
        Case{"binned twice, from the top then the folder", false, Before::movedAgainInBin, true}}) {
    SCOPED_TRACE(c.name);
    const std::int64_t folder = add({{"title", "Folder"}});
    const std::int64_t id = add({{"title", "Item"}}, c.nested ? std::optional<std::int64_t>(folder) : std::nullopt);
    const std::int64_t child = add({{"title", "Child"}}, id);
    // The item is binned from the top level, moved out into the folder, and binned again below.
    // Its history then tells of two binnings, and the later one decides, so it returns to the
    // folder.
    if (c.before == Before::movedAgainInBin) {
      vault->moveItemToTrash(id);
      vault->moveItem(id, folder);
    }
    vault->moveItemToTrash(id);
    // The item already lies in the Bin here, so removing its former folder does not take it along;
    // the restore just finds no folder to return to.
    if (c.before == Before::parentRemoved) {
      ASSERT_TRUE(vault->removeItem(folder));
    }
    if (c.before == Before::parentBinned) vault->moveItemToTrash(folder);

    ASSERT_TRUE(vault->restoreItemFromTrash(id));
    EXPECT_FALSE(vault->isItemInTrash(id));
    // With its folder gone or binned, the item goes to the top level, which shows as a missing
    // entry in parentsById.
    EXPECT_EQ(vault->parentsById.contains(id), c.backInFolder);
    if (c.backInFolder) {
      EXPECT_EQ(vault->parentsById.at(id), folder);
    }
    EXPECT_EQ(vault->parentsById.at(child), id);  // what lay below comes along
    // Recorded and written.
    EXPECT_FALSE(
        idEquals(vault->findItem(id)->at("history").as_array().back().at("changes").at("parent_id").at(1), -1));
    const json::object saved = savedDocument();
    const json::array& savedTop = saved.at("items").as_array();
    // Looked up by id because the vault is shared by all cases, and items of other rounds may
    // stand on either side of the Bin.
    const auto savedBin =
        std::find_if(savedTop.begin(), savedTop.end(), [](const json::value& v) { return idEquals(v.at("id"), -1); });
    ASSERT_NE(savedBin, savedTop.end());
    for (const json::value& inBin : savedBin->at("items").as_array()) EXPECT_FALSE(idEquals(inBin.at("id"), id));
  }
}

TEST_F(VaultItemsTest, RestoringAnItemOutsideTheBinChangesNothing) {
  const std::int64_t folder = add({{"title", "Folder"}});
  const std::int64_t id = add({{"title", "Item"}}, folder);
  // Binning another item makes the Bin exist, so the id -1 below names a real item and not merely
  // an unknown one.
  vault->moveItemToTrash(add({{"title", "Other"}}));
  const std::size_t entries = vault->findItem(id)->at("history").as_array().size();
  EXPECT_FALSE(vault->restoreItemFromTrash(id));
  EXPECT_FALSE(vault->restoreItemFromTrash(-1));  // the Bin itself
  EXPECT_FALSE(vault->restoreItemFromTrash(987654));
  EXPECT_EQ(vault->parentsById.at(id), folder);
  // A refused restore must add no history entry either.
  EXPECT_EQ(vault->findItem(id)->at("history").as_array().size(), entries);
}

TEST_F(VaultItemsTest, MoveRecordsOnlyTheParentPairAndRefusesCycles) {
  const std::int64_t a = add({{"title", "A"}});
  const std::int64_t b = add({{"title", "B"}}, a);
  const std::int64_t c = add({{"title", "C"}});
  // Unlike updateItem, which throws for a parent below the item itself, moveItem ignores such a
  // move and leaves the tree as it was.
  vault->moveItem(a, b);  // under its own child
  vault->moveItem(a, a);
  EXPECT_FALSE(vault->parentsById.contains(a));
  EXPECT_EQ(vault->parentsById.at(b), a);

  vault->moveItem(b, c);
  EXPECT_EQ(vault->parentsById.at(b), c);
  const json::object& changes = vault->findItem(b)->at("history").as_array().back().at("changes").as_object();
  // Only "parent" and "parent_id"; a move must not record the other attributes as changed.
  EXPECT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes.at("parent"), (json::array{"A", "C"}));

  const std::size_t entries = vault->findItem(b)->at("history").as_array().size();
  vault->moveItem(b, c);  // same parent: no entry
  EXPECT_EQ(vault->findItem(b)->at("history").as_array().size(), entries);
}

TEST_F(VaultItemsTest, PruningKeepsTheKeepSetAndLeavesNoTombstones) {
  const std::int64_t a = add({{"title", "A"}});
  const std::int64_t b = add({{"title", "B"}}, a);
  const std::int64_t c = add({{"title", "C"}});
  const std::int64_t d = add({{"title", "D"}}, c);
  // Keeping an item protects neither its ancestors nor its children. A is not in the set and takes
  // B along although B is, while C stays and loses its child D.
  vault->pruneItemsExcept({b, c});
  EXPECT_FALSE(vault->findItem(a));
  EXPECT_FALSE(vault->findItem(b));  // goes with its parent
  EXPECT_TRUE(vault->findItem(c));
  EXPECT_FALSE(vault->findItem(d));
  // Only the kept item that went with its parent leaves a tombstone.
  const json::object saved = savedDocument();
  const json::object& tombstones = saved.at("deleted_items").as_object();
  ASSERT_EQ(tombstones.size(), 1u);
  EXPECT_TRUE(tombstones.contains(std::to_string(b)));
}

TEST_F(VaultItemsTest, LookupsAndPathLabels) {
  const std::int64_t top = add({{"title", "Top"}});
  const std::int64_t middle = add({{"title", "Middle"}}, top);
  const std::int64_t item = add({{"title", "Item"}}, middle);
  EXPECT_EQ(vault->formatItemPathLabel(item), "Top/Middle \u2014 Item");
  EXPECT_EQ(vault->formatItemPathLabel(top), "Top");
  EXPECT_EQ(vault->formatItemPathLabel(424242), "");
  // The nearest parent comes first and the item itself is left out.
  EXPECT_EQ(vault->getItemParents(item), (std::vector<std::int64_t>{middle, top}));
  // The titles are appended to the list passed in, which is why "x" stays in front.
  EXPECT_EQ(vault->getItemParentsTitles(item, {"x"}), (std::vector<std::string>{"x", "Middle", "Top"}));
  EXPECT_TRUE(vault->isChildOf(item, top));
  // An item counts as its own child here, so a caller needs no separate test for equal ids.
  EXPECT_TRUE(vault->isChildOf(item, item));
  EXPECT_FALSE(vault->isChildOf(top, item));
  // A damaged index with a parent cycle must not hang the ancestor walks.
  vault->parentsById[top] = item;
  EXPECT_FALSE(vault->isChildOf(item, 424242));
  EXPECT_FALSE(vault->isItemInTrash(item));
  // The walk goes from the item to Middle, then Top, whose false entry leads back to the item. It
  // stops there, so two parents are listed.
  EXPECT_EQ(vault->getItemParents(item).size(), 2u);
  // Takes the false entry out again, since the lookups below expect Top to have no parent.
  vault->parentsById.erase(top);

  std::optional<json::object> copy = vault->getItem(item);
  ASSERT_TRUE(copy);
  // The vault's mark is put on the copy handed out, and the stored item stays without it.
  EXPECT_EQ(copy->at("_vault_id"), vault->idHash());
  EXPECT_FALSE(vault->findItem(item)->contains("_vault_id"));
  (*copy)["title"] = "changed";
  EXPECT_EQ(vault->findItem(item)->at("title"), "Item");
  EXPECT_EQ(vault->getItemParent(item)->at("title"), "Middle");
  EXPECT_FALSE(vault->getItemParent(top));
  EXPECT_EQ(vault->getItemParentWrapper(item)->title(), "Middle");
  EXPECT_EQ(vault->getItemWrapper(item)->title(), "Item");
  EXPECT_FALSE(vault->getItem(999));

  // A live item is the stored object itself, so the mark now sits in the tree and the save has to
  // leave it out of the written document.
  vault->getLiveItem(item);
  EXPECT_TRUE(vault->findItem(item)->contains("_vault_id"));
  vault->save();
  EXPECT_EQ(json::serialize(savedDocument()).find("_vault_id"), std::string::npos);
}

TEST_F(VaultItemsTest, MaskingAHistoryValueSavesOnlyWhenSomethingWasMasked) {
  const std::int64_t id = add({{"title", "Secret title"}});
  const std::int64_t time = jsonToInt64(vault->findItem(id)->at("history").as_array()[0].at("timestamp")).value();
  // A history value is found by the entry's position, its timestamp and the path inside its
  // changes; all of them have to match.
  const HistoryValueRef title{0, time, json::array{"title"}};
  // Each miss alters one part of a reference that would otherwise match, so a part that went
  // unchecked would show up as a mask.
  const struct {
    const char* name;
    std::int64_t item;
    HistoryValueRef ref;
  } misses[] = {
      {"other timestamp", id, {0, time + 1, json::array{"title"}}},
      {"no such entry", id, {1, time, json::array{"title"}}},
      {"no such value", id, {0, time, json::array{"missing"}}},
      {"no such item", 999, title},
  };
  const std::string before = toJsonText(savedDocument());
  for (const auto& miss : misses) EXPECT_FALSE(vault->maskHistoryValue(miss.item, miss.ref)) << miss.name;
  EXPECT_EQ(toJsonText(savedDocument()), before);
  // Only the recorded text is replaced: the pair [null, "Secret title"] becomes [null,
  // "[masked]"], so the entry still reads as a creation.
  ASSERT_TRUE(vault->maskHistoryValue(id, title));
  EXPECT_EQ(savedDocument().at("items").as_array()[0].at("history").as_array()[0].at("changes").at("title"),
            (json::array{nullptr, "[masked]"}));
}

TEST_F(VaultItemsTest, MaskingPicksTheEntryByPositionWhenTwoSavesShareAMillisecond) {
  const std::int64_t id = add({{"title", "First"}});
  json::object edited = *vault->getItem(id);
  edited["title"] = "Second";
  ASSERT_TRUE(vault->updateItem(edited));
  json::array& history = vault->findItem(id)->at("history").as_array();
  ASSERT_EQ(history.size(), 2u);
  const std::int64_t time = jsonToInt64(history[0].at("timestamp")).value();
  // Gives both entries one timestamp, so that only the position can tell them apart.
  history[1].as_object()["timestamp"] = time;

  ASSERT_TRUE(vault->maskHistoryValue(id, {1, time, json::array{"title"}}));
  const json::object document = savedDocument();
  const json::array& saved = document.at("items").as_array()[0].at("history").as_array();
  EXPECT_EQ(saved[0].at("changes").at("title"), (json::array{nullptr, "First"}));
  // Both sides of the pair held text, "First" and "Second", so both are masked, while the same
  // "First" in the creation entry stays.
  EXPECT_EQ(saved[1].at("changes").at("title"), (json::array{"[masked]", "[masked]"}));
}

TEST_F(VaultItemsTest, AMaskWhoseSaveFailsLeavesTheHistoryAsItWas) {
  const std::int64_t id = add({{"title", "Secret title"}});
  const std::string history = toJsonText(vault->findItem(id)->at("history"));
  const std::int64_t time = jsonToInt64(vault->findItem(id)->at("history").as_array()[0].at("timestamp")).value();
  // The reference is valid, so the mask fails only at the save, and the value already masked in
  // memory has to be put back.
  vault->setBusy(true);
  EXPECT_THROW(vault->maskHistoryValue(id, {0, time, json::array{"title"}}), Error);
  vault->setBusy(false);
  EXPECT_EQ(toJsonText(vault->findItem(id)->at("history")), history);
}

// ---- indexes kept in step by each change ----

// Every object of the tree, by address: what the index may point to.
void collectItemAddresses(const json::array& list, std::set<const json::object*>& addresses) {
  for (const json::value& value : list) {
    const json::object* item = value.if_object();
    if (!item) continue;
    // Addresses tell apart two objects with the same id, which a set of ids could not. They hold
    // only until the tree changes, so the set has to be built anew for each comparison.
    addresses.insert(item);
    if (const json::value* children = item->if_contains("items"); children && children->is_array())
      collectItemAddresses(children->get_array(), addresses);
  }
}

// (holder, target) for every link of a live item, in either stored form.
std::set<std::pair<std::int64_t, std::int64_t>> linkPairs(const Vault& vault) {
  // A set, so a link stored both as the number 11 and as the text "+11" counts as one pair.
  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const auto& [id, item] : vault.itemsById) {
    const json::value* links = item->if_contains("linkedItemIds");
    if (!links || !links->is_array()) continue;
    for (const json::value& link : links->get_array()) {
      if (const std::optional<std::int64_t> target = jsonToInt64(link)) pairs.emplace(id, *target);
      if (link.is_string()) {
        std::string_view text = link.get_string();
        // "+11" becomes "11" and then the number 11. Text that does not begin with a number makes
        // stoll throw, so string links in these documents must be numeric.
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        pairs.emplace(id, std::stoll(std::string(text)));
      }
    }
  }
  return pairs;
}

// Each index of the vault against a full walk of a copy of its document:
// the same sets, parents and link holders, each id pointing into the tree at
// what the walk points to, the walk's own changes to the document (missing
// lists made, tombstones of live ids taken back) already made, and the same
// answer from the search texts for every item.
void expectIndexesAsAFullWalkMakesThem(Vault& vault, const std::vector<std::string>& probes) {
  Vault fresh;
  // The copy keeps the walk's own changes away from the vault under test; comparing the two
  // documents below then shows whether such a change was still outstanding.
  fresh.data = utils::clone(vault.data);
  fresh.reindex();
  EXPECT_EQ(vault.tagSet, fresh.tagSet);
  EXPECT_EQ(vault.itemTypeSet, fresh.itemTypeSet);
  EXPECT_EQ(vault.parentsById, fresh.parentsById);
  EXPECT_EQ(vault.itemsWithLinks(), fresh.itemsWithLinks());
  EXPECT_TRUE(vault.data == fresh.data);
  std::set<const json::object*> inTree;
  collectItemAddresses(vault.data.at("items").as_array(), inTree);
  ASSERT_EQ(vault.itemsById.size(), fresh.itemsById.size());
  for (const auto& [id, item] : fresh.itemsById) {
    SCOPED_TRACE("item " + std::to_string(id));
    const auto indexed = vault.itemsById.find(id);
    ASSERT_NE(indexed, vault.itemsById.end());
    // Must come before the pointer is followed: an address left over from before a move may refer
    // to an object that is gone. ASSERT stops here instead of reading it.
    ASSERT_TRUE(inTree.contains(indexed->second));
    // Compared by value, since the copy's objects have other addresses.
    EXPECT_EQ(*indexed->second, *item);
    for (const std::string& probe : probes) {
      // None for an item handed out live: the caller searches the item itself.
      const std::optional<bool> kept = vault.searchTextContains(*indexed->second, probe);
      if (kept) {
        // Both sides are optional, so the fresh vault giving no answer also counts as a
        // difference.
        EXPECT_EQ(kept, fresh.searchTextContains(*item, probe)) << probe;
      }
    }
  }
}

// Builds an item of the fixed tree. A null type leaves out the blocks and an empty link list
// leaves out its key, so items without these parts are covered too. The block's id is ten times
// the item's, such as 110 for item 11.
json::object fixtureItem(std::int64_t id, const char* title, json::array tags, const char* type, json::array links,
                         json::array children = {}) {
  json::object item{{"id", id}, {"title", title}, {"tags", std::move(tags)}, {"items", std::move(children)}};
  if (type)
    item["fields_blocks"] = json::array{json::object{{"id", id * 10}, {"type", type}, {"fields", json::array{}}}};
  if (!links.empty()) item["linkedItemIds"] = std::move(links);
  return item;
}

TEST_F(VaultItemsTest, EveryChangeLeavesTheIndexesAsAFullWalkOfTheTree) {
  constexpr std::int64_t folderA = 10, firstNested = 11, folderA2 = 12, deep = 13, lastNested = 14, topB = 20,
                         topC = 30, topD = 40, binned = 50, theBin = -1;
  // Each value stands for one call on the vault, except linkLive and duplicate, which alter the
  // tree from outside it.
  enum class Op { bin, move, restore, remove, emptyBin, edit, linkLive, duplicate };
  struct Step {
    Op op;
    std::int64_t id = 0;
    // The new parent for a move, where none means the top level; the linked item for linkLive; and
    // the item that receives the copy for duplicate.
    std::optional<std::int64_t> to = std::nullopt;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The steps of a case run in order on one vault, and each case starts from a new one. Where the
  // Bin is removed first, its id has a tombstone, which the next binning has to take back when it
  // makes the Bin again.
  const std::vector<Case> cases = {
      {"binning a top-level item others link to", {{Op::bin, topB}}},
      {"binning the first nested sibling", {{Op::bin, firstNested}}},
      {"binning the last sibling", {{Op::bin, lastNested}}},
      {"binning a folder with children", {{Op::bin, folderA2}}},
      {"binning the first top-level item, whose child links to it", {{Op::bin, folderA}}},
      {"binning an item of the Bin again", {{Op::bin, binned}}},
      {"the first binning makes the Bin over its tombstone", {{Op::remove, theBin}, {Op::bin, topC}}},
      {"moving a nested item to the top level", {{Op::move, firstNested}}},
      {"moving a top-level item under a nested folder", {{Op::move, topC, folderA2}}},
      {"moving a folder with children under another item", {{Op::move, folderA2, topD}}},
      {"moving the last sibling under a later item", {{Op::move, lastNested, topB}}},
      {"moving the first top-level item under the last", {{Op::move, folderA, topD}}},
      {"restoring into the folder it was binned from", {{Op::restore, binned}}},
      {"binning a nested item, then restoring it", {{Op::bin, deep}, {Op::restore, deep}}},
      {"binning a folder, then restoring it", {{Op::bin, folderA2}, {Op::restore, folderA2}}},
      {"removing a folder takes its own tags and types", {{Op::remove, folderA2}}},
      {"removing the first nested sibling, linked from others", {{Op::remove, firstNested}}},
      {"removing the last sibling", {{Op::remove, lastNested}}},
      {"removing a top-level item", {{Op::remove, topB}}},
      {"emptying the Bin", {{Op::bin, topD}, {Op::emptyBin}}},
      {"an edit changes tags and links", {{Op::edit, topC}}},
      {"a live view gains a link, then its target is binned", {{Op::linkLive, topD, topB}, {Op::bin, topB}}},
      {"an id seen twice",
       {{Op::duplicate, topB, topD},
        {Op::move, topB, folderA},
        {Op::bin, topB},
        {Op::remove, topB},
        {Op::move, folderA2}}},
  };
  // "COPY" and "EDITED" stand for titles that only the steps bring in, the others for titles of
  // the starting tree.
  const std::vector<std::string> probes = {"BIN", "FOLDER A", "NESTED", "DEEP", "TOP", "BINNED", "COPY", "EDITED"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's position in the list makes the vault's name unique: the third case gets "Indexes
    // 2".
    vault = makeVault(std::string("Indexes ") + std::to_string(&c - cases.data()));
    // Binned from the nested folder, as its history says.
    json::object binnedItem = fixtureItem(binned, "Binned", {"binned"}, "note", {topB});
    // The pair [12, -1] says that the item went from the nested folder to the Bin, which is what a
    // restore reads to find the way back to 12.
    binnedItem["history"] = json::array{json::object{
        {"timestamp", 1}, {"device", "d"}, {"changes", json::object{{"parent_id", json::array{folderA2, theBin}}}}}};
    // The tree is written straight into the document, which gives the items known ids but leaves
    // the vault's indexes unaware of them. Links appear as numbers and, in "+11", as text.
    vault->data["items"] =
        json::array{fixtureItem(folderA, "Folder A", {"work"}, "web_site", {},
                                {fixtureItem(firstNested, "Nested first", {"home", "work"}, "generic", {topB}),
                                 fixtureItem(folderA2, "Nested folder", {}, nullptr, {},
                                             {fixtureItem(deep, "Deep", {"rare"}, "totp", {firstNested})}),
                                 fixtureItem(lastNested, "Nested last", {}, nullptr, {folderA})}),
                    fixtureItem(topB, "Top B", {}, nullptr, {"+11", topC}),
                    fixtureItem(topC, "Top C", {"home", "solo"}, "login", {deep, folderA2}),
                    fixtureItem(topD, "Top D", {}, nullptr, {}),
                    json::object{{"id", theBin}, {"title", "Bin"}, {"items", json::array{std::move(binnedItem)}}}};
    // A tombstone whose id is not in the tree, so the walk has no cause to take it back.
    vault->data["deleted_items"] = json::object{{"999", 1}};
    // Has to come before any step: until then the indexes know nothing of the tree just written.
    vault->reindex();
    vault->save();
    vault->buildSearchIndex();

    for (const Step& step : c.steps) {
      SCOPED_TRACE("step on " + std::to_string(step.id));
      // Taken before the step, because afterwards the dropped links can no longer be read from the
      // tree.
      const auto linksBefore = linkPairs(*vault);
      switch (step.op) {
        case Op::bin:
          vault->moveItemToTrash(step.id);
          break;
        case Op::move:
          vault->moveItem(step.id, step.to);
          break;
        case Op::restore:
          ASSERT_TRUE(vault->restoreItemFromTrash(step.id));
          break;
        case Op::remove:
          ASSERT_TRUE(vault->removeItem(step.id));
          break;
        case Op::emptyBin:
          vault->cleanTrash();
          break;
        // Changes the title, tags, types and links together, so each index has something to give
        // up. The last argument keeps the item where it is although no parent is passed.
        case Op::edit: {
          json::object edited = *vault->getItem(step.id);
          edited["title"] = "Edited";
          edited["tags"] = json::array{"fresh"};
          edited["fields_blocks"] = json::array{};
          edited.erase("linkedItemIds");
          vault->updateItem(edited, std::nullopt, true, false);
          break;
        }
        case Op::linkLive:
          // Writes into the stored item without the vault's knowledge, so the new holder may be
          // missing from the indexes. The binning that follows must still find and drop this link.
          ItemWrapper(*vault->getLiveItem(step.id)).addLinkedItemId(*step.to);
          continue;  // the live view is the caller's until the next change
        case Op::duplicate: {
          // The copy keeps its id, so the tree then holds two objects under one id while itemsById
          // can point to only one. The later steps must cope with that.
          json::object copy = utils::clone(*vault->findItem(step.id));
          copy["title"] = "Copy";
          vault->findItem(*step.to)->at("items").as_array().emplace_back(std::move(copy));
          vault->reindex();
          break;
        }
      }
      expectIndexesAsAFullWalkMakesThem(*vault, probes);
      if (step.op == Op::bin || step.op == Op::remove) {
        // Links to the item went, all others stayed.
        const auto linksAfter = linkPairs(*vault);
        for (const auto& pair : linksBefore) {
          // Holders that went with the step have no links left to compare.
          if (!vault->itemsById.contains(pair.first)) continue;
          // A link goes exactly when it points to the step's own item. Removing 12 also removes
          // its child 13, yet item 30 loses only its link to 12 and keeps the one to 13.
          EXPECT_EQ(linksAfter.contains(pair), pair.second != step.id) << pair.first << " -> " << pair.second;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
