/*
 * Checks the difference record that is stored in an item's history when an item is added, edited
 * or removed. findItemChanges compares two versions, either of which may be absent, and writes an
 * [old, new] pair for each attribute that differs, descending into blocks, fields and files by
 * their ids. Single attributes go through historyCheck, which can compare by one key and record
 * another. Equality follows the history's own rules, not plain JSON equality.
 */
#include "core/vault/history/item_changes.h"

#include "core/errors.h"
#include "tests/support/json_object.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using testing::obj;

// Results are compared as text, so the expected records also fix the order of their keys.
std::string changes(std::string_view oldItem, std::string_view newItem) {
  const json::object o = obj(oldItem);
  const json::object n = obj(newItem);
  return toJsonText(findItemChanges(&o, &n));
}

// The empty items and history arrays and the metadata are there to show that a full item does not
// bring them into its record.
constexpr const char* kItem = R"({"id":1,"title":"Bank","tags":["a","b"],"iconName":"bank",
  "metadata":{"created":1,"updated":2},"items":[],"history":[],
  "fields_blocks":[{"id":10,"type":"web_site","label":"Site","fields":[
      {"id":100,"type":"text","label":"Login","value":"me"},
      {"id":101,"type":"text","label":"Password","value":"pw","hidden":true},
      {"id":102,"type":"text","label":"Url","value":"x.org"}]}],
  "files":[{"name":"AbCdEfGhIjKlMnOpQrStUv","title":"Scan","type":"pdf"}]})";

