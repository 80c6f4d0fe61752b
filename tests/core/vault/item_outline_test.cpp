/*
 * Checks that flattening a document's item tree gives one row per item, depth first, and leaves
 * the document itself unchanged.
 */
#include "core/vault/item_outline.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ItemOutlineTest, DepthFirstTopLevelInOrderChildrenByLowerCasedTitleReadingOnly) {
  const std::string text = R"({"items": [
    {"id": 0, "title": "Root", "is_vault": true},
    {"id": 5, "title": "Work", "items": [
      {"id": 7, "title": "zeta"},
      {"id": 6, "title": "Alpha", "items": [{"id": 9, "title": "deep"}]},
      "not an item",
      {"id": 8, "title": "beta"}
    ]},
    {"id": 2, "title": "Bank"},
    {"title": 3}
  ]})";
  const json::object document = parseJson(text).as_object();
  // The is_vault entry and the bare string give no row. The last value is true where an item has
  // children (5 and 6), and {"title": 3} falls back to id 0 and an empty title.
  const std::vector<ItemOutlineRow> expected{
      {5, "Work", 0, true},  {6, "Alpha", 1, true}, {9, "deep", 2, false}, {8, "beta", 1, false},
      {7, "zeta", 1, false}, {2, "Bank", 0, false}, {0, "", 0, false},
  };
  EXPECT_EQ(itemOutline(document), expected);
  EXPECT_EQ(toJsonText(document), toJsonText(parseJson(text))) << "nothing added to the document";
  EXPECT_TRUE(itemOutline(json::object{}).empty());
}

}  // namespace
}  // namespace ostrel
