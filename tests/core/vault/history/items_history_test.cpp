/*
 * Checks the read side of the history: wrappers over the stored JSON entries, and look-ups that
 * answer when something last changed and how. A look-up goes through the entries from the newest
 * timestamp back and answers at the first one that concerns the attribute, tag, block, field or
 * file asked for. Whether that was an add, update or delete follows from which side of the
 * recorded pair is null. Look-ups for a whole block or field give the operation as undefined.
 * Malformed data raises FormatError when a read reaches it, not when the wrapper is made.
 */
#include "core/vault/history/items_history_wrapper.h"

#include "core/errors.h"
#include "core/vault/wrappers/item_wrapper.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel {
namespace {

json::array arr(std::string_view text) { return parseJson(text).as_array(); }

using Op = LastUpdateOperation;

// A failed ASSERT_TRUE leaves only this helper, which protects the dereferences below; the calling
// test goes on.
void expectLast(const std::optional<LastUpdate>& last, std::int64_t ts, Op op) {
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->timestamp, ts);
  EXPECT_EQ(last->operation, op) << toString(last->operation);
}

TEST(ItemsHistory, ListsEntriesByTimestampAndLooksUpFromTheNewest) {
  // The entries are stored out of order on purpose, so a view that kept the stored order would
  // list 5, 3, 9.
  json::array history = arr(R"([
    {"timestamp":5,"changes":{"title":["a","b"]}},
    {"timestamp":3,"changes":{"title":[null,"a"]}},
    {"timestamp":9,"changes":{"title":["b","c"]}}])");
  const ItemsHistoryWrapper view(history);
  std::vector<std::int64_t> order;
  for (const auto& entry : view.historyWrappers()) order.push_back(*entry.timestamp());
  EXPECT_EQ(order, (std::vector<std::int64_t>{3, 5, 9}));
  expectLast(view.lastItemAttributeUpdate("title"), 9, Op::update);
  // The stored order is untouched.
  EXPECT_EQ(history[0].as_object().at("timestamp").as_int64(), 5);
}

TEST(ItemsHistory, EntryWithoutTimestampSortsFirst) {
  // The entry without a timestamp sits between the other two, so it reaches the front only by
  // sorting.
  json::array history = arr(R"([{"timestamp":2,"changes":{}},{"changes":{}},{"timestamp":1,"changes":{}}])");
  const auto entries = ItemsHistoryWrapper(history).historyWrappers();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[0].timestamp().has_value());
  EXPECT_EQ(*entries[2].timestamp(), 2);
}

// A history, and what a look-up over it answers (no timestamp: none).
struct LookupCase {
  const char* history;
  std::optional<std::int64_t> ts;
  // Used only when a timestamp is expected; a case that expects no answer leaves it at the
  // default.
  Op op = Op::undefined;
};

void checkLookups(const std::vector<LookupCase>& cases,
                  const std::function<std::optional<LastUpdate>(const ItemsHistoryWrapper&)>& lookup) {
  for (const auto& c : cases) {
    // Failures are reported from inside the shared helpers, so the trace is what tells which
    // history was being looked up.
    SCOPED_TRACE(c.history);
    json::array history = arr(c.history);
    const auto last = lookup(ItemsHistoryWrapper(history));
    if (!c.ts)
      EXPECT_FALSE(last.has_value());
    else
      expectLast(last, *c.ts, c.op);
  }
}

