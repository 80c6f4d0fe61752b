/*
 * Covers the JSON document of a vault: parsing it, writing it without the keys that begin with an
 * underscore, and searching its tree of items, along with the small address types that point into
 * it. The tests share no state and build their input from literal JSON or in loops.
 * vaultDocumentTextForSave is first pinned to literal text and then serves as the reference for
 * the variant that writes to secret pages.
 */
#include "core/vault/vault_document.h"

#include "core/errors.h"
#include "core/vault/vault_item.h"
#include "tests/support/json_object.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using testing::obj;

TEST(VaultDocument, NewDocumentHoldsOnlyMetadata) {
  // Comparing text rather than values also pins the key order, the version as a string and the
  // time as an unchanged integer.
  EXPECT_EQ(vaultDocumentTextForSave(newVaultDocument(1700000000123)),
            R"({"metadata":{"version":"1","created":1700000000123}})");
}

TEST(VaultDocument, ParseRejectsNonObjectsAndOverDeepText) {
  // The size counts top-level keys, so an empty `items` list still gives 1.
  EXPECT_EQ(parseVaultDocument(R"({"items":[]})").size(), 1u);
  EXPECT_THROW(parseVaultDocument("[]"), FormatError);
  EXPECT_THROW(parseVaultDocument("not json"), FormatError);
  // The brackets balance, so the text is well-formed and only its nesting depth can cause the
  // rejection.
  std::string deep = R"({"items":)" + std::string(300, '[') + std::string(300, ']') + "}";
  EXPECT_THROW(parseVaultDocument(deep), FormatError);
}

TEST(TransientKeys, AreLeftOutOfTheWrittenTextAndKeptInMemory) {
  struct Case {
    const char* document;
    const char* written;
  };
  const Case cases[] = {
      // Root, item, block, field.
      {R"({"_vault_id":3,"items":[{"id":1,"_vault_id":3,"_level":0,"fields_blocks":[{"id":2,"fields":)"
       R"([{"id":4,"_tmp":"x","value":"v"}]}]}]})",
       R"({"items":[{"id":1,"fields_blocks":[{"id":2,"fields":[{"id":4,"value":"v"}]}]}]})"},
      // A fields-block record inside a history entry's changes.
      {R"({"items":[{"history":[{"changes":[{"fb":{"id":5,"_new_files":["a"],"label":"L"}}]}]}]})",
       R"({"items":[{"history":[{"changes":[{"fb":{"id":5,"label":"L"}}]}]}]})"},
      // A list that is an element of a list is not entered.
      {R"({"pairs":[[{"_keep":1}],{"_drop":2,"k":3}]})", R"({"pairs":[[{"_keep":1}],{"k":3}]})"},
      // Order of the remaining keys is kept.
      {R"({"b":1,"_x":2,"a":3,"_y":4,"c":5})", R"({"b":1,"a":3,"c":5})"},
  };
  for (const auto& c : cases) {
    const json::object document = obj(c.document);
    EXPECT_EQ(vaultDocumentTextForSave(document), c.written);
    // Saving must drop the keys from the output only; a fresh parse of the same literal shows that
    // the document still has them.
    EXPECT_EQ(toJsonText(document), toJsonText(parseJson(c.document)));  // in memory unchanged

    json::object inPlace = obj(c.document);
    // Stripping in place must leave the same text that saving writes, so the two ways have to
    // agree on which levels they enter.
    stripTransientKeys(inPlace);
    EXPECT_EQ(toJsonText(inPlace), c.written);
  }
}

TEST(SaveText, OnSecretPagesIsTheSameTextWithRoomAroundItWhateverTheSizeHint) {
  json::array items;
  // Each item has a key to drop and a title with quotes and a newline, so skipping and escaping
  // both happen throughout the text.
  for (int i = 0; i < 3000; ++i)
    items.push_back(json::object{{"id", i}, {"_vault_id", 7}, {"title", "item \"" + std::to_string(i) + "\"\n"}});
  const json::object document{{"items", std::move(items)}};
  const std::string expected = vaultDocumentTextForSave(document);
  // Guards the test itself: with a shorter text, the zero hint might not force the pages to grow.
  ASSERT_GT(expected.size(), std::size_t{1} << 16);
  // A hint far too small makes the pages grow several times; an exact one does not.
  for (const std::size_t hint : {std::size_t{0}, expected.size()}) {
    // 22 bytes are kept free before the text and at least 16 after it. The text therefore starts
    // at offset 22 and the pages hold no less than 22 + size + 16 bytes, even after growing.
    SaveText text = vaultDocumentTextOnSecretPages(document, hint, 22, 16);
    EXPECT_EQ(text.offset, 22u);
    ASSERT_EQ(text.size, expected.size());
    ASSERT_GE(text.pages.size(), 22 + text.size + 16);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(text.pages.data()) + 22, text.size), expected);
  }
}

