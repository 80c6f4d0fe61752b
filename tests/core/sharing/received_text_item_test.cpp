/*
 * Checks how shared plain text is turned into a vault item. Text that fits the layout of title,
 * tags and labelled sections becomes blocks of fields, and other text that is not blank becomes a
 * single note. The layout tests call the parser alone, while the item tests go through
 * buildReceivedTextItemMap with a vault and settings. One of them starts from buildItemPlainText,
 * so the writer and the reader of the format have to agree.
 */
#include "core/sharing/received_text_item.h"

#include <gtest/gtest.h>

#include "core/settings/settings.h"
#include "core/vault/item_plain_text.h"
#include "tests/core/vault/vault_items_test_support.h"

namespace ostrel {
namespace {

using Field = ReceivedTextField;
using Section = ReceivedTextSection;

// Normalising comes first, as the parser's input here, so cases may use CRLF line ends and
// trailing blanks and still expect plain "\n" in values.
std::optional<ReceivedTextLayout> parse(std::string_view text) {
  return parseReceivedTextLayout(normaliseReceivedText(text));
}

TEST(ReceivedTextLayoutTest, ReadsTitleTagsSectionsAndFiles) {
  // The empty tag between the commas is dropped. One space after a colon belongs to the separator,
  // so the password keeps two of its three. "  indented" and "at 10:30" are not rows, so they
  // extend the note and make it multiline. A blank line ends a section, except after "Files:",
  // which takes everything to the end, even a line that looks like a row.
  const std::optional<ReceivedTextLayout> layout = parse(
      "Mail\r\nTags: a, b , ,c\r\n\r\nLogin\r\nUser: ana\r\nPassword:   p w  \r\nNote: first\r\n  indented\r\n"
      "at 10:30\r\n\r\nSection\r\nEmpty:\r\n\r\nFiles:\r\n- scan.pdf\r\n\r\nLooks: like a row\r\n  \r\n");
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->title, "Mail");
  EXPECT_EQ(layout->tags, (std::vector<std::string>{"a", "b", "c"}));
  // The indexing below needs all three sections, so a wrong count stops the test here.
  ASSERT_EQ(layout->sections.size(), 3u);
  EXPECT_EQ(layout->sections[0], (Section{"Login",
                                          {Field{"User", "ana"}, Field{"Password", "  p w"},
                                           Field{"Note", "first\n  indented\nat 10:30", true}}}));
  EXPECT_EQ(layout->sections[1], (Section{"Section", {Field{"Empty", ""}}}));
  EXPECT_EQ(layout->sections[2], (Section{"Files", {Field{"Files", "- scan.pdf\n\nLooks: like a row", true}}}));
}

TEST(ReceivedTextLayoutTest, TextsThatBreakTheLayout) {
  for (std::string_view text : {
           "Title\nUser: ana",                                // a row with no section label before it
           "Title\n\nLogin\n\nUser: ana",                     // a label followed by a blank line
           "Title\n\nLinks\nhttps://example.org\nUser: ana",  // first row is no row
           "Title\n\nNote\nText: one\n\nsecond paragraph",    // a paragraph of a note read as a label
           "  \nTitle",                                       // blank first line
       }) {
    // One misfit rejects the whole text; no partial layout is returned.
    EXPECT_FALSE(parse(text).has_value()) << text;
  }
  // A title alone is a complete layout, with no sections.
  const std::optional<ReceivedTextLayout> single = parse("Just a title   \n\n");
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->title, "Just a title");
  EXPECT_TRUE(single->sections.empty());
  // The tags line may be indented, and with nothing after the colon it gives no tags, not one
  // empty tag.
  const std::optional<ReceivedTextLayout> emptyTags = parse("T\n  Tags:");
  ASSERT_TRUE(emptyTags.has_value());
  EXPECT_TRUE(emptyTags->tags.empty());
}

class ReceivedTextItemTest : public testing::VaultItemsTest {
 protected:
  // "Imported share" is the fallback title, used when the text offers none on its first line.
  json::object build(std::string_view text) {
    return buildReceivedTextItemMap("Imported share", text, *vault, settings);
  }
  Settings settings;
};

