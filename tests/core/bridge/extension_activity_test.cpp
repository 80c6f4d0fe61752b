#include "core/bridge/extension_activity.h"

#include <gtest/gtest.h>

namespace ostrel::bridge {
namespace {

ExtensionActivityEntry entry(std::int64_t ts, ExtensionActivityKind kind = ExtensionActivityKind::search) {
  return {ts, kind, "p1", "Work", std::nullopt, std::nullopt, std::nullopt};
}

TEST(ExtensionActivityTest, KeepsTheNewest200OldestFirst) {
  ExtensionActivityEntries log;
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
  EXPECT_EQ(log.serialize(),
            R"([{"ts":1,"kind":"unlockRequest","pairingId":"p1","extensionLabel":"Work"},)"
            R"({"ts":2,"kind":"fill","pairingId":"p1","extensionLabel":"Work","origin":"https://a.example",)"
            R"("entryTitle":"Bank","detail":"username,password"}])");
  ExtensionActivityEntries again;
  again.loadFrom(log.serialize());
  EXPECT_EQ(again.entries(), log.entries());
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
    log.record(entry(99));
    log.loadFrom(c.stored);
    std::vector<std::int64_t> kept;
    for (const ExtensionActivityEntry& e : log.entries()) kept.push_back(e.tsMs);
    EXPECT_EQ(kept, c.tsKept) << c.name;
  }
  ExtensionActivityEntries log;
  log.record(entry(99));
  log.loadFrom(R"({"ts":1})");
  EXPECT_EQ(log.size(), 1u) << "an object leaves the log as it was";
}

TEST(ExtensionActivityTest, UnknownKindsReadAsErrorAndMissingLabelsAsUnknown) {
  const ExtensionActivityEntry read = ExtensionActivityEntry::fromJson(
      parseJson(R"({"ts":1,"kind":"teleport","pairingId":"-","origin":null})").as_object());
  EXPECT_EQ(read.kind, ExtensionActivityKind::error);
  EXPECT_EQ(read.extensionLabel, "Unknown");
  EXPECT_FALSE(read.origin);
}

}  // namespace
}  // namespace ostrel::bridge