TEST(FirstTopLevelItemByTitle, ComparesLowerCasedTitlesKeepsTheFirstOfEqualsAndSkipsTheBin) {
  // In the first case "Alpha" and "alpha" tie once lower-cased, so id 2 wins by coming first. In
  // the second, a missing title and a numeric one tie the same way. In the third, a missing id, a
  // string id and a non-object are passed over, and 5.0 is accepted as 5.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {R"({"items":[{"id":1,"title":"beta"},{"id":-1,"title":"Bin"},{"id":2,"title":"Alpha"},{"id":3,"title":"alpha"}]})",
       2},
      {R"({"items":[{"id":1,"title":"b"},{"id":2},{"id":3,"title":7}]})", 2},  // no text title sorts first
      {R"({"items":[{"title":"a"},{"id":"4","title":"a"},"odd",{"id":5.0,"title":"z"}]})", 5},
      {R"({"items":[{"id":-1,"title":"Bin"}]})", std::nullopt},
      {R"({"items":{}})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(firstTopLevelItemByTitle(obj(text)), expected) << text;
}

TEST(FindItemById, TakesTheFirstMatchDepthFirstInDocumentOrder) {
  json::object document =
      obj(R"({"items":[{"id":1,"items":[{"id":3,"t":"deep"}]},{"id":3,"t":"top"},{"id":-1,"title":"Bin"}]})");
  auto& items = document["items"].get_array();
  ASSERT_NE(findItemById(items, 3), nullptr);
  // Item 1's children are searched before its next sibling, so the nested 3 is found ahead of the
  // top-level 3.
  EXPECT_EQ(findItemById(items, 3)->at("t").get_string(), "deep");
  EXPECT_EQ(findItemById(items, doc::kBinItemId)->at("title").get_string(), "Bin");
  EXPECT_EQ(findItemById(items, 99), nullptr);

  json::array bad = parseJson(R"([{"id":1,"items":null},{"id":2,"items":5}])").as_array();
  // The result points into the caller's array and is no copy, so changing the array can invalidate
  // it.
  EXPECT_EQ(findItemById(bad, 1), &bad[0].get_object());
  // Looking for 7 has to go past both entries, and a malformed child list then raises instead of
  // passing for "not found" (null).
  EXPECT_THROW(findItemById(bad, 7), FormatError);
}

TEST(ItemAddresses, ParentOfATopLevelItemNamesTheVaultRoot) {
  const ParentItem parent{"Personal", 77, std::nullopt};
  const VaultItem address = parent.vaultItem();
  // The missing id stays missing and is not turned into 0, though both forms name the root.
  EXPECT_FALSE(address.itemId.has_value());
  EXPECT_TRUE(address.namesVaultRoot());
  EXPECT_EQ(address.vaultIdHash, 77);
  EXPECT_EQ(address.toString(), "VaultItem: itemId: null, vaultIdHash: 77");
  EXPECT_EQ(parent.toString(), "ParentItem: name: Personal, vaultIdHash: 77, itemId: null");
  EXPECT_EQ((ParentItem{"Work", 5, 12}).toString(), "ParentItem: name: Work, vaultIdHash: 5, itemId: 12");
}

TEST(ItemAddresses, TellNothingTagsAndRoots) {
  // A vault hash of 0 means nothing even with item id 42, and a hash of -1 marks a tag. Under an
  // ordinary hash such as 9, item id 0 names the root, while -1, the bin's id, does not.
  EXPECT_TRUE((VaultItem{42, 0}).isNothing());
  EXPECT_TRUE((VaultItem{0, -1}).isTag());
  EXPECT_TRUE((VaultItem{0, 9}).namesVaultRoot());
  EXPECT_FALSE((VaultItem{-1, 9}).namesVaultRoot());
  // Both sides name the root of vault 9 yet differ, so test for a root with namesVaultRoot, not
  // with equality.
  EXPECT_NE((VaultItem{0, 9}), (VaultItem{std::nullopt, 9}));  // compared field by field
}

}  // namespace
}  // namespace ostrel