TEST(ItemsHistory, ItemAttributeLookupAnswersTheNewestPairAndItsOperation) {
  checkLookups(
      {
          {R"([{"timestamp":1,"changes":{"title":[null,"A"]}},{"timestamp":2,"changes":{"title":["A","B"]}}])", 2,
           Op::update},
          {R"([{"timestamp":1,"changes":{"title":[null,"A"]}}])", 1, Op::add},
          {R"([{"timestamp":1,"changes":{"title":[null,"A"]}},{"timestamp":4,"changes":{"title":["A",null]}}])", 4,
           Op::delete_},
          // A newer entry that does not touch the key is passed over.
          {R"([{"timestamp":1,"changes":{"title":[null,"A"]}},{"timestamp":7,"changes":{"iconName":["x","y"]}}])", 1,
           Op::add},
          {R"([{"timestamp":7,"changes":{"iconName":["x","y"]}}])", std::nullopt},
          {R"([])", std::nullopt},
      },
      [](const ItemsHistoryWrapper& view) {
        const auto last = view.lastItemAttributeUpdate("title");
        // The variant that returns only a timestamp has no way to say "none" and answers 0
        // instead, so each case also checks that both forms agree.
        EXPECT_EQ(view.lastItemAttributeUpdateTimestamp("title"), last ? last->timestamp : 0);
        return last;
      });
}

TEST(ItemsHistory, TagLookupDecidesOnlyOnEntriesThatAddOrRemoveTheTag) {
  // What counts is whether the tag is on one side only. In the first case the entry at 2 goes from
  // ["t"] to ["t","y"], so the search moves on to the entry at 1, where "t" was added. A null side
  // counts as a list without the tag, and a null in place of the whole pair is passed over without
  // an error.
  checkLookups(
      {
          // The newer entry lists "t" on both sides (another tag was added): skipped.
          {R"([{"timestamp":1,"changes":{"tags":[["x"],["x","t"]]}},
               {"timestamp":2,"changes":{"tags":[["t"],["t","y"]]}}])",
           1, Op::add},
          {R"([{"timestamp":3,"changes":{"tags":[null,["t"]]}}])", 3, Op::add},
          {R"([{"timestamp":3,"changes":{"tags":[["t"],null]}}])", 3, Op::delete_},
          {R"([{"timestamp":1,"changes":{"tags":[["t"],["t","y"]]}}])", std::nullopt},
          {R"([{"timestamp":1,"changes":{"title":["a","b"]}}])", std::nullopt},
          {R"([{"timestamp":1,"changes":{"tags":null}}])", std::nullopt},
      },
      [](const ItemsHistoryWrapper& view) { return view.lastTagUpdate("t"); });
}

TEST(ItemsHistory, BlockAndFieldLookupsWalkTheBlockRecords) {
  // Block 1 appears in three entries with different contents: its own label, a field value, and an
  // order together with another field. This lets the look-ups below land on different timestamps
  // for the same block.
  json::array history = arr(R"([
    {"timestamp":10,"changes":{"fields_blocks":[{"id":1,"label":["Old","New"]},{"id":2,"label":[null,"X"]}]}},
    {"timestamp":20,"changes":{"fields_blocks":[{"id":1,"fields":[{"id":5,"value":["a","b"]}]}]}},
    {"timestamp":30,"changes":{"fields_blocks":[{"id":1,"order":[[5,6],[6,5]],
                                                 "fields":[{"id":6,"hidden":null}]}]}},
    {"timestamp":40,"changes":{"title":["t","u"]}}])");
  const ItemsHistoryWrapper view(history);

  // The newer entries only hold field records or the order of block 1.
  expectLast(view.lastFieldBlockAttributeUpdate(1, "label"), 10, Op::update);
  expectLast(view.lastFieldBlockAttributeUpdate(2, "label"), 10, Op::add);
  // Order pairs can be looked up by name like an attribute, here from the entry at 30. Block 2
  // never had its order recorded, so the answer is 0.
  EXPECT_EQ(view.lastFieldBlockAttributeUpdateTimestamp(1, "order"), 30);
  EXPECT_EQ(view.lastFieldBlockAttributeUpdateTimestamp(2, "order"), 0);
  // A look-up for the whole block accepts a record of any content, so block 1 answers 30 although
  // its label last changed at 10. The entry at 40 touches only the title and is passed over.
  expectLast(view.lastFieldBlockUpdate(1), 30, Op::undefined);
  expectLast(view.lastFieldBlockUpdate(2), 10, Op::undefined);
  EXPECT_FALSE(view.lastFieldBlockUpdate(3).has_value());

  // The entry at 30 is newer and belongs to the same block, but it holds only field 6, so field 5
  // answers from the entry at 20.
  expectLast(view.lastFieldUpdate(1, 5), 20, Op::undefined);
  expectLast(view.lastFieldAttributeUpdate(1, 5, "value"), 20, Op::update);
  // A key held with a null value answers, as update.
  expectLast(view.lastFieldAttributeUpdate(1, 6, "hidden"), 30, Op::update);
  EXPECT_FALSE(view.lastFieldAttributeUpdate(1, 6, "value").has_value());
  // Field 5 has a record, but under block 1; the block id has to match as well.
  EXPECT_FALSE(view.lastFieldUpdate(2, 5).has_value());
  // A block-level key is not an item attribute.
  EXPECT_FALSE(view.lastItemAttributeUpdate("label").has_value());
}

