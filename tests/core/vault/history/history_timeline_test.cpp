/*
 * Checks how a stored history becomes rows for display: historyValueChanges flattens one change
 * record into old and new texts, and historyTimeline does this for each usable entry and sorts the
 * entries newest first. Each row can carry a reference made of entry index, timestamp and path,
 * which identifies the value for later masking. The reference is missing when there is nothing to
 * mask or no timestamp to identify the entry by.
 */
#include "core/vault/history/history_timeline.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The base reference holds entry index 3, timestamp 42 and an empty path; each row keeps the first
// two and gets its own path.
std::vector<HistoryValueChange> rowsOf(std::string_view changes) {
  return historyValueChanges(parseJson(changes).as_object(), HistoryValueRef{3, 42, {}});
}

TEST(HistoryTimeline, WalksBlocksFieldsAndFilesSkippingIdsAndOrder) {
  const auto rows = rowsOf(R"({
    "title": ["Old", "New"],
    "fb_order": [[1, 2], [2, 1]],
    "fields_blocks": [
      {"id": 7, "label": [null, "Login"], "order": [[1], [2]],
       "fields": [{"id": 9, "value": ["a", "b"]}, {"value": ["no", "id"]}]}
    ],
    "files": [{"id": "f.bin", "name": ["x", "y"], "title": ["a.txt", null]}],
    "tags": [["a", "b"], ["a"]],
    "broken": ["only one"],
    "note": "not a list"
  })");
  // Order lists, the file's name pair, the field without an id, the one-element array and the
  // plain string give no row. Stopping here on a wrong count keeps the loop below from running
  // past paths.
  ASSERT_EQ(rows.size(), 5u);
  const std::string paths[] = {R"(["title"])", R"(["fields_blocks",7,"label"])",
                               R"(["fields_blocks",7,"fields",9,"value"])", R"(["files","f.bin","title"])",
                               R"(["tags"])"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(rows[i].ref) << i;
    EXPECT_EQ(toJsonText(rows[i].ref->path), paths[i]) << i;
    EXPECT_EQ(rows[i].ref->entryIndex, 3u);
    EXPECT_EQ(rows[i].ref->timestamp, 42);
  }
}

TEST(HistoryTimeline, KindAndValueTexts) {
  using Kind = HistoryValueChange::Kind;
  using Text = std::optional<std::string>;
  struct Case {
    const char* changes;
    Kind kind;
    Text oldText;
    Text newText;
  };
  // Texts are trimmed for display, and a null inside a list is spelled out, so ["a", null] reads
  // "a, null". A pair of two nulls counts as Changed, not as Added or Removed.
  const Case cases[] = {
      {R"({"title": [null, "abc"]})", Kind::Added, std::nullopt, "abc"},
      {R"({"title": ["abc", null]})", Kind::Removed, "abc", std::nullopt},
      {R"({"title": ["abc", "abd"]})", Kind::Changed, "abc", "abd"},
      {R"({"tags": [["a", "b"], ["a", null]]})", Kind::Changed, "a, b", "a, null"},
      {R"({"title": ["  padded  ", "x"]})", Kind::Changed, "padded", "x"},
      {R"({"pinned": [false, true]})", Kind::Changed, "false", "true"},
      {R"({"size": [10, 12]})", Kind::Changed, "10", "12"},
      {R"({"title": [null, null]})", Kind::Changed, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto rows = rowsOf(c.changes);
    ASSERT_EQ(rows.size(), 1u) << c.changes;
    EXPECT_EQ(rows[0].kind(), c.kind) << c.changes;
    EXPECT_EQ(rows[0].oldText, c.oldText) << c.changes;
    EXPECT_EQ(rows[0].newText, c.newText) << c.changes;
  }
  // Nothing recorded on either side: nothing to mask.
  EXPECT_FALSE(rowsOf(R"({"title": [null, null]})")[0].ref);
}

TEST(HistoryTimeline, NewestFirstTheLaterSaveFirstWithinAMillisecondAndOddEntriesSkipped) {
  const json::array history = parseJson(R"([
    {"timestamp": 1000, "device": "Laptop", "changes": {"title": [null, "A"]}},
    "not an entry",
    {"device": "Phone", "changes": {"title": ["x", "y"]}},
    {"timestamp": 3000, "device": "  ", "changes": {"title": ["A", "B"]}},
    {"timestamp": 3000, "changes": {"title": ["B", "C"]}},
    {"timestamp": "soon", "changes": "none"}
  ])")
                                  .as_array();
  const auto entries = historyTimeline(history);
  std::vector<std::size_t> order;
  for (const auto& e : entries) order.push_back(e.index);
  // Entries 4 and 3 share timestamp 3000, so the later one leads; entry 0 follows with 1000.
  // Entries 5 and 2 have no numeric timestamp and come last, again the higher index first. The
  // string at index 1 is dropped but still counts as a position.
  EXPECT_EQ(order, (std::vector<std::size_t>{4, 3, 0, 5, 2}));
  EXPECT_EQ(entries[2].device, "Laptop");
  EXPECT_FALSE(entries[1].device);  // blank
  ASSERT_EQ(entries[0].changes.size(), 1u);
  // The reference keeps the position in the stored array, not the place in the sorted result.
  EXPECT_EQ(entries[0].changes[0].ref->entryIndex, 4u);
  EXPECT_EQ(entries[1].changes[0].ref->entryIndex, 3u);
  // An entry whose changes are not an object is still listed, only without rows.
  EXPECT_TRUE(entries[3].changes.empty());
  // Without a timestamp a value cannot be picked for masking.
  EXPECT_FALSE(entries[4].timestamp);
  ASSERT_EQ(entries[4].changes.size(), 1u);
  EXPECT_FALSE(entries[4].changes[0].ref);
}

}  // namespace
}  // namespace ostrel
