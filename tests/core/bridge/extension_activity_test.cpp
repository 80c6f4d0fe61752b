/*
 * Checks the activity log that is kept for extension requests: a bounded list that record()
 * appends to, serialize() turns into JSON text and loadFrom() fills again. The tests pin the limit
 * on entries, the exact stored text, the cut applied to long texts on both recording and loading,
 * and how damaged stored data is read. Timestamps serve as identities, so a list of them tells
 * which entries survived.
 */
#include "core/bridge/extension_activity.h"

#include <gtest/gtest.h>

#include "core/utils/text.h"

namespace ostrel::bridge {
namespace {

// The three trailing fields are optional and start out absent; tests set the ones they need.
ExtensionActivityEntry entry(std::int64_t ts, ExtensionActivityKind kind = ExtensionActivityKind::search) {
  return {ts, kind, "p1", "Work", std::nullopt, std::nullopt, std::nullopt};
}

TEST(ExtensionActivityTest, KeepsTheNewest200OldestFirst) {
  ExtensionActivityEntries log;
  // One entry more than the log holds: number 1 is dropped, which leaves 2 to 201.
  for (int i = 1; i <= 201; ++i) log.record(entry(i));
  const std::vector<ExtensionActivityEntry> entries = log.entries();
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().tsMs, 2);
  EXPECT_EQ(entries.back().tsMs, 201);
}

TEST(ExtensionActivityTest, OptionalFieldsRoundTripAndAreLeftOutWhenAbsent) {
  ExtensionActivityEntries log;
  log.record(entry(1, ExtensionActivityKind::unlockRequest));
  ExtensionActivityEntry full = entry(2, ExtensionActivityKind::fill);
  full.origin = "https://a.example";
  full.entryTitle = "Bank";
  full.detail = "username,password";
  log.record(full);
  // Comparing the whole text pins the order of the keys, the names of the kinds and the absence of
  // unset fields, where a null would fail.
  EXPECT_EQ(log.serialize(),
            R"([{"ts":1,"kind":"unlockRequest","pairingId":"p1","extensionLabel":"Work"},)"
            R"({"ts":2,"kind":"fill","pairingId":"p1","extensionLabel":"Work","origin":"https://a.example",)"
            R"("entryTitle":"Bank","detail":"username,password"}])");
  ExtensionActivityEntries again;
  again.loadFrom(log.serialize());
  EXPECT_EQ(again.entries(), log.entries());
}

// Every request rewrites the whole log in the key store, and an extension
// sends what it likes: a page address of a megabyte (or a fill asking for
// thousands of field names) must not make each entry that large.
TEST(ExtensionActivityTest, LongTextsAreCutOnACharacterBoundary) {
  const std::string huge = "https://example.com/?q=" + std::string(1024 * 1024, 'x');
  std::string accented;
  while (accented.size() < 4096) accented += "\xC3\xA9";  // é, two bytes each
  ExtensionActivityEntry big = entry(1, ExtensionActivityKind::fill);
  big.extensionLabel = huge;
  big.origin = huge;
  // The leading x moves every two-byte character to an odd offset, while in detail they start at
  // even ones. Whether the limit is odd or even, it therefore falls inside a character in one of
  // the two texts.
  big.entryTitle = "x" + accented;  // odd: a cut in the middle of a character
  big.detail = accented;
  ExtensionActivityEntries log;
  log.record(big);
  const ExtensionActivityEntry kept = log.entries().back();
  for (const std::string& text : {kept.extensionLabel, *kept.origin, *kept.entryTitle, *kept.detail}) {
    // The ellipsis comes on top of the limit, so a cut text may exceed it by the three bytes of
    // that character.
    EXPECT_LE(text.size(), kActivityTextMaxBytes + std::string_view("\u2026").size());
    EXPECT_TRUE(text.ends_with("\u2026"));
    EXPECT_TRUE(utils::isValidUtf8(text));
  }
  EXPECT_TRUE(kept.origin->starts_with("https://example.com/?q=xxx"));
  // Short texts stay as they are.
  log.record(entry(2));
  EXPECT_EQ(log.entries().back().extensionLabel, "Work");
  // A log stored before the limit is cut as it is read.
  ExtensionActivityEntries stored;
  // The entry is put together as raw JSON, because record() would already have shortened the
  // address.
  stored.loadFrom(R"([{"ts":1,"kind":"search","pairingId":"p","extensionLabel":"L","origin":")" + huge + "\"}]");
  EXPECT_LE(stored.entries().at(0).origin->size(), kActivityTextMaxBytes + 3);
}

TEST(ExtensionActivityTest, StoredEntriesAreReadLeniently) {
  struct Case {
    const char* name;
    std::string stored;
    std::vector<std::int64_t> tsKept;
  };
  const Case cases[] = {
      {"one entry without ts is skipped",
       R"([{"ts":1,"pairingId":"a"},{"pairingId":"b"},{"ts":3,"pairingId":"c"}])",
       {1, 3}},
      {"ts as a text is skipped", R"([{"ts":"1","pairingId":"a"},{"ts":2,"pairingId":"b"}])", {2}},
      {"non-objects are skipped", R"([5,{"ts":2,"pairingId":"b"}])", {2}},
      {"bad JSON empties", "[{", {}},
  };
  for (const Case& c : cases) {
    ExtensionActivityEntries log;
    // Timestamp 99 is in none of the expected lists, so it shows that loading replaces the earlier
    // entries, even when the text is broken JSON.
    log.record(entry(99));
    log.loadFrom(c.stored);
    std::vector<std::int64_t> kept;
    for (const ExtensionActivityEntry& e : log.entries()) kept.push_back(e.tsMs);
    EXPECT_EQ(kept, c.tsKept) << c.name;
  }
  ExtensionActivityEntries log;
  log.record(entry(99));
  // Valid JSON that is not an array is treated differently from broken JSON: the earlier entry
  // stays.
  log.loadFrom(R"({"ts":1})");
  EXPECT_EQ(log.size(), 1u) << "an object leaves the log as it was";
}

TEST(ExtensionActivityTest, UnknownKindsReadAsErrorAndMissingLabelsAsUnknown) {
  // An unknown kind does not cost the entry, and a null origin reads the same as a missing one.
  const ExtensionActivityEntry read = ExtensionActivityEntry::fromJson(
      parseJson(R"({"ts":1,"kind":"teleport","pairingId":"-","origin":null})").as_object());
  EXPECT_EQ(read.kind, ExtensionActivityKind::error);
  EXPECT_EQ(read.extensionLabel, "Unknown");
  EXPECT_FALSE(read.origin);
}

}  // namespace
}  // namespace ostrel::bridge