TEST(ItemsHistory, FileLookupReadsTheKindFromTheTitlePair) {
  struct Case {
    const char* record;
    Op op;
  };
  // Without a title pair the answer is update, even though another attribute such as type did
  // change.
  const Case cases[] = {
      {R"({"id":"n","title":["Old","New"]})", Op::update},
      {R"({"id":"n","name":[null,"n"],"title":[null,"Report"],"type":[null,"pdf"]})", Op::add},
      {R"({"id":"n","name":["n",null],"title":["Report",null]})", Op::delete_},
      {R"({"id":"n","type":["pdf","txt"]})", Op::update},
  };
  for (const auto& c : cases) {
    json::array history;
    // The first entry is older and records nothing. In the second, the record of another file
    // comes first, so taking the first record instead of matching by id would report an add in
    // each case.
    history.emplace_back(json::object{{"timestamp", 1}, {"changes", json::object{}}});
    history.emplace_back(
        json::object{{"timestamp", 8},
                     {"changes", json::object{{"files", json::array{parseJson(R"({"id":"other","title":[null,"x"]})"),
                                                                    parseJson(c.record)}}}}});
    SCOPED_TRACE(c.record);
    expectLast(ItemsHistoryWrapper(history).lastFileUpdate("n"), 8, c.op);
    EXPECT_FALSE(ItemsHistoryWrapper(history).lastFileUpdate("missing").has_value());
  }
}

TEST(ItemsHistory, EqualTimestampsComparesTheSetsOfTimestamps) {
  // Timestamp 2 occurs twice here but once in the next history, and the order differs too; as sets
  // both are {1, 2}. The third history holds two entries like the second, yet differs because it
  // has 3 in place of 1.
  json::array a = arr(R"([{"timestamp":1},{"timestamp":2},{"timestamp":2}])");
  json::array b = arr(R"([{"timestamp":2},{"timestamp":1}])");
  json::array c = arr(R"([{"timestamp":2},{"timestamp":3}])");
  EXPECT_TRUE(ItemsHistoryWrapper(a).equalTimestamps(ItemsHistoryWrapper(b)));
  EXPECT_FALSE(ItemsHistoryWrapper(a).equalTimestamps(ItemsHistoryWrapper(c)));
}

