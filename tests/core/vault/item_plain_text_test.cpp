/*
 * Checks how one item is written out as plain text: title, tags, labelled blocks of fields, then
 * file titles, with a blank line between the parts. Most tests go through plainText, which parses
 * the JSON and calls buildItemPlainText with a fixed marker; they compare the whole string, so
 * spacing and line breaks count too. A protected field prints the marker unless the lookup passed
 * in returns its value. One test calls the builder directly, because it has to own the finished
 * text and wipe it before asking whether the secret was left in freed memory.
 */
#include "core/vault/item_plain_text.h"

#include <gtest/gtest.h>

#include "core/crypto/secure_bytes.h"
#include "core/utils/json_access.h"
#include "tests/support/freed_secret_watch.h"

namespace ostrel {
namespace {

constexpr std::string_view kMarker = "[password protected]";

// Left out, the lookup is a default-made one, and protected fields then print the marker.
std::string plainText(std::string_view itemJson, const RevealedValueLookup& revealed = {}) {
  const json::value item = parseJson(itemJson);
  return buildItemPlainText(item.as_object(), kMarker, revealed);
}

TEST(ItemPlainTextTest, WritesTitleTagsBlocksAndFiles) {
  const char* item = R"({"_vault_id": 7, "id": 42, "title": "Bank", "tags": ["money"],
    "fields_blocks": [{"label": "Login", "fields": [
        {"id": 1, "label": "Username", "value": "alice"},
        {"id": 2, "label": "Password", "value": "ostrel:fp1:sealed", "passwordProtected": true}]}],
    "files": [{"title": "statement.pdf"}]})";
  EXPECT_EQ(plainText(item),
            "Bank\nTags: money\n\nLogin\nUsername: alice\nPassword: [password protected]\n\nFiles:\n- statement.pdf");
  // The revealed value comes from the session cache, by vault, item and field.
  const auto revealed = [](std::int64_t vault, std::int64_t itemId, std::int64_t field) -> std::optional<std::string> {
    // The spaces around the value are deliberate: the row must read "Password: hunter2", so
    // revealed values are trimmed like stored ones.
    if (vault == 7 && itemId == 42 && field == 2) return "  hunter2 ";
    return std::nullopt;
  };
  EXPECT_EQ(plainText(item, revealed),
            "Bank\nTags: money\n\nLogin\nUsername: alice\nPassword: hunter2\n\nFiles:\n- statement.pdf");
}

TEST(ItemPlainTextTest, EdgeCasesOfBlocksFieldsAndLabels) {
  struct Case {
    const char* name;
    const char* item;
    const char* expected;
  };
  // The list case shows the order of the steps: ["a", "b", null] joins to "a, b, " with the null
  // as an empty piece, and trimming afterwards takes only the last space.
  const Case cases[] = {
      {"empty title and no tags start with the first block", R"({"fields_blocks": [{"label": "Note",
        "fields": [{"label": "Text", "value": "hi"}]}]})",
       "Note\nText: hi"},
      {"a block of empty unprotected fields is left out", R"({"title": "T", "fields_blocks": [
        {"label": "Gone", "fields": [{"label": "A", "value": "  "}, {"label": "B", "value": null}]},
        {"label": "Kept", "fields": [{"label": "C", "value": 5}]}]})",
       "T\n\nKept\nC: 5"},
      {"a protected field with an empty value still gives a row", R"({"title": "T", "fields_blocks": [
        {"label": "L", "fields": [{"label": "PIN", "value": "", "passwordProtected": true}]}]})",
       "T\n\nL\nPIN: [password protected]"},
      {"list values keep their trailing comma", R"({"title": "T", "fields_blocks": [
        {"label": "L", "fields": [{"label": "Codes", "value": ["a", "b", null]}]}]})",
       "T\n\nL\nCodes: a, b,"},
      {"blank labels become Value and Section, blank file titles file", R"({"title": "T", "fields_blocks": [
        {"label": " ", "fields": [{"label": "   ", "value": true}]}], "files": [{"title": " "}, {}]})",
       "T\n\nSection\nValue: true\n\nFiles:\n- file\n- file"},
      {"children, history and icons are not part of it", R"({"title": "T", "iconName": "x",
        "items": [{"title": "Child"}], "history": [{"changes": []}]})",
       "T"},
  };
  for (const auto& c : cases) EXPECT_EQ(plainText(c.item), c.expected) << c.name;
}

// A revealed value passes through the form and the text as it grows: no
// block freed on the way still holds it.
TEST(ItemPlainTextTest, ARevealedValueIsInNoBlockFreedWhileTheTextIsBuilt) {
  if (!testing::FreedSecretWatch::available()) GTEST_SKIP() << "needs the AddressSanitizer build (OSTREL_SANITIZE=ON)";
  // At 27 characters this is longer than what the common standard libraries keep inside a
  // std::string itself, so its copies live in heap blocks, where the watch can find them.
  static constexpr std::string_view kSecret = "revealed-Tr0ub4dor&3-secret";
  // The password comes first, and the notes of 300 and 600 characters follow, so the text has to
  // outgrow its buffer while it already holds the secret.
  const json::value item = parseJson(R"({"_vault_id": 7, "id": 42, "title": "Bank", "tags": ["money", "home"],
    "fields_blocks": [{"label": "Login", "fields": [
        {"id": 2, "label": "Password", "value": "ostrel:fp1:sealed", "passwordProtected": true},
        {"id": 3, "label": "Notes", "value": ")" +
                                     std::string(300, 'n') + R"("},
        {"id": 4, "label": "More notes", "value": ")" +
                                     std::string(600, 'm') + R"("}]}],
    "files": [{"title": "statement.pdf"}, {"title": "card.png"}]})");
  const auto revealed = [](std::int64_t, std::int64_t, std::int64_t field) -> std::optional<std::string> {
    if (field == 2) return std::string(kSecret);
    return std::nullopt;
  };
  const testing::FreedSecretWatch watch(kSecret);
  std::string text = buildItemPlainText(item.as_object(), kMarker, revealed);
  EXPECT_NE(text.find(kSecret), std::string::npos);
  // The finished text holds the secret by design and is the caller's to wipe, over its capacity so
  // that nothing stays behind the end.
  secureWipe(text.data(), text.capacity());
  EXPECT_EQ(watch.hits(), 0) << "the revealed value was freed unwiped";
}

TEST(ItemPlainTextTest, FieldValuesAsText) {
  EXPECT_EQ(fieldValueToPlainText(parseJson("null")), "");
  EXPECT_EQ(fieldValueToPlainText(parseJson(R"(["a", null, 3])")), "a, , 3");
  EXPECT_EQ(fieldValueToPlainText(parseJson("18.0")), "18.0");
  EXPECT_EQ(fieldValueToPlainText(parseJson("false")), "false");
}

}  // namespace
}  // namespace ostrel
