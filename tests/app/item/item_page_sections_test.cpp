/*
 * Checks the plain functions behind the sections of the item page: which blocks are shown, how a
 * section and its add button are labelled, and whether a picked parent is a change. The first
 * three tests build their input from JSON and strings and need neither vault nor window. The last
 * one opens two vaults through its fixture, since the function it calls is handed the controller
 * that holds them. The labels and the picked parent are checked from tables, each row pairing an
 * input with its expected result.
 */
#include "app/item/item_page_sections.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>
#include <optional>
#include <string>

#include "tests/support/open_vaults_fixture.h"

namespace ostrel {
namespace {

namespace json = boost::json;

// A null label leaves the key out altogether, which is a different input from an empty label; the
// label test needs both.
json::object block(std::int64_t id, json::value label, json::array fields) {
  json::object b{{"id", id}, {"fields", std::move(fields)}};
  if (!label.is_null()) b["label"] = std::move(label);
  return b;
}

// With view mode on, one field that holds something keeps its whole block. A missing value, null,
// "" and blanks such as "  \t" do not count, while 0 and a list with an entry do. Block 3 stays
// because of " x " in field 31, although field 30 is empty.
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
  // Has a value but no id, and is expected in neither list; the same goes for the plain string
  // before it, which is no object.
  blocks.push_back(json::object{{"label", "No id"}, {"fields", json::array{json::object{{"value", "x"}}}}});
  json::object item{{"id", 1}, {"fields_blocks", blocks}};
  // Copied before the calls, so a key added while reading would show in the last comparison.
  const json::object before = item;
  const auto ids = [](const std::vector<FieldsBlockAt>& shown) {
    std::vector<std::pair<std::int64_t, std::size_t>> out;
    for (const auto& b : shown) out.emplace_back(*b.block.integerId(), b.position);
    return out;
  };
  using Shown = std::vector<std::pair<std::int64_t, std::size_t>>;
  // The second number is the index in the stored array, not in the filtered result: block 3 comes
  // first here but keeps position 2, because the hidden blocks 1 and 2 still count.
  EXPECT_EQ(ids(itemPageShownBlocks(ItemWrapper(item), true)), (Shown{{3, 2}, {4, 3}, {5, 4}}));
  EXPECT_EQ(ids(itemPageShownBlocks(ItemWrapper(item), false)),
            (Shown{{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}}));
  EXPECT_EQ(item, before) << "reading adds nothing";
}

TEST(ItemPageSections, SectionLabels) {
  // A label left empty stands for its template's name; a generic block's
  // template has none, so such a block is named as an unnamed one: every
  // block has an entry to jump to.
  const auto templateName = [](const std::string& type) {
    return type == "web_site" ? QString("Web Site") : QString();
  };
  struct Case {
    json::value label;
    const char* type;
    QString expected;
  };
  // Only an empty string falls back to the template's name. A missing label or a number goes
  // straight to the unnamed text, even for web_site, and "   " is not empty, so it is trimmed to
  // "" without any fallback.
  const Case cases[] = {
      {nullptr, "generic", "<unnamed>"},
      {42, "web_site", "<unnamed>"},
      {"   ", "generic", ""},
      {"  Bank  ", "generic", "Bank"},
      {"", "web_site", "Web Site"},
      {"", "generic", "<unnamed>"},
      {"", "", "<unnamed>"},
      {"Mine", "web_site", "Mine"},
  };
  for (const Case& c : cases) {
    json::object b = block(1, c.label, {});
    // An empty type in the table means the block gets no type key at all.
    if (*c.type) b["type"] = c.type;
    EXPECT_EQ(itemPageSectionLabel(FieldsBlockWrapper(b), "<unnamed>", templateName), c.expected)
        << json::serialize(c.label) << " " << c.type;
  }
}

TEST(ItemPageSections, ButtonLabelsGetAPlusUnlessTheyHaveOne) {
  struct Case {
    QString label, expected;
  };
  // Leading blanks are passed over when looking for the plus, yet the label comes back untouched,
  // so "  + Add" keeps its two spaces. Only a plus in front counts: "Add +" still gains one.
  const Case cases[] = {{"Add blank section", "+ Add blank section"},
                        {"+Add", "+Add"},
                        {"  + Add", "  + Add"},
                        {"Add +", "+ Add +"},
                        {"", "+ "}};
  for (const Case& c : cases) EXPECT_EQ(itemPageSectionButtonLabel(c.label), c.expected) << c.label.toStdString();
}

class ItemPagePickedParentTest : public testing::OpenVaultsFixture {};

// Picking the place the item already has is no change (Save and Discard
// would be offered for nothing); any other vault or item is one.
TEST_F(ItemPagePickedParentTest, OnlyAnotherVaultOrItemIsAChange) {
  const std::int64_t work = openVault("Work");
  const std::int64_t home = openVault("Home");
  const std::int64_t folder = store(work, {{"title", "Folder"}});
  // The same id in the other vault names another item.
  const std::int64_t twin = store(home, {{"id", folder}, {"title", "Twin"}});
  // The row with the same id in another vault proves something only if both ids really are equal.
  ASSERT_EQ(twin, folder);
  // A vault's root can be held as no item id or as 0; the table mixes both forms to show that they
  // count as the same place.
  const ParentItem workRoot{"Work", work, std::nullopt};
  const ParentItem workRootAsZero{"Work", work, 0};
  const ParentItem inFolder{"Folder", work, folder};
  struct Case {
    const char* what;
    ParentItem current;
    std::optional<VaultItem> picked;
    std::optional<ParentItem> expected;
  };
  const Case cases[] = {
      {"nothing picked", workRoot, std::nullopt, std::nullopt},
      {"its vault's root again, picked as 0", workRoot, VaultItem{0, work}, std::nullopt},
      {"its vault's root again, picked as none", workRoot, VaultItem{std::nullopt, work}, std::nullopt},
      {"its vault's root again, held as 0", workRootAsZero, VaultItem{std::nullopt, work}, std::nullopt},
      {"its folder again", inFolder, VaultItem{folder, work}, std::nullopt},
      {"another vault's root, picked as 0", workRoot, VaultItem{0, home}, ParentItem{"Home", home, std::nullopt}},
      {"another vault's root, picked as none", workRoot, VaultItem{std::nullopt, home},
       ParentItem{"Home", home, std::nullopt}},
      {"the same id in another vault", inFolder, VaultItem{folder, home}, ParentItem{"Twin", home, folder}},
      {"its vault's root from a folder", inFolder, VaultItem{0, work}, workRoot},
      {"a folder from the root", workRoot, VaultItem{folder, work}, inFolder},
      {"a vault that is not open", workRoot, VaultItem{0, 12345}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<ParentItem> next = itemPagePickedParent(c.current, c.picked, services->controller());
    // Both sides are compared as text, with "no change" for an empty result, so a failure prints
    // the two parents.
    EXPECT_EQ(next ? next->toString() : "no change", c.expected ? c.expected->toString() : "no change");
  }
}

}  // namespace
}  // namespace ostrel