TEST(ItemsHistory, MalformedHistoriesFailTheReadsThatMeetThem) {
  struct Case {
    const char* history;
    std::function<void(const ItemsHistoryWrapper&)> read;
  };
  // Each read is paired with the data it trips over. Listing already fails on an entry that is no
  // object or has a text timestamp. A missing timestamp is accepted when listing but fails a
  // look-up that has to report it. Records for blocks, fields and files need an id of the right
  // kind, so a file id of 5 fails as well.
  const Case cases[] = {
      {R"([1])", [](const ItemsHistoryWrapper& v) { v.historyWrappers(); }},
      {R"([{"timestamp":"1"}])", [](const ItemsHistoryWrapper& v) { v.historyWrappers(); }},
      {R"([{"timestamp":1,"changes":{"title":"x"}}])",
       [](const ItemsHistoryWrapper& v) { v.lastItemAttributeUpdate("title"); }},
      {R"([{"changes":{"title":["a","b"]}}])",
       [](const ItemsHistoryWrapper& v) { v.lastItemAttributeUpdate("title"); }},
      {R"([{"timestamp":1,"changes":null}])", [](const ItemsHistoryWrapper& v) { v.lastItemAttributeUpdate("title"); }},
      {R"([{"timestamp":1,"changes":{"fields_blocks":[{"label":["a","b"]}]}}])",
       [](const ItemsHistoryWrapper& v) { v.lastFieldBlockUpdate(1); }},
      {R"([{"timestamp":1,"changes":{"fields_blocks":[{"id":1,"fields":[{"value":["a","b"]}]}]}}])",
       [](const ItemsHistoryWrapper& v) { v.lastFieldUpdate(1, 2); }},
      {R"([{"timestamp":1,"changes":{"files":[{"id":5}]}}])",
       [](const ItemsHistoryWrapper& v) { v.lastFileUpdate("n"); }},
  };
  for (const auto& c : cases) {
    json::array history = arr(c.history);
    EXPECT_THROW(c.read(ItemsHistoryWrapper(history)), FormatError) << c.history;
  }
}

TEST(ItemsHistory, ItemViewAddsTheHistoryArrayWhenAbsent) {
  // Asking for the history is not a pure read: it writes an empty array into the item when the key
  // is absent, so the item differs afterwards even if nothing is added to the history.
  json::object item = parseJson(R"({"title":"x"})").as_object();
  EXPECT_TRUE(ItemWrapper(item).historyWrapper().historyWrappers().empty());
  EXPECT_TRUE(item.at("history").is_array());
}

TEST(ItemHistoryEntry, ReadsTimestampDeviceAndChanges) {
  json::object entry = parseJson(R"({"timestamp":7,"device":"  "})").as_object();
  const ItemHistoryEntryWrapper view(entry);
  EXPECT_EQ(view.timestamp(), 7);
  // The device text comes back as stored, blanks included; only deviceIsNotEmpty treats a blank
  // name as none.
  EXPECT_EQ(view.device(), "  ");
  EXPECT_FALSE(view.deviceIsNotEmpty());
  // Reading the changes also adds an empty object to the entry when the key is absent, which the
  // next check relies on.
  EXPECT_TRUE(view.changesWrapper().isEmpty());
  EXPECT_TRUE(entry.at("changes").is_object());

  json::object named = parseJson(R"({"timestamp":9,"device":"Laptop"})").as_object();
  EXPECT_TRUE(ItemHistoryEntryWrapper(named).deviceIsNotEmpty());
  // Entries compare by timestamp, so 7 against 9 gives a negative result.
  EXPECT_LT(view.compareTo(ItemHistoryEntryWrapper(named)), 0);
  EXPECT_EQ(view.compareTo(view), 0);

  json::object noTime = parseJson(R"({"changes":{}})").as_object();
  // A missing timestamp cannot be compared and throws, although historyWrappers places such an
  // entry first. Sorting a list that may hold such entries therefore cannot rest on compareTo
  // alone.
  EXPECT_THROW(view.compareTo(ItemHistoryEntryWrapper(noTime)), FormatError);
  EXPECT_FALSE(ItemHistoryEntryWrapper(noTime).deviceIsNotEmpty());
}

