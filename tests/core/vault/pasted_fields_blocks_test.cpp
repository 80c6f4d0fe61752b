/*
 * Checks what pastedFieldsBlocks makes of a clipboard record, which has a type and its data. A
 * copied block or the blocks of a copied item come back as new blocks with fresh ids, while the
 * record itself is left unchanged. A record that holds no blocks gives an empty list.
 */
#include "core/vault/pasted_fields_blocks.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>
#include <set>

namespace ostrel {
namespace {

namespace json = boost::json;

json::object block(std::int64_t id, json::value label, json::array fields) {
  json::object b{{"id", id}, {"fields", std::move(fields)}};
  if (!label.is_null()) b["label"] = std::move(label);
  return b;
}

TEST(PastedFieldsBlocks, PastedBlocksGetNewIdsAndLeaveTheClipboardAlone) {
  json::object copied = block(7, "Login", {json::object{{"id", 70}, {"value", "me"}}, json::value("odd")});
  const std::optional<json::object> record = json::object{{"type", "fields_block"}, {"data", copied}};
  const auto first = pastedFieldsBlocks(record);
  const auto second = pastedFieldsBlocks(record);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // Starts with the copied ids 7 and 70, so an insert fails both when a paste keeps an old id and
  // when the two pastes share one.
  std::set<std::int64_t> ids{7, 70};
  for (const auto* b : {&first[0], &second[0]}) {
    EXPECT_TRUE(ids.insert(b->at("id").as_int64()).second) << "block id reused";
    const auto& fields = b->at("fields").as_array();
    EXPECT_TRUE(ids.insert(fields[0].at("id").as_int64()).second) << "field id reused";
    EXPECT_EQ(fields[0].at("value"), "me");
    EXPECT_EQ(fields[1], "odd");
    EXPECT_LT(b->at("id").as_int64(), std::int64_t{1} << 32);
  }
  EXPECT_EQ(record->at("data"), json::value(copied));
}

TEST(PastedFieldsBlocks, PasteOfAnItemTakesOnlyItsBlocksInOrder) {
  std::int64_t next = 100;
  // A counter in place of the default ids makes the result predictable: the first block must get
  // 100.
  const auto ids = [&] { return next++; };
  const std::optional<json::object> item =
      json::object{{"type", "item"},
                   {"data", json::object{{"title", "x"},
                                         {"tags", json::array{"t"}},
                                         {"fields_blocks", json::array{block(1, "A", {}), block(2, "B", {})}}}}};
  const auto blocks = pastedFieldsBlocks(item, ids);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].at("label"), "A");
  EXPECT_EQ(blocks[0].at("id"), 100);
  EXPECT_EQ(blocks[1].at("label"), "B");

  // No record at all, an item without blocks, data that is not a map, and a type that is neither
  // of the two.
  const std::optional<json::object> none[] = {
      std::nullopt,
      json::object{{"type", "item"}, {"data", json::object{{"title", "no blocks"}}}},
      json::object{{"type", "fields_block"}, {"data", "not a map"}},
      json::object{{"type", "note"}, {"data", json::object{}}},
  };
  for (const auto& record : none) EXPECT_TRUE(pastedFieldsBlocks(record, ids).empty());
}

}  // namespace
}  // namespace ostrel
