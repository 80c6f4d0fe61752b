#include "app/item/item_page_sections.h"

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

TEST(ItemPageSections, ViewModeHidesBlocksWithoutAValue) {
  json::array blocks{
      block(1, "Empty", {json::object{{"id", 10}, {"value", ""}}, json::object{{"id", 11}, {"value", "  \t"}}}),
      block(2, "No value key", {json::object{{"id", 20}}, json::object{{"id", 21}, {"value", nullptr}}}),
      block(3, "Filled", {json::object{{"id", 30}, {"value", ""}}, json::object{{"id", 31}, {"value", " x "}}}),
      block(4, "List", {json::object{{"id", 40}, {"value", json::array{"a"}}}}),
      block(5, "Number", {json::object{{"id", 50}, {"value", 0}}}),
      block(6, "No fields", json::array{}),
      json::value("not a block"),
  };
  const auto ids = [](const std::vector<json::object*>& shown) {
    std::vector<std::int64_t> out;
    for (auto* b : shown) out.push_back(b->at("id").as_int64());
    return out;
  };
  EXPECT_EQ(ids(itemPageShownBlocks(blocks, true)), (std::vector<std::int64_t>{3, 4, 5}));
  EXPECT_EQ(ids(itemPageShownBlocks(blocks, false)), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(ItemPageSections, SectionLabels) {
  // A label left empty stands for its template's name; a generic block's
  // template has none, so such a block gets no entry at all.
  const auto templateName = [](const std::string& type) {
    return type == "web_site" ? QString("Web Site") : QString();
  };
  struct Case {
    json::value label;
    const char* type;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {nullptr, "generic", "<unnamed>"},
      {42, "web_site", "<unnamed>"},
      {"   ", "generic", ""},
      {"  Bank  ", "generic", "Bank"},
      {"", "web_site", "Web Site"},
      {"", "generic", std::nullopt},
      {"", "", std::nullopt},
      {"Mine", "web_site", "Mine"},
  };
  for (const Case& c : cases) {
    json::object b = block(1, c.label, {});
    if (*c.type) b["type"] = c.type;
    EXPECT_EQ(itemPageSectionLabel(b, "<unnamed>", templateName), c.expected)
        << json::serialize(c.label) << " " << c.type;
  }
}

TEST(ItemPageSections, ButtonLabelsGetAPlusUnlessTheyHaveOne) {
  struct Case {
    QString label, expected;
  };
  const Case cases[] = {{"Add blank section", "+ Add blank section"},
                        {"+Add", "+Add"},
                        {"  + Add", "  + Add"},
                        {"Add +", "+ Add +"},
                        {"", "+ "}};
  for (const Case& c : cases) EXPECT_EQ(itemPageSectionButtonLabel(c.label), c.expected) << c.label.toStdString();
}

TEST(ItemPageSections, PastedBlocksGetNewIdsAndLeaveTheClipboardAlone) {
  json::object copied = block(7, "Login", {json::object{{"id", 70}, {"value", "me"}}, json::value("odd")});
  const std::optional<json::object> record = json::object{{"type", "fields_block"}, {"data", copied}};
  const auto first = itemPagePastedBlocks(record);
  const auto second = itemPagePastedBlocks(record);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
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

TEST(ItemPageSections, PasteOfAnItemTakesOnlyItsBlocksInOrder) {
  std::int64_t next = 100;
  const auto ids = [&] { return next++; };
  const std::optional<json::object> item =
      json::object{{"type", "item"},
                   {"data", json::object{{"title", "x"},
                                         {"tags", json::array{"t"}},
                                         {"fields_blocks", json::array{block(1, "A", {}), block(2, "B", {})}}}}};
  const auto blocks = itemPagePastedBlocks(item, ids);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].at("label"), "A");
  EXPECT_EQ(blocks[0].at("id"), 100);
  EXPECT_EQ(blocks[1].at("label"), "B");

  const std::optional<json::object> none[] = {
      std::nullopt,
      json::object{{"type", "item"}, {"data", json::object{{"title", "no blocks"}}}},
      json::object{{"type", "fields_block"}, {"data", "not a map"}},
      json::object{{"type", "note"}, {"data", json::object{}}},
  };
  for (const auto& record : none) EXPECT_TRUE(itemPagePastedBlocks(record, ids).empty());
}

}  // namespace
}  // namespace ostrel