TEST(IHChanges, ViewsOverRecordsAndPairs) {
  json::object changes = parseJson(R"({
    "title":["a","b"],"tags":[["x"],[]],"fb_order":[[1],[]],"parent":[null,"Top"],"parent_id":[null,4],
    "fields_blocks":[{"id":1,"label":[null,"L"],"order":[[],[2]],"fields":[{"id":2,"value":["v",null]}]}],
    "files":[{"id":"n","title":["Old","New"]}]})")
                             .as_object();
  const IHChangesWrapper view(changes);
  EXPECT_TRUE(view.isNotEmpty());
  // Tags, the block order, blocks and files are left out of this set, as they have a form of their
  // own; the remaining keys are plain pairs.
  EXPECT_EQ(view.attributes(), (std::set<std::string>{"title", "parent", "parent_id"}));
  EXPECT_EQ(view.title().operation(), Op::update);
  // An unknown key gives an empty diff instead of an error, so callers can ask without checking
  // first.
  EXPECT_TRUE(view.attribute("missing").isEmpty());

  const auto blocks = view.fieldsBlocksWrappers();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].id(), 1);
  // The id, the order and the nested fields are not counted as attributes of the block.
  EXPECT_EQ(blocks[0].attributes(), (std::set<std::string>{"label"}));
  // A null left side means the value exists only in the new version, so the label was added.
  EXPECT_TRUE(blocks[0].attribute("label").isInRightOnly());
  const auto fields = blocks[0].fieldsWrappers();
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].id(), 2);
  EXPECT_EQ(fields[0].attributes(), (std::set<std::string>{"value"}));
  EXPECT_TRUE(fields[0].attribute("value").isInLeftOnly());
  EXPECT_EQ(fields[0].attribute("value").operation(), Op::delete_);

  const auto files = view.filesWrappers();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].id(), "n");
  EXPECT_EQ(files[0].title().toString(), R"(IHDiff{"Old" => "New"})");
  // The record holds only what changed, so the name of a renamed file is empty here and the file
  // is known by its id.
  EXPECT_TRUE(files[0].name().isEmpty());

  // Views over no record answer empty.
  EXPECT_TRUE(IHCFieldsBlockWrapper().attribute("label").isEmpty());
  EXPECT_TRUE(IHCFieldsBlockWrapper().fieldsWrappers().empty());
  EXPECT_TRUE(IHCFileWrapper().title().isEmpty());
  EXPECT_EQ(IHCFieldsBlockWrapper().toString(), "IHCFieldsBlockWrapper{null}");
  // The id is the exception among these empty views: it has no empty answer and throws.
  EXPECT_THROW(IHCFileWrapper().id(), FormatError);
}

TEST(IHDiff, OperationFollowsWhichSideIsNull) {
  struct Case {
    const char* pair;
    Op op;
    bool rightOnly;
    bool leftOnly;
  };
  // With null on both sides the two flags are true together, so they do not exclude each other,
  // and the operation is add because the left side decides first.
  const Case cases[] = {
      {R"([null,"x"])", Op::add, true, false},
      {R"(["x",null])", Op::delete_, false, true},
      {R"(["x","y"])", Op::update, false, false},
      {R"([null,null])", Op::add, true, true},
  };
  for (const auto& c : cases) {
    const json::value pair = parseJson(c.pair);
    const IHDiff diff(&pair);
    EXPECT_EQ(diff.operation(), c.op) << c.pair;
    EXPECT_EQ(diff.isInRightOnly(), c.rightOnly) << c.pair;
    EXPECT_EQ(diff.isInLeftOnly(), c.leftOnly) << c.pair;
  }
  const IHDiff none;
  EXPECT_TRUE(none.isEmpty());
  // A diff over nothing reports update, so callers that need to tell it from a real change have to
  // check isEmpty first.
  EXPECT_EQ(none.operation(), Op::update);
  EXPECT_EQ(none.leftValue(), nullptr);
  const json::value text = "not a pair";
  EXPECT_THROW(IHDiff{&text}, FormatError);
  // The outer parentheses keep the comma in the braces from being read as a separator between
  // macro arguments.
  EXPECT_EQ((LastUpdate{12, Op::delete_}.toString()), "LastUpdate ts: 12 oper: LastUpdateOperation.delete");
}

}  // namespace
}  // namespace ostrel