TEST_F(ReceivedTextItemTest, AnItemsPlainTextComesBackAsTheSameBlocks) {
  json::object item;
  item["title"] = "Bank";
  item["tags"] = json::array{"money", "home"};
  // The first block has a type and a two-line value, the second an empty label, so the test shows
  // what plain text can carry back and what it cannot.
  item["fields_blocks"] = json::array{
      json::object{
          {"id", 1},
          {"type", "login"},
          {"label", "Login"},
          {"fields",
           json::array{json::object{{"id", 2}, {"type", "text"}, {"label", "User"}, {"value", "ana"}},
                       json::object{{"id", 3}, {"type", "text"}, {"label", "Note"}, {"value", "line one\nline two"}}}}},
      json::object{
          {"id", 4},
          {"type", "generic"},
          {"label", ""},
          {"fields", json::array{json::object{{"id", 5}, {"type", "text"}, {"label", "PIN"}, {"value", "1234"}}}}}};
  item["files"] = json::array{json::object{{"name", "x"}, {"title", "scan"}, {"type", "pdf"}},
                              json::object{{"name", "y"}, {"title", "id"}, {"type", "png"}}};
  const std::string text = buildItemPlainText(item, "[password protected]", {});

  const json::object back = build(text);
  EXPECT_EQ(back.at("title"), "Bank");
  EXPECT_EQ(back.at("tags"), (json::array{"money", "home"}));
  const json::array& blocks = back.at("fields_blocks").as_array();
  ASSERT_EQ(blocks.size(), 3u);
  // The text has no place for a block's type, so "login" returns as "generic" and only the label
  // survives.
  EXPECT_EQ(blocks[0].at("type"), "generic");
  EXPECT_EQ(blocks[0].at("label"), "Login");
  const json::array& login = blocks[0].at("fields").as_array();
  ASSERT_EQ(login.size(), 2u);
  EXPECT_EQ(login[1].at("label"), "Note");
  EXPECT_EQ(login[1].at("value"), "line one\nline two");
  EXPECT_EQ(login[1].at("multiline"), true);
  // Single-line fields leave the key out altogether; it is not stored as false.
  EXPECT_EQ(login[0].as_object().if_contains("multiline"), nullptr);
  // This block had an empty label. The layout needs a label line above the rows, so it comes back
  // named "Section".
  EXPECT_EQ(blocks[1].at("label"), "Section");
  EXPECT_EQ(blocks[2].at("label"), "Files");
  // Files return only as a list of their titles, not as attachments.
  EXPECT_EQ(blocks[2].at("fields").at(0).at("value"), "- scan\n- id");
  EXPECT_TRUE(back.contains("_vault_id"));
  // An id that is no integer falls back to 0 and fails here as well.
  EXPECT_NE(jsonToInt64(back.at("id")).value_or(0), 0);
}

TEST_F(ReceivedTextItemTest, AnyOtherTextBecomesANotesItem) {
  const json::object note = build("Shopping list\nmilk: 2\n\n");
  EXPECT_EQ(note.at("title"), "Shopping list");
  const json::array& blocks = note.at("fields_blocks").as_array();
  ASSERT_EQ(blocks.size(), 1u);
  // "milk: 2" follows the title with no section label, so the layout is refused. The note keeps
  // the title line in its value and loses only the blank lines at the end.
  EXPECT_EQ(blocks[0].at("fields").at(0).at("value"), "Shopping list\nmilk: 2");

  // The first line is blank, so the fallback title is used even though text follows.
  const json::object untitled = build("\nsecond line: x: y");
  EXPECT_EQ(untitled.at("title"), "Imported share");

  const json::object empty = build(" \r\n \n");
  EXPECT_EQ(empty.at("title"), "Imported share");
  // Blank text leaves the key out entirely, so code reading such an item cannot count on finding
  // an array.
  EXPECT_FALSE(empty.contains("fields_blocks"));
}

}  // namespace
}  // namespace ostrel
