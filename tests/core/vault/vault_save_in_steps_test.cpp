/*
 * Checks that a vault saved a share at a time ends with the same file as one saved in one go, and
 * that failures, further changes and closing on the way are handled. The first tests drive
 * SteppedDocumentText alone and compare its text with that of the whole save. The others work on
 * vault files: a SaveInSteps object alive during a change defers the save of a large vault,
 * continueSave carries it on, and the shared outcome is settled once the save has succeeded or
 * failed. What was really stored is judged by opening the file again with the master key.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Room in front of the text for the envelope's header and nonce; the GCM tag size passed beside it
// to the writer is the room behind.
constexpr std::size_t kSteppedHead = kEnvelopeV3HeaderSize + kEnvelopeNonceSize;

// The stepped text of `document`, one item per call when `oneItemACall`.
std::string steppedText(const json::object& document, bool oneItemACall, int* calls = nullptr) {
  SteppedDocumentText making(0, kSteppedHead, kAesGcmTagSize);
  int made = 0;
  for (;;) {
    ++made;
    // The earliest time is a deadline long past, so a call does as little as it can; the latest
    // never comes, so one call may write the whole text.
    const auto progress =
        making.advance(document, oneItemACall ? SteadyClock::time_point::min() : SteadyClock::time_point::max());
    EXPECT_NE(progress, SteppedDocumentText::Progress::lost);
    if (progress != SteppedDocumentText::Progress::more) break;
  }
  if (calls != nullptr) *calls = made;
  SaveText text = std::move(making).release();
  // The pages start with the reserved room, so the text is found at `offset` and not at their
  // beginning.
  return std::string(reinterpret_cast<const char*>(text.pages.data()) + text.offset, text.size);
}

json::object item(std::int64_t id, json::array children = {}) {
  return json::object{{"id", id}, {"title", "Item " + std::to_string(id)}, {"items", std::move(children)}};
}

TEST(SteppedDocumentText, WritesTheSameTextAsTheWholeSaveWhateverItsShape) {
  // More members follow the `items` list, so after the children the writer must return to the item
  // and carry on; the number, string and array among the children are list elements that are no
  // items.
  json::object itemsInTheMiddle{{"id", 7},
                                {"_vault_id", 3},
                                {"title", "a \"quoted\"\n\xC3\xA9"},
                                {"items", json::array{item(8), 5, "loose", json::array{1, 2}, item(9)}},
                                {"tags", json::array{"x"}},
                                {"_transient", true},
                                {"metadata", json::object{{"k", 1}}}};
  json::object deep = item(100);
  // Wraps the tree built so far in a new parent five times, with a sibling beside it: 105 ends on
  // top with 104 and 1105 below it, and 100 lies at the bottom, on the sixth level.
  for (std::int64_t id = 101; id < 106; ++id) deep = item(id, json::array{std::move(deep), item(id + 1000)});
  // Parsed below so that histories are held packed in memory; one history has a record and the
  // other is empty.
  const std::string packedHistory =
      R"({"metadata":{"version":"1"},"items":[{"id":1,"title":"h","history":[{"timestamp":5,"changes":{"title":["a","b"]}}],"items":[{"id":2,"history":[]}]}],"deleted_items":{"9":1}})";
  struct Case {
    const char* name;
    json::object document;
  };
  const Case cases[] = {
      {"no items at all", json::object{{"metadata", json::object{{"version", "1"}}}}},
      {"an empty list", json::object{{"items", json::array{}}, {"deleted_items", json::object{}}}},
      {"a list in the middle of its item, transient keys, loose elements",
       json::object{{"metadata", json::object{{"version", "1"}}},
                    {"items", json::array{item(1), std::move(itemsInTheMiddle), item(2)}},
                    {"deleted_items", json::object{{"4", 1}}}}},
      {"a deep tree", json::object{{"items", json::array{std::move(deep), item(2000)}}}},
      {"packed histories", parseVaultDocumentPackingHistories(packedHistory, {}).as_object()},
      {"items not an array", json::object{{"items", "none"}, {"_x", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = vaultDocumentTextForSave(c.document);
    // The two extremes of stopping, as often as possible and not at all, have to give the
    // reference text byte for byte.
    EXPECT_EQ(steppedText(c.document, true), whole);
    EXPECT_EQ(steppedText(c.document, false), whole);
  }
  // One item per call really is one: the deep tree takes a call per item.
  int calls = 0;
  json::object many{{"items", json::array{}}};
  for (std::int64_t id = 1; id <= 50; ++id) many["items"].as_array().push_back(item(id));
  steppedText(many, true, &calls);
  // A lower bound, since calls for the text around the list may come on top of the 50 for the
  // items.
  EXPECT_GE(calls, 50);
}

TEST(SteppedDocumentText, APlaceThatIsGoneBetweenCallsIsToldAndOtherChangesAreWritten) {
  // The text stops inside item 2 (after its first child), then the document changes.
  const auto fresh = [] {
    // Three calls write item 1, the start of item 2 and child 21, so the writer waits between 21
    // and 22 inside the element at index 1.
    return json::object{{"items", json::array{item(1), item(2, json::array{item(21), item(22), item(23)}), item(3)}},
                        {"deleted_items", json::object{}}};
  };
  struct Case {
    const char* name;
    void (*change)(json::object&);
    bool lost;
    const char* inText;  // a text the finished file holds
  };
  // The first four changes disturb the way back to that place, for example by moving item 2 from
  // index 1 to 2. The last three leave it findable: a transient key is not written, and the other
  // two lie ahead of the writer.
  const Case cases[] = {
      {"the item it is inside removed",
       [](json::object& d) { d["items"].as_array().erase(d["items"].as_array().begin() + 1); }, true, nullptr},
      {"an item put before it",
       [](json::object& d) { d["items"].as_array().insert(d["items"].as_array().begin(), item(0)); }, true, nullptr},
      {"a member added to the item it is inside",
       [](json::object& d) { d["items"].as_array()[1].as_object()["pinned"] = true; }, true, nullptr},
      {"its list replaced by something else",
       [](json::object& d) { d["items"].as_array()[1].as_object()["items"] = "gone"; }, true, nullptr},
      {"a transient key added to the item it is inside",
       [](json::object& d) { d["items"].as_array()[1].as_object()["_vault_id"] = 1; }, false, nullptr},
      {"an item not reached yet retitled",
       [](json::object& d) { d["items"].as_array()[2].as_object()["title"] = "Later"; }, false, "\"Later\""},
      {"a child not reached yet added",
       [](json::object& d) { d["items"].as_array()[1].as_object()["items"].as_array().push_back(item(24)); }, false,
       "\"id\":24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::object document = fresh();
    SteppedDocumentText making(0, kSteppedHead, kAesGcmTagSize);
    // Items 1 and 2's start, then 21: three calls of one item each.
    for (int call = 0; call < 3; ++call)
      ASSERT_EQ(making.advance(document, SteadyClock::time_point::min()), SteppedDocumentText::Progress::more);
    c.change(document);
    SteppedDocumentText::Progress progress = SteppedDocumentText::Progress::more;
    while (progress == SteppedDocumentText::Progress::more)
      progress = making.advance(document, SteadyClock::time_point::min());
    if (c.lost) {
      EXPECT_EQ(progress, SteppedDocumentText::Progress::lost);
      // A lost text is given up; only a finished one is released and read.
      continue;
    }
    ASSERT_EQ(progress, SteppedDocumentText::Progress::done);
    SaveText text = std::move(making).release();
    const std::string written(reinterpret_cast<const char*>(text.pages.data()) + text.offset, text.size);
    // Stopping and resuming around a change must still give one well-formed document.
    EXPECT_NO_THROW(static_cast<void>(json::parse(written)));
    if (c.inText != nullptr) {
      EXPECT_NE(written.find(c.inText), std::string::npos) << written;
    }
  }
}

// A vault whose text is large enough to be saved in steps (over 8 MB).
class VaultSaveInStepsTest : public testing::TempDirTest {
 protected:
  // 4,200 notes of 2,000 bytes are 8,400,000 bytes, just over 8 MiB (8,388,608) before ids and
  // titles are added.
  static constexpr int kItems = 4'200;

  fs::path folder() const { return dir() / "Vaults" / "Large.ostrel"; }

  std::unique_ptr<Vault> makeVault(int items = kItems, std::size_t noteBytes = 2'000) {
    auto vault = std::make_unique<Vault>();
    vault->create(folder(), "pw");
    json::array list;
    const std::string note(noteBytes, 'n');
    for (int i = 1; i <= items; ++i)
      list.push_back(json::object{{"id", i}, {"title", "Item " + std::to_string(i)}, {"note", note}});
    // The list bypasses addItem, so reindex must run before items can be looked up by id or moved.
    vault->data["items"] = std::move(list);
    vault->reindex();
    vault->save();
    return vault;
  }
  // The vault as its file holds it now.
  std::unique_ptr<Vault> fromDisk(const Vault& vault) const {
    auto read = std::make_unique<Vault>();
    read->open(folder(), vault.masterKey().view());
    return read;
  }
  static std::shared_ptr<const Vault::SaveOutcome> binInSteps(Vault& vault, std::int64_t id) {
    // The object must be alive while the item is moved, since it is what turns that save into
    // steps; the outcome is shared and outlives it.
    const Vault::SaveInSteps steps(vault);
    vault.moveItemToTrash(id);
    return steps.outcome();
  }
  // Calls continueSave with deadlines already past until nothing is left.
  static int drive(Vault& vault) {
    int calls = 0;
    while (!vault.continueSave(SteadyClock::now())) {
      ++calls;
      // A short rest now and then keeps the loop from spinning while the writer is busy with text
      // it has been handed.
      if (calls % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Counts only the calls that left work over, so a vault with nothing pending gives 0.
    return calls;
  }
  static std::string title(const Vault& vault, std::int64_t id) {
    const json::object* found = vault.findItem(id);
    return found ? std::string(found->at("title").as_string()) : std::string();
  }
};

TEST_F(VaultSaveInStepsTest, ABinnedItemReachesTheFileAShareAtATimeAndItsOutcomeSettles) {
  const auto vault = makeVault();
  const std::vector<std::string> entries = testing::sortedEntryNames(folder());
  const std::shared_ptr<const Vault::SaveOutcome> outcome = binInSteps(*vault, 10);
  EXPECT_FALSE(outcome->settled);
  EXPECT_FALSE(fromDisk(*vault)->isItemInTrash(10)) << "nothing is written before the steps";
  EXPECT_GT(drive(*vault), 10);
  EXPECT_TRUE(outcome->settled);
  EXPECT_FALSE(outcome->error);
  EXPECT_TRUE(fromDisk(*vault)->isItemInTrash(10));
  EXPECT_EQ(testing::sortedEntryNames(folder()), entries) << "no temporary is left";
}

TEST_F(VaultSaveInStepsTest, WhatHappensBetweenStepsIsSavedTooAndEveryOutcomeSettles) {
  struct Case {
    const char* name;
    void (*between)(Vault&);
  };
  const Case cases[] = {
      {"another item binned in steps",
       [](Vault& v) {
         const Vault::SaveInSteps steps(v);
         v.moveItemToTrash(20);
       }},
      {"a title changed in place, then reindexed",
       [](Vault& v) {
         v.findItem(4'000)->at("title") = "Changed";
         v.reindex();
         const Vault::SaveInSteps steps(v);
         v.save();
       }},
      {"another item binned and saved at once", [](Vault& v) { v.moveItemToTrash(20); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // makeVault creates the same folder for each case, so the one before has to go first.
    fs::remove_all(dir() / "Vaults");
    const auto vault = makeVault();
    const std::shared_ptr<const Vault::SaveOutcome> outcome = binInSteps(*vault, 10);
    // Twenty short calls bring the save under way before the change lands.
    for (int call = 0; call < 20; ++call) vault->continueSave(SteadyClock::now());
    c.between(*vault);
    drive(*vault);
    EXPECT_TRUE(outcome->settled);
    EXPECT_FALSE(outcome->error);
    const auto stored = fromDisk(*vault);
    EXPECT_TRUE(stored->isItemInTrash(10));
    // Only two of the cases bin item 20, so the file is compared with memory rather than with a
    // fixed answer.
    EXPECT_EQ(stored->isItemInTrash(20), vault->isItemInTrash(20));
    EXPECT_EQ(title(*stored, 4'000), title(*vault, 4'000));
    EXPECT_EQ(Vault::serializeForSave(stored->data), Vault::serializeForSave(vault->data));
  }
}

TEST_F(VaultSaveInStepsTest, AFailedSaveInStepsReadsTheFileBackAndTellsTheError) {
  const auto vault = makeVault();
  const std::vector<std::string> entries = testing::sortedEntryNames(folder());
  const std::shared_ptr<const Vault::SaveOutcome> outcome = binInSteps(*vault, 10);
  {
    // 1 << 20 is 1,048,576 bytes, far less than the vault needs, so the write cannot finish. The
    // inner scope lifts the limit before the file is read back for the checks.
    const testing::FileSizeLimit diskFull(1 << 20);
    drive(*vault);
  }
  ASSERT_TRUE(outcome->settled);
  ASSERT_TRUE(outcome->error);
  EXPECT_THROW(std::rethrow_exception(outcome->error), IoError);
  EXPECT_FALSE(vault->isItemInTrash(10)) << "memory shows what the file holds";
  EXPECT_FALSE(fromDisk(*vault)->isItemInTrash(10));
  EXPECT_EQ(testing::sortedEntryNames(folder()), entries) << "no temporary is left";
}

TEST_F(VaultSaveInStepsTest, WhatReadsOrReplacesTheFileFinishesTheSaveFirst) {
  struct Case {
    const char* name;
    void (*then)(Vault&);
  };
  const Case cases[] = {
      {"closing", [](Vault& v) { v.close(); }},
      {"a merge starting", [](Vault& v) { v.setBusy(true); }},
      {"reading the file again", [](Vault& v) { v.reload(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir() / "Vaults");
    auto vault = makeVault();
    // Closing wipes the vault's master key, so a copy is needed to open the file afterwards.
    const SecureBytes key = vault->masterKey().clone();
    const std::shared_ptr<const Vault::SaveOutcome> outcome = binInSteps(*vault, 10);
    vault->continueSave(SteadyClock::now());
    c.then(*vault);
    EXPECT_TRUE(outcome->settled);
    EXPECT_FALSE(outcome->error);
    Vault stored;
    stored.open(folder(), key.view());
    EXPECT_TRUE(stored.isItemInTrash(10));
  }
}

TEST_F(VaultSaveInStepsTest, AnAttachmentLetGoIsDeletedOnlyOnceTheFileNoLongerNamesIt) {
  const auto vault = makeVault();
  const std::string kept = *vault->addFileBytes(asBytes("kept"));
  const std::string dropped = *vault->addFileBytes(asBytes("dropped"));
  const auto withFile = [](const std::string& title, const std::string& name) {
    return json::object{{"title", title}, {"files", json::array{json::object{{"name", name}, {"title", "f"}}}}};
  };
  vault->addItem(withFile("Keeps", kept));
  const std::int64_t goes = ItemWrapper(vault->addItem(withFile("Goes", dropped))).id();
  std::shared_ptr<const Vault::SaveOutcome> outcome;
  {
    const Vault::SaveInSteps steps(*vault);
    vault->removeItem(goes);
    // Taken inside the block, because the object that hands it out ends there.
    outcome = steps.outcome();
  }
  for (int call = 0; call < 5; ++call) vault->continueSave(SteadyClock::now());
  EXPECT_TRUE(fs::exists(folder() / dropped)) << "the file on disk still names it";
  drive(*vault);
  EXPECT_TRUE(outcome->settled);
  EXPECT_FALSE(fs::exists(folder() / dropped));
  EXPECT_TRUE(fs::exists(folder() / kept));
  EXPECT_EQ(fromDisk(*vault)->readVaultFile(kept).size(), 4u);

  // A plain save while the file is being written takes over its deletions.
  const std::string another = *vault->addFileBytes(asBytes("another"));
  const std::int64_t alsoGoes = ItemWrapper(vault->addItem(withFile("Also goes", another))).id();
  {
    const Vault::SaveInSteps steps(*vault);
    vault->removeItem(alsoGoes);
    outcome = steps.outcome();
  }
  vault->continueSave(SteadyClock::time_point::max());  // the whole text, handed to the writer
  vault->setDefaultLogin("someone");
  // No SaveInSteps object is alive here, so this writes at once; the save under way is dropped,
  // yet its outcome must settle and the attachment it was to delete must go.
  vault->save();
  EXPECT_TRUE(outcome->settled);
  EXPECT_FALSE(vault->hasSaveInSteps());
  EXPECT_FALSE(fs::exists(folder() / another)) << "left behind by the save given up";
  EXPECT_TRUE(fs::exists(folder() / kept));
}

TEST_F(VaultSaveInStepsTest, ASmallVaultSavesAtOnceAndOneOfManyItemsInSteps) {
  struct Case {
    const char* name;
    int items;
    std::size_t noteBytes;
    bool inSteps;
  };
  // The notes come to about 100,000, 60,000 and 8,400,000 bytes. The second case holds less text
  // than the first and still goes in steps, so the number of items counts as well as the size.
  const Case cases[] = {
      {"50 items", 50, 2'000, false},
      {"6,000 items of a small text (an import just filled it)", 6'000, 10, true},
      {"4,200 items of over 8 MB", kItems, 2'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir() / "Vaults");
    const auto vault = makeVault(c.items, c.noteBytes);
    const std::shared_ptr<const Vault::SaveOutcome> outcome = binInSteps(*vault, 10);
    EXPECT_EQ(outcome->settled, !c.inSteps);
    EXPECT_EQ(vault->hasSaveInSteps(), c.inSteps);
    drive(*vault);
    EXPECT_TRUE(outcome->settled);
    EXPECT_TRUE(fromDisk(*vault)->isItemInTrash(10));
  }
}

}  // namespace
}  // namespace ostrel
