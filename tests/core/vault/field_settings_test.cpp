/*
 * Follows a field's settings from the stored JSON into the settings dialog and back. A field is
 * read into a FieldSettings, one mode is picked from its type and flags, choosing a mode rewrites
 * those, and finalizing turns the typed pattern and list text into the options that the mode
 * keeps. The last step writes pattern and values into the JSON field or removes them. Reading must
 * cope with wrongly typed keys and must leave the field unchanged.
 */
#include "core/vault/field_settings.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace ostrel {
namespace {

namespace json = boost::json;
using Mode = FieldSettingsMode;

FieldSettings withType(const char* type) {
  FieldSettings s;
  s.fieldType = type;
  return s;
}

TEST(FieldSettingsTest, OpensOnTheFirstModeThatApplies) {
  struct Case {
    FieldSettings settings;
    Mode mode;
  };
  // Each of the next four settings satisfies two modes at once, which fixes the precedence: the
  // list and totp types win over the flags, passwordProtected wins over multiline, and multiline
  // wins over hidden.
  FieldSettings listProtected = withType("list");
  listProtected.passwordProtected = true;
  FieldSettings totpHidden = withType("totp");
  totpHidden.hidden = true;
  FieldSettings protectedMultiline;
  protectedMultiline.passwordProtected = protectedMultiline.multiline = true;
  FieldSettings hiddenMultiline;
  hiddenMultiline.hidden = hiddenMultiline.multiline = true;
  FieldSettings hidden;
  hidden.hidden = true;
  const Case cases[] = {
      {withType("text"), Mode::plain},    {listProtected, Mode::list},
      {totpHidden, Mode::totp},           {protectedMultiline, Mode::passwordProtected},
      {hiddenMultiline, Mode::multiline}, {hidden, Mode::hidden},
  };
  for (const Case& c : cases) EXPECT_EQ(initialFieldSettingsMode(c.settings), c.mode) << c.settings.fieldType;
}

TEST(FieldSettingsTest, ChoosingAModeWritesTypeAndFlags) {
  struct Case {
    Mode mode;
    const char* type;
    bool hidden, multiline, protectedFlag;
  };
  const Case cases[] = {
      {Mode::plain, "text", false, false, false},
      {Mode::hidden, "text", true, false, false},
      {Mode::passwordProtected, "text", false, false, true},
      {Mode::multiline, "text", false, true, false},
      {Mode::list, "list", false, false, false},
      {Mode::totp, "totp", false, false, false},
  };
  for (const Case& c : cases) {
    FieldSettings s;
    // Every flag starts as true, so a mode that only sets its own flag without clearing the others
    // fails here. onlyNumbers and maxLength do not belong to a mode and have to survive each
    // choice.
    s.hidden = s.multiline = s.passwordProtected = s.onlyNumbers = true;
    s.maxLength = 8;
    applyFieldSettingsMode(s, c.mode);
    EXPECT_EQ(s.fieldType, c.type);
    EXPECT_EQ(s.hidden, c.hidden);
    EXPECT_EQ(s.multiline, c.multiline);
    EXPECT_EQ(s.passwordProtected, c.protectedFlag);
    EXPECT_TRUE(s.onlyNumbers);
    EXPECT_EQ(s.maxLength, 8);
  }
}

TEST(FieldSettingsTest, FinalizingKeepsOnlyTheSelectedModesOptions) {
  using Values = std::vector<std::string>;
  struct Case {
    Mode mode;
    const char* pattern;
    const char* list;
    std::optional<std::string> textPattern;
    std::optional<Values> values;
  };
  // The list text is split into lines, trimmed, and stripped of blank lines, but duplicates and
  // order stay: "  one\n\n two \r\none\n" gives one, two, one. In list mode a text of blank lines
  // still gives a present, empty list, whereas the other modes leave values absent.
  const Case cases[] = {
      {Mode::plain, "XXXX-XX", "a", "XXXX-XX", std::nullopt},
      {Mode::hidden, "   ", "", "   ", std::nullopt},  // untrimmed test: kept
      {Mode::plain, "", "a", std::nullopt, std::nullopt},
      {Mode::list, "XX", "  one\n\n two \r\none\n", std::nullopt, Values{"one", "two", "one"}},
      {Mode::list, "XX", " \n", std::nullopt, Values{}},
      {Mode::multiline, "XX", "a", std::nullopt, std::nullopt},
      {Mode::passwordProtected, "XX", "a", std::nullopt, std::nullopt},
      {Mode::totp, "XX", "a", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    FieldSettings s;
    // Both options start out filled, so a mode that merely skips an option instead of clearing it
    // would leave "old" behind.
    s.textPattern = "old";
    s.values = Values{"old"};
    finalizeFieldSettings(s, c.mode, c.pattern, c.list);
    EXPECT_EQ(s.textPattern, c.textPattern) << static_cast<int>(c.mode);
    EXPECT_EQ(s.values, c.values) << static_cast<int>(c.mode);
  }
}

TEST(FieldSettingsTest, ApplyingSetsOrRemovesPatternAndValues) {
  json::object field{{"id", 1}, {"label", "PIN"}, {"textPattern", "X"}, {"values", json::array{"a"}}};
  FieldSettings list;
  list.values = std::vector<std::string>{"x", "y"};
  // The same object goes through both calls: the first sets values and removes textPattern, the
  // second does the reverse. An unset option therefore deletes its key rather than leaving the
  // former value in place.
  applyTextFieldSettingsToWrapper(FieldWrapper(field), list);
  EXPECT_FALSE(field.contains("textPattern"));
  // The parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(field.at("values"), (json::array{"x", "y"}));
  FieldSettings pattern;
  pattern.textPattern = "XX-XX";
  applyTextFieldSettingsToWrapper(FieldWrapper(field), pattern);
  EXPECT_EQ(field.at("textPattern"), "XX-XX");
  EXPECT_FALSE(field.contains("values"));
}

TEST(FieldSettingsTest, ReadsAFieldAsItStands) {
  json::object field{{"id", 1},
                     {"label", "PIN"},
                     {"type", "list"},
                     {"hidden", true},
                     {"onlyNumbers", true},
                     {"maxLength", 6},
                     {"textPattern", "XX"},
                     {"values", json::array{"a", "b"}}};
  const json::object before = field;
  const FieldSettings s = fieldSettingsOf(FieldWrapper(field));
  EXPECT_EQ(s.label, "PIN");
  EXPECT_EQ(s.fieldType, "list");
  EXPECT_TRUE(s.hidden);
  // multiline and passwordProtected are absent from the object and read as false; the comparison
  // with the copy at the end shows that the defaults are not written back.
  EXPECT_FALSE(s.multiline);
  EXPECT_FALSE(s.passwordProtected);
  EXPECT_TRUE(s.onlyNumbers);
  EXPECT_EQ(s.maxLength, 6);
  EXPECT_EQ(s.textPattern, "XX");
  EXPECT_EQ(s.values, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(field, before) << "reading adds nothing";
}

TEST(FieldSettingsTest, MistypedKeysReadAsAbsentOrOff) {
  // A document from a peer or an old import may hold any kind under a key;
  // the dialog must still open on it.
  json::object field{{"id", 1},
                     {"label", 7},
                     {"type", "colour"},
                     {"hidden", "yes"},
                     {"multiline", 1},
                     {"passwordProtected", nullptr},
                     {"maxLength", "12"},
                     {"textPattern", json::array{"X"}},
                     {"values", json::array{"a", 3, nullptr, "b"}}};
  const json::object before = field;
  // Nothing is converted: the number 1 does not switch multiline on, the text "12" is not parsed
  // as a length, and an unknown type falls back to "text". In values only the string elements
  // survive, so ["a", 3, null, "b"] reads as a, b.
  const FieldSettings s = fieldSettingsOf(FieldWrapper(field));
  EXPECT_EQ(s.label, "");
  EXPECT_EQ(s.fieldType, "text");
  EXPECT_FALSE(s.hidden);
  EXPECT_FALSE(s.multiline);
  EXPECT_FALSE(s.passwordProtected);
  EXPECT_EQ(s.maxLength, std::nullopt);
  EXPECT_EQ(s.textPattern, std::nullopt);
  EXPECT_EQ(s.values, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(initialFieldSettingsMode(s), Mode::plain);
  EXPECT_EQ(field, before);

  json::object bare{{"id", 2}, {"values", "not a list"}};
  const FieldSettings empty = fieldSettingsOf(FieldWrapper(bare));
  // A values key of the wrong kind reads as a present but empty list, not as an absent one, while
  // the missing maxLength stays nullopt.
  EXPECT_EQ(empty.values, std::vector<std::string>{});
  EXPECT_EQ(empty.maxLength, std::nullopt);
}

}  // namespace
}  // namespace ostrel
