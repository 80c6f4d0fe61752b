/*
 * Pins down how imported entries become vault fields. Builders and parsers first turn site data,
 * notes and label:value text into an ordered list of labelled fields; applyFieldsToVaultBlock then
 * writes such a list into the JSON block that createEmptyFieldBlockOfType made from a template. A
 * value goes to the template field with its label or English name, and is otherwise added as a
 * further field. Most tests compare labels and values in order, because order and numbering are
 * part of the result. The later tests repeat the same fields with padding in front, so that small
 * and large blocks must give the same answer.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>

#include "core/import_export/import_model.h"
#include "core/settings/settings.h"
#include "core/vault/new_field_blocks.h"

namespace ostrel {
namespace {

namespace json = boost::json;

// Reduces a block to its labels in field order, so one comparison checks count, order and spelling
// together.
std::vector<std::string> labels(const ImportedBlock& block) {
  std::vector<std::string> out;
  for (const ImportedField& f : block.fields) out.emplace_back(f.label);
  return out;
}

// Returns the first field with exactly this label, or null. With repeated labels the later ones
// stay out of reach, which some tests below rely on. The pointer leads into the block and lasts
// only until its fields change. Callers dereference it at once, so ask for a label that must be
// there.
const json::object* fieldLabelled(const json::object& block, std::string_view label) {
  for (const json::value& f : block.at("fields").as_array()) {
    if (f.as_object().at("label").as_string() == label) return &f.as_object();
  }
  return nullptr;
}

TEST(ImportModelTest, WebSiteBlockNumbersUrlsByPositionAndSkipsBlankParts) {
  // The number comes from the position in the url list, not from the count of kept urls: the empty
  // first url is dropped, yet "a" is still "URL 2" and " b " is "URL 3". Blank notes, an empty
  // password and a totp value that is no base32 leave no field at all.
  const ImportedBlock block =
      webSiteBlock({.notes = "  ", .urls = {"", "a", " b "}, .login = " ", .password = "", .totp = "x!"});
  EXPECT_EQ(labels(block), (std::vector<std::string>{"URL 2", "URL 3", "Login"}));
  // Urls are trimmed, but a login is kept exactly as given, so even a single space survives as a
  // value.
  EXPECT_EQ(block.fields[1].value, "b");
  EXPECT_EQ(block.fields[2].value, " ");
}

TEST(ImportModelTest, WebSiteBlockOrdersItsFields) {
  // Notes are passed first and must still come out after TOTP, with the extra fields last: the
  // builder sets the order, not the caller.
  const ImportedBlock block = webSiteBlock({.notes = "n",
                                            .urls = {"u"},
                                            .login = "l",
                                            .password = "p",
                                            .totp = "jbsw y3dp",
                                            .extra = {{.label = "X", .value = "1"}}});
  // A url in first position is plain "URL"; numbers start with the second.
  EXPECT_EQ(labels(block), (std::vector<std::string>{"URL", "Login", "Password", "TOTP", "Notes", "X"}));
  EXPECT_TRUE(block.fields[2].hidden);
  EXPECT_EQ(block.fields[3].kind, "totp");
  // The bare secret loses its space, is put in upper case and is wrapped in an otpauth URI, so the
  // field holds one form whatever the source wrote.
  EXPECT_EQ(block.fields[3].value, "otpauth://totp/?secret=JBSWY3DP");
  EXPECT_TRUE(block.fields[4].multiline);
}

TEST(ImportModelTest, GenericBlockPutsNotesFirstAndNeverComesOutEmpty) {
  // Without notes or other fields the block still gets one Notes field, so code that reads a
  // generic block can count on at least one.
  const ImportedBlock empty = genericBlock(std::nullopt);
  ASSERT_EQ(empty.fields.size(), 1u);
  EXPECT_EQ(empty.fields[0].label, "Notes");
  EXPECT_TRUE(empty.fields[0].multiline);
  const ImportedBlock both = genericBlock("n", std::nullopt, {{.label = "A", .value = "1"}});
  EXPECT_EQ(labels(both), (std::vector<std::string>{"Notes", "A"}));
}

TEST(ImportModelTest, LabelValueLinesKeepValueBlanksAndFirstPosition) {
  // Lines split at their first colon, and those with no label or no colon are skipped. The second
  // Password replaces the value but keeps the first one's place, so two entries remain: Password
  // with "later" at index 0, then User.
  const LabelValueMap map = parseLabelValueLines("Password: a:b\r\n:skipped\nno colon\nUser:x\nPassword:later");
  ASSERT_EQ(map.entries().size(), 2u);
  EXPECT_EQ(map.entries()[0].first, "Password");
  EXPECT_EQ(map.entries()[0].second, "later");
  // The space after the colon belongs to the value, and the second colon does not split again.
  EXPECT_EQ(parseLabelValueLines("Password: a:b").entries()[0].second, " a:b");
  EXPECT_TRUE(parseLabelValueLines(" \n ").empty());
}

TEST(ImportModelTest, LabelValueMapKeepsOrderAndFindsEveryLabelPastItsGrowth) {
  LabelValueMap map;
  EXPECT_EQ(map.find("a"), nullptr);
  // Enough entries to make the map grow many times; lookups must give the same answers before and
  // after.
  for (int i = 0; i < 300; ++i) map.set("L" + std::to_string(i), std::to_string(i));
  // Setting a known label replaces its value in place, while the empty label counts as a label of
  // its own. That makes 300 + 1 = 301 entries, not 302.
  map.set("L7", "again");
  map.set("", "empty label");
  ASSERT_EQ(map.entries().size(), 301u);
  for (int i = 0; i < 300; ++i) {
    const std::string label = "L" + std::to_string(i);
    EXPECT_EQ(map.entries()[static_cast<std::size_t>(i)].first, label);
    ASSERT_NE(map.find(label), nullptr) << label;
    EXPECT_EQ(*map.find(label), i == 7 ? "again" : std::to_string(i));
  }
  EXPECT_EQ(*map.find(""), "empty label");
  // One past the last label made, then a label differing only in case: neither may match.
  EXPECT_EQ(map.find("L300"), nullptr);
  EXPECT_EQ(map.find("l1"), nullptr);

  // Texts viewed in the map itself stay right while the map grows.
  LabelValueMap copies;
  copies.set("A", "short");
  copies.set("B", std::string(40, 'b'));
  for (int i = 0; i < 40; ++i) {
    // The pointer leads into the map that the next line grows. If set() let its storage move
    // before it had copied the text, it would read freed memory. A short and a 40-character value
    // take turns because string libraries commonly keep short texts inside the string object and
    // long ones on the heap.
    const std::string* from = copies.find(i % 2 ? "A" : "B");
    copies.set(copies.entries().back().first + "+", *from);
  }
  ASSERT_EQ(copies.entries().size(), 42u);
  // Each round adds one "+" to the last label, so 40 rounds starting from "B" give 40 of them, and
  // 2 + 40 entries. Round 0 copies B into entry 2, round 1 copies A into entry 3.
  EXPECT_EQ(copies.entries().back().first, "B" + std::string(40, '+'));
  EXPECT_EQ(copies.entries()[2].second, std::string(40, 'b'));
  EXPECT_EQ(copies.entries()[3].second, "short");
}

TEST(ImportModelTest, LabelledLinesContinueValuesAndKeepTheRest) {
  struct Case {
    std::string name;
    std::string text;
    // When unset, no label is special, and a "Notes" line is read like any other field.
    std::optional<std::string> restLabel;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string leading;
    // Unset when no rest label was met, which differs from an empty rest. When set, it is the raw
    // remainder: the case below keeps its "B:2" line and the final "\r\n" unread.
    std::optional<std::string> rest;
  };
  // Blanks after a colon stay, but those before the line end go: ":  x \r\n" gives "  x". A
  // continuation line such as " ZZ " keeps both its blanks, and an empty line between
  // continuations disappears. Unlike parseLabelValueLines, a repeated label adds a second entry
  // instead of replacing the first, so the lines that follow it continue the newest value.
  const std::vector<Case> cases = {
      {"labels trimmed, values not", " User :  x \r\nPIN:1", std::nullopt, {{"User", "  x"}, {"PIN", "1"}}, "", {}},
      {"unlabelled lines continue the value before",
       "Key:-----BEGIN\nQUJD\n\n ZZ \nEnd:1",
       std::nullopt,
       {{"Key", "-----BEGIN\nQUJD\n ZZ "}, {"End", "1"}},
       "",
       {}},
      {"lines before the first label lead",
       "free text\n:no label\nA:1",
       std::nullopt,
       {{"A", "1"}},
       "free text\n:no label",
       {}},
      {"a label seen again keeps both values",
       "A:1\nB:2\nA:3\n more",
       std::nullopt,
       {{"A", "1"}, {"B", "2"}, {"A", "3\n more"}},
       "",
       {}},
      {"the rest label takes everything after it",
       "A:1\nNotes:first\nB:2\r\n",
       "Notes",
       {{"A", "1"}},
       "",
       "first\nB:2\r\n"},
      {"no rest label: read as a field", "Notes:x\nA:1", std::nullopt, {{"Notes", "x"}, {"A", "1"}}, "", {}},
      {"malformed bytes are mended", "A\xFF:1", std::nullopt, {{"A\xEF\xBF\xBD", "1"}}, "", {}},
  };
  for (const Case& c : cases) {
    const LabelledLines read = readLabelledLines(c.text, c.restLabel);
    // Compares the whole list of pairs, so order and repeated labels count, not just which labels
    // exist.
    EXPECT_EQ(read.fields.entries(), c.fields) << c.name;
    EXPECT_EQ(read.leading, c.leading) << c.name;
    EXPECT_EQ(read.rest, c.rest) << c.name;
  }
}

TEST(ImportModelTest, BlankTextIsWhiteSpaceOnly) {
  // White space outside ASCII counts as blank, but a character that merely shares its first byte
  // with such a space does not, so whole characters must be read rather than single bytes. A
  // malformed byte counts as text, which keeps damaged values from being dropped as empty. One
  // literal is split before "a" because a hex escape would otherwise take that letter as a further
  // digit.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {" \t\r\n", true},
      {"\xC2\xA0\xE2\x80\x83", true},
      {" x ", false},
      {"\xC2\xA0"
       "a",
       false},
      {"\xE2\x82\xAC", false},
      {"\xFF", false},
      {" \xFF ", false},
  };
  for (const auto& [text, blank] : cases) EXPECT_EQ(isBlankText(text), blank) << '"' << text << '"';
}

TEST(ImportModelTest, RepeatedLabelsWithOtherValuesAreNumbered) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> in;
    std::vector<std::string> out;
  };
  // Only a label that comes back with a value not seen under it gets a number. With A=1, A=2, A=3,
  // A=1 the last field repeats the first and stays "A". A number is checked against the labels of
  // the whole block, later ones included: with "A 2" still to come, the second A becomes "A 3".
  // Blank labels are left alone, since a number would turn a missing name into one.
  const std::vector<Case> cases = {
      {"distinct labels stay", {{"A", "1"}, {"B", "1"}}, {"A", "B"}},
      {"same label and value stays", {{"A", "1"}, {"A", "1"}}, {"A", "A"}},
      {"other values are numbered", {{"A", "1"}, {"A", "2"}, {"A", "3"}, {"A", "1"}}, {"A", "A 2", "A 3", "A"}},
      {"a number the block already has is skipped", {{"A", "1"}, {"A", "2"}, {"A 2", "x"}}, {"A", "A 3", "A 2"}},
      {"a numbered label repeated is numbered again",
       {{"A 2", "x"}, {"A", "1"}, {"A", "2"}, {"A 2", "y"}},
       {"A 2", "A", "A 3", "A 2 2"}},
      {"each label counts on its own", {{"A", "1"}, {"B", "1"}, {"B", "2"}, {"A", "2"}}, {"A", "B", "B 2", "A 2"}},
      {"values without a name keep it empty",
       {{"", "1"}, {"", "2"}, {" ", "3"}, {" ", "4"}, {"A", "1"}, {"A", "2"}},
       {"", "", " ", " ", "A", "A 2"}},
  };
  for (const Case& c : cases) {
    ImportedBlock block{.type = "generic"};
    for (const auto& [label, value] : c.in) block.fields.push_back({.label = label, .value = value});
    // Renames in place and leaves the number and order of the fields as they were, so positions
    // can be compared one to one.
    keepDistinctLabels(block);
    EXPECT_EQ(labels(block), c.out) << c.name;
  }
  ImportedBlock many{.type = "generic"};
  // Every value differs, so field n gets number n: index 499 is the 500th field and becomes "Q
  // 500".
  for (int i = 0; i < 500; ++i) many.fields.push_back({.label = "Q", .value = std::to_string(i)});
  keepDistinctLabels(many);
  EXPECT_EQ(many.fields[0].label, "Q");
  EXPECT_EQ(many.fields[499].label, "Q 500");
}

TEST(ImportModelTest, FieldKindsKeepAnyTextThroughCopiesAndMoves) {
  for (const std::string text : {"text", "totp", "url", ""}) {
    const ImportedField field{.label = "L", .value = "v", .kind = text};
    ImportedField copy = field;
    EXPECT_EQ(copy.kind.view(), text);
    EXPECT_EQ(copy.kind, field.kind);
    EXPECT_EQ(copy.kind.isTotp(), text == "totp");
    ImportedField moved = std::move(copy);
    EXPECT_EQ(moved.kind.text(), text);
    // The target was moved from just above, so this also checks that an emptied kind can be
    // assigned again.
    copy = moved;
    // Changing one object must not reach the other: after the assignment the two may not share
    // text that can change.
    moved.kind = "date";
    EXPECT_EQ(copy.kind.view(), text);
    EXPECT_EQ(moved.kind.view(), "date");
  }
  EXPECT_EQ(ImportedField{}.kind.view(), kImportFieldKindText);
  EXPECT_FALSE(ImportFieldKind("url") == ImportFieldKind("text"));
}

TEST(ImportModelTest, FolderPathsAndPickers) {
  // Both slashes separate folders, each part is trimmed, and empty parts such as those from the
  // final "//" are dropped.
  EXPECT_EQ(splitFolderPath("Work\\Mail/ Old//"), (std::vector<std::string>{"Work", "Mail", "Old"}));
  EXPECT_TRUE(splitFolderPath("  ").empty());
  // An empty value does not count as found, so the next known key is tried.
  EXPECT_EQ(pickPassword({{"password", ""}, {"passphrase", "p"}}), "p");
  // A blank but non-empty username is still taken, in line with webSiteBlock keeping a blank
  // login. Keys must match in case, so "USERNAME" finds nothing.
  EXPECT_EQ(pickUsername({{"login", " "}}), " ");
  EXPECT_EQ(pickUsername({{"USERNAME", "x"}}), std::nullopt);
}

TEST(ImportModelTest, TotpValuesBecomeOtpauthUrisOrNothing) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  // A text that already has the otpauth scheme, in any case, is only trimmed and otherwise passed
  // through, HOTP included. Anything else must read as a base32 secret once its spaces are
  // removed; blank text, other schemes and stray signs give no value instead of a broken URI.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"  ", std::nullopt},
      {" OTPAUTH://HOTP/x?secret=AB ", "OTPAUTH://HOTP/x?secret=AB"},
      {"jbsw y3dp ehpk 3pxp", "otpauth://totp/?secret=JBFHX9CSUMMI2IFV"},
      {"not base32 !", std::nullopt},
      {"https://example.com", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(coerceTotpValue(c.in), c.out) << c.in.value_or("<none>");
}

TEST(ImportModelTest, FieldsFillTheEnglishTemplateAndAppendTheRest) {
  Settings settings;
  json::object block = *createEmptyFieldBlockOfType("web_site", settings);
  applyFieldsToVaultBlock(
      block,
      webSiteBlock({.notes = "line1\nline2", .urls = {"u1", "u2"}, .login = "me", .password = "pw", .totp = "JBSWY3DP"})
          .fields);
  EXPECT_EQ(fieldLabelled(block, "URL")->at("value").as_string(), "u1");
  EXPECT_EQ(fieldLabelled(block, "Login")->at("value").as_string(), "me");
  EXPECT_EQ(fieldLabelled(block, "Password")->at("hidden").as_bool(), true);
  EXPECT_TRUE(fieldLabelled(block, "Notes")->at("multiline").as_bool());
  EXPECT_EQ(fieldLabelled(block, "TOTP")->at("type").as_string(), "totp");
  EXPECT_EQ(fieldLabelled(block, "URL 2")->at("value").as_string(), "u2");
  // A flag that is off is left out of the JSON rather than written as false, so readers have to
  // test for the key.
  EXPECT_FALSE(fieldLabelled(block, "URL")->contains("multiline"));
}

TEST(ImportModelTest, FrenchTemplatesReceiveValuesThroughTheirEnglishNames) {
  Settings settings;
  settings.locale = "fr";
  json::object block = *createEmptyFieldBlockOfType("web_site", settings);
  // Taken before the values go in: an unchanged count afterwards proves that both filled template
  // fields and none was added beside them.
  const std::size_t templateFields = block.at("fields").as_array().size();
  applyFieldsToVaultBlock(block,
                          {{.label = "Login", .value = "moi"}, {.label = "Password", .value = "pw", .hidden = true}});
  EXPECT_EQ(block.at("fields").as_array().size(), templateFields);
  // The import says "Login" while the template shows its French label; the two meet through the
  // English name stored with the field.
  EXPECT_EQ(fieldLabelled(block, "Identifiant")->at("value").as_string(), "moi");
  EXPECT_EQ(fieldLabelled(block, "Mot de passe")->at("value").as_string(), "pw");
}

TEST(ImportModelTest, RepeatedLabelsKeepEachValueAndMatchingIsExact) {
  Settings settings;
  json::object block = *createEmptyFieldBlockOfType("web_site", settings);
  // The second X must not overwrite the first, and the lookup returns the first, hence "1".
  // Lower-case "login" is no match for the template's "Login", which stays empty while a field of
  // its own takes the value.
  applyFieldsToVaultBlock(block, {{.label = "X", .value = "1"},
                                  {.label = "X", .value = "2"},
                                  {.label = "login", .value = "l"},
                                  {.label = "Password", .value = "", .hidden = true}});
  EXPECT_EQ(fieldLabelled(block, "X")->at("value").as_string(), "1");
  EXPECT_EQ(fieldLabelled(block, "Login")->at("value").as_string(), "");
  EXPECT_EQ(fieldLabelled(block, "login")->at("value").as_string(), "l");
  EXPECT_TRUE(fieldLabelled(block, "Password")->at("hidden").as_bool());
}

TEST(ImportModelTest, LargeBlocksFindTheirFieldsAsSmallOnesDo) {
  // Without padding the block stays small; with 200 fields in front it is large enough to be
  // looked up through an index. Both ways have to agree.
  for (const int padding : {0, 200}) {
    Settings settings;
    settings.locale = "fr";
    json::object block = *createEmptyFieldBlockOfType("web_site", settings);
    const std::size_t templateFields = block.at("fields").as_array().size();
    std::vector<ImportedField> fields;
    for (int i = 0; i < padding; ++i) fields.push_back({.label = "P" + std::to_string(i), .value = "p"});
    const std::vector<ImportedField> tail = {{.label = "Login", .value = "moi"},
                                             {.label = "X", .value = "1"},
                                             {.label = "Password", .value = "pw", .hidden = true},
                                             {.label = "X", .value = "2", .multiline = true},
                                             {.label = "login", .value = "l"},
                                             {.label = "P0", .value = "again"}};
    fields.insert(fields.end(), tail.begin(), tail.end());
    applyFieldsToVaultBlock(block, fields);
    // Both X, login and the second P0 are added beside the padding.
    EXPECT_EQ(block.at("fields").as_array().size(), templateFields + static_cast<std::size_t>(padding) + 4) << padding;
    EXPECT_EQ(fieldLabelled(block, "Identifiant")->at("value").as_string(), "moi") << padding;
    EXPECT_TRUE(fieldLabelled(block, "Mot de passe")->at("hidden").as_bool()) << padding;
    EXPECT_EQ(fieldLabelled(block, "X")->at("value").as_string(), "1") << padding;
    // Only the second X is multiline, so the flag showing up here would mean that the two fields
    // were mixed.
    EXPECT_FALSE(fieldLabelled(block, "X")->contains("multiline")) << padding;
    EXPECT_EQ(fieldLabelled(block, "login")->at("value").as_string(), "l") << padding;
    // With padding, the first P0 is the padded one with "p", and the tail's "again" sits in a
    // later field. Without padding the tail's P0 is the only one.
    EXPECT_EQ(fieldLabelled(block, "P0")->at("value").as_string(), padding > 0 ? "p" : "again") << padding;
  }
}

// Gives an empty string when the name, its "en" entry or the expected JSON type is lacking.
// Callers must therefore rule out an empty label first, or it would seem to match every field
// without an English name.
std::string englishNameOfField(const json::object& field) {
  const json::value* name = field.if_contains("name");
  const json::value* en = name && name->is_object() ? name->get_object().if_contains("en") : nullptr;
  return en && en->is_string() ? std::string(en->get_string()) : std::string();
}

// Every value of the source in exactly one field of the result, under its
// own label (or in the template field of that English name), never in the
// place of another value: also with unnamed fields, repeated labels and
// blocks past the size that is indexed.
TEST(ImportModelTest, EveryImportedValueLandsInExactlyOneField) {
  struct Case {
    std::string name;
    std::string type;
    std::string locale;
    std::vector<ImportedField> fields;
  };
  // Within a case, different fields carry different values, so a value alone tells which source
  // field it came from. Only exact repeats, with label and value the same, share one.
  const std::vector<Case> cases = {
      {"custom field then an unnamed one",
       "web_site",
       "en",
       {{.label = "URL", .value = "https://a.example"},
        {.label = "PIN", .value = "1234", .hidden = true},
        {.label = "", .value = "blue"}}},
      {"unnamed empty field after two addresses",
       "web_site",
       "en",
       {{.label = "URL", .value = "u1"}, {.label = "URL 2", .value = "u2"}, {.label = "", .value = ""}}},
      {"unnamed empty field after a custom one",
       "generic",
       "en",
       {{.label = "PIN", .value = "1234"}, {.label = "", .value = ""}, {.label = "Code", .value = "c"}}},
      {"blank labels",
       "web_site",
       "en",
       {{.label = "Q", .value = "q"},
        {.label = "  ", .value = "x"},
        {.label = "", .value = "y", .hidden = true},
        {.label = "\t", .value = "z"},
        {.label = "Login", .value = "me"}}},
      {"repeated labels of the template and beside it",
       "web_site",
       "en",
       {{.label = "X", .value = "1"},
        {.label = "Login", .value = "l1"},
        {.label = "X", .value = "2"},
        {.label = "Login", .value = "l2"},
        {.label = "Notes", .value = "n1", .multiline = true},
        {.label = "Notes", .value = "n2"},
        {.label = "X", .value = "3"}}},
      {"an exact repeat",
       "web_site",
       "en",
       {{.label = "X", .value = "same"},
        {.label = "", .value = "twice"},
        {.label = "Login", .value = "me"},
        {.label = "X", .value = "same"},
        {.label = "", .value = "twice"}}},
      {"another language",
       "web_site",
       "fr",
       {{.label = "Login", .value = "moi"},
        {.label = "Identifiant", .value = "autre"},
        {.label = "", .value = "anon"},
        {.label = "Password", .value = "pw", .hidden = true},
        {.label = "Mot de passe", .value = "pw2"}}},
  };
  for (const Case& c : cases) {
    for (const std::size_t padding : {std::size_t{0}, std::size_t{40}}) {
      Settings settings;
      settings.locale = c.locale;
      json::object block = *createEmptyFieldBlockOfType(c.type, settings);
      std::vector<ImportedField> fields;
      // Unnamed and named fields ahead make the block one that is indexed.
      for (std::size_t i = 0; i < padding; ++i) {
        // Odd positions are unnamed; even ones repeat in pairs, since i / 4 gives P0 for 0 and 2,
        // P1 for 4 and 6. The values stay distinct, so each padding field can be traced too.
        fields.push_back({.label = i % 2 ? "" : "P" + std::to_string(i / 4), .value = "pad" + std::to_string(i)});
      }
      fields.insert(fields.end(), c.fields.begin(), c.fields.end());
      applyFieldsToVaultBlock(block, fields);
      const json::array& result = block.at("fields").as_array();
      const std::string where = c.name + (padding ? " (large)" : "");
      for (const ImportedField& source : fields) {
        // An empty value would match every template field that was not filled, so it says nothing
        // about where it landed.
        if (source.value.empty()) continue;
        std::vector<const json::object*> holders;
        for (const json::value& f : result) {
          if (f.as_object().at("value").as_string() == source.value.view()) holders.push_back(&f.as_object());
        }
        // Two holders would mean a copied value, none a lost one. Exact repeats must end in a
        // single field as well. It has to be an ASSERT because front() follows.
        ASSERT_EQ(holders.size(), 1u) << where << ": " << source.value.view();
        const json::object& holder = *holders.front();
        // The right place is a field with the same label, or the template field whose English name
        // is that label. The check for an empty label stops unnamed values from passing on a field
        // without an English name.
        const bool ownPlace = holder.at("label").as_string() == source.label.view() ||
                              (!source.label.empty() && englishNameOfField(holder) == source.label.view());
        EXPECT_TRUE(ownPlace) << where << ": " << source.value.view() << " under "
                              << holder.at("label").as_string().c_str();
        if (source.hidden) {
          EXPECT_TRUE(holder.contains("hidden")) << where << ": " << source.value.view();
        }
      }
      // Fields the template made and no value reached stay empty.
      std::size_t filled = 0;
      for (const json::value& f : result) filled += f.as_object().at("value").as_string().empty() ? 0 : 1;
      // A set, because exact repeats fill one field only. If the counts agree, no field holds a
      // value that the source did not have.
      std::set<std::string> distinct;
      for (const ImportedField& source : fields) {
        if (!source.value.empty()) distinct.insert(source.value.str());
      }
      EXPECT_EQ(filled, distinct.size()) << where;
    }
  }
}

}  // namespace
}  // namespace ostrel