TEST(ItemChanges, RecordsEachKindOfDifference) {
  struct Case {
    const char* name;
    const char* oldItem;
    const char* newItem;
    const char* record;
  };
  // Within a record the changed attributes come first and the id last. A move shows up only as an
  // order pair, as in [[5,6],[6,5]] for two swapped fields, and blocks do the same through
  // fb_order at item level. A removed block is listed before an added one. Keys with a leading
  // underscore are ignored on the item itself but recorded inside blocks and fields, where a
  // dropped _x gives [1,null]. A file is matched by its name, which becomes the record's id.
  const Case cases[] = {
      {"identical", kItem, kItem, "{}"},
      {"metadata, children, history and transient keys are not changes",
       R"({"id":1,"title":"A","metadata":{"updated":1},"items":[],"history":[],"_vault_id":3})",
       R"({"id":1,"title":"A","metadata":{"updated":9},"items":[{"id":2}],"history":[{"timestamp":1}],"_new_files":["x"]})",
       "{}"},
      {"reordered tags are the same set", R"({"tags":["a","b"]})", R"({"tags":["b","a","a"]})", "{}"},
      {"an added tag", R"({"tags":["a"]})", R"({"tags":["a","b"]})", R"({"tags":[["a"],["a","b"]]})"},
      {"a removed key", R"({"title":"A","pinned":true})", R"({"title":"A"})", R"({"pinned":[true,null]})"},
      {"an added key, after the old keys", R"({"title":"A"})", R"({"iconName":"x","title":"B"})",
       R"({"title":["A","B"],"iconName":[null,"x"]})"},
      {"numbers compare by value", R"({"n":5,"m":{"a":[1,2]}})", R"({"n":5.0,"m":{"a":[1,2]}})", "{}"},
      {"an unknown attribute is compared like any other", R"({"custom":{"a":1}})", R"({"custom":{"a":2}})",
       R"({"custom":[{"a":1},{"a":2}]})"},
      {"a field moved inside its block",
       R"({"fields_blocks":[{"id":1,"fields":[{"id":5,"value":"a"},{"id":6,"value":"b"}]}]})",
       R"({"fields_blocks":[{"id":1,"fields":[{"id":6,"value":"b"},{"id":5,"value":"a"}]}]})",
       R"({"fields_blocks":[{"order":[[5,6],[6,5]],"id":1}]})"},
      {"a field value and a block label",
       R"({"fields_blocks":[{"id":1,"label":"L","_x":1,"fields":[{"id":5,"value":"a","_y":2}]}]})",
       R"({"fields_blocks":[{"id":1,"label":"M","fields":[{"id":5,"value":"b"}]}]})",
       R"({"fields_blocks":[{"label":["L","M"],"_x":[1,null],"fields":[{"value":["a","b"],"_y":[2,null],"id":5}],"id":1}]})"},
      {"blocks reordered, one removed, one added", R"({"fields_blocks":[{"id":1},{"id":2,"label":"Two"},{"id":3}]})",
       R"({"fields_blocks":[{"id":3},{"id":1},{"id":4,"label":"Four"}]})",
       R"({"fields_blocks":[{"label":["Two",null],"id":2},{"label":[null,"Four"],"id":4}],)"
       R"("fb_order":[[1,2,3],[3,1,4]]})"},
      {"a renamed attachment", R"({"files":[{"name":"n","title":"Scan","type":"pdf"}]})",
       R"({"files":[{"name":"n","title":"Passport","type":"pdf"}]})",
       R"({"files":[{"title":["Scan","Passport"],"id":"n"}]})"},
      {"a removed and an added attachment", R"({"files":[{"name":"n","title":"A","type":"pdf"}]})",
       R"({"files":[{"name":"m","title":"B","type":"txt"}]})",
       R"({"files":[{"name":["n",null],"title":["A",null],"type":["pdf",null],"id":"n"},)"
       R"({"name":[null,"m"],"title":[null,"B"],"type":[null,"txt"],"id":"m"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(changes(c.oldItem, c.newItem), c.record) << c.name;
}

TEST(ItemChanges, ANewItemRecordsEverythingAsAdded) {
  const json::object item = obj(kItem);
  // An absent old version stands for a new item. Attributes then have null on the left, but the
  // order lists have an empty array there: [[],[100,101,102]] for the fields and [[],[10]] for the
  // blocks.
  const json::object record = findItemChanges(nullptr, &item);
  EXPECT_EQ(toJsonText(record),
            R"({"title":[null,"Bank"],"tags":[null,["a","b"]],"iconName":[null,"bank"],)"
            R"("fields_blocks":[{"type":[null,"web_site"],"label":[null,"Site"],"order":[[],[100,101,102]],"fields":[)"
            R"({"type":[null,"text"],"label":[null,"Login"],"value":[null,"me"],"id":100},)"
            R"({"type":[null,"text"],"label":[null,"Password"],"value":[null,"pw"],"hidden":[null,true],"id":101},)"
            R"({"type":[null,"text"],"label":[null,"Url"],"value":[null,"x.org"],"id":102}],"id":10}],)"
            R"("files":[{"name":[null,"AbCdEfGhIjKlMnOpQrStUv"],"title":[null,"Scan"],"type":[null,"pdf"],)"
            R"("id":"AbCdEfGhIjKlMnOpQrStUv"}],"fb_order":[[],[10]]})");
  // The mirror image for a removal; nothing for two absent versions.
  const json::object removal = findItemChanges(&item, nullptr);
  EXPECT_EQ(toJsonText(removal.at("title")), R"(["Bank",null])");
  // The order lists are mirrored as well, so the side without blocks is again an empty array and
  // not null.
  EXPECT_EQ(toJsonText(removal.at("fb_order")), R"([[10],[]])");
  EXPECT_TRUE(findItemChanges(nullptr, nullptr).empty());
}

TEST(ItemChanges, HistoryCheckRecordsTheTakenAttributeUnderItsLabel) {
  const json::object top = obj(R"({"id":4,"title":"Top"})");
  const json::object other = obj(R"({"id":5,"title":"Top"})");
  json::object record;
  // Parents compared by id, recorded by title and by id.
  const auto titles = historyCheck(record, "id", nullptr, &top, "title", "parent");
  const auto ids = historyCheck(record, "id", nullptr, &top, "id", "parent_id");
  // Both calls found a change, since an absent object has no id to match 4. The returned optionals
  // must be filled before one of them is dereferenced below.
  ASSERT_TRUE(titles && ids);
  EXPECT_EQ(toJsonText(record), R"({"parent":[null,"Top"],"parent_id":[null,4]})");
  EXPECT_EQ(toJsonText(*titles), R"([null,"Top"])");

  // Same title, different id: still a change of parent.
  json::object moved;
  // The comparison uses id 4 against 5, so a pair is written even though both recorded titles are
  // the same. Equal sides in a pair therefore do not mean that nothing changed.
  historyCheck(moved, "id", &top, &other, "title", "parent");
  EXPECT_EQ(toJsonText(moved), R"({"parent":["Top","Top"]})");

  json::object none;
  // With equal ids, or with both objects absent, the call returns nothing and leaves the record
  // untouched, which the empty check below confirms.
  EXPECT_FALSE(historyCheck(none, "id", &top, &top, "title", "parent").has_value());
  EXPECT_FALSE(historyCheck(none, "id", nullptr, nullptr).has_value());
  EXPECT_TRUE(none.empty());
  // Without further arguments the compared attribute is also the one recorded, and its own name
  // serves as the label.
  EXPECT_TRUE(historyCheck(none, "title", &top, nullptr).has_value());
  EXPECT_EQ(toJsonText(none), R"({"title":["Top",null]})");
}

TEST(ItemChanges, ValuesEqualAsTheHistorySeesThem) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Arrays compare as sets, so order and repeats do not count: [1,2,2] equals [2,1]. Objects
  // ignore key order, but a missing key differs from one holding null, and an empty array differs
  // from null. Numbers compare by value, so 1 equals 1.0, while the string "1" does not equal 1.
  const Case cases[] = {
      {"[1,2,2]", "[2,1]", true},
      {"[1,2]", "[1,3]", false},
      {R"([{"a":1}])", R"([{"a":1}])", true},
      {"[]", "null", false},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {R"("1")", "1", false},
      {"1", "1.0", true},
      {"null", "null", true},
  };
  for (const auto& c : cases) {
    const json::value a = parseJson(c.a);
    const json::value b = parseJson(c.b);
    EXPECT_EQ(historyValuesEqual(&a, &b), c.equal) << c.a << " vs " << c.b;
  }
  // An absent value, passed as a null pointer, counts as equal to a stored JSON null.
  const json::value null;
  EXPECT_TRUE(historyValuesEqual(nullptr, &null));
}

TEST(ItemChanges, BlocksFieldsAndFilesWithoutTheirIdsAreRejected) {
  // Blocks and fields need a numeric id, so the string "1" is refused, and files need a name,
  // because records are matched by these. A fields_blocks that is not an array is refused too,
  // instead of being treated as empty.
  const char* items[] = {
      R"({"fields_blocks":[{"label":"no id"}]})",
      R"({"fields_blocks":[{"id":"1"}]})",
      R"({"fields_blocks":[{"id":1,"fields":[{"value":"no id"}]}]})",
      R"({"files":[{"title":"no name"}]})",
      R"({"fields_blocks":{}})",
  };
  for (const char* text : items) {
    const json::object item = obj(text);
    EXPECT_THROW(findItemChanges(nullptr, &item), FormatError) << text;
  }
}

}  // namespace
}  // namespace ostrel
