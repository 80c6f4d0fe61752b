#include "core/vault/field_settings.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace ostrel {
namespace {

namespace json = boost::json;
using Mode = FieldSettingsMode;

TEST(FieldSettingsTest, OpensOnTheFirstModeThatApplies) {
  struct Case {
    json::object settings;
    Mode mode;
  };
  const Case cases[] = {
      {{{"fieldType", "text"}}, Mode::plain},
      {{{"fieldType", "list"}, {"passwordProtected", true}}, Mode::list},
      {{{"fieldType", "totp"}, {"hidden", true}}, Mode::totp},
      {{{"fieldType", "text"}, {"passwordProtected", true}, {"multiline", true}}, Mode::passwordProtected},
      {{{"fieldType", "text"}, {"hidden", true}, {"multiline", true}}, Mode::multiline},
      {{{"fieldType", "text"}, {"hidden", true}}, Mode::hidden},
      {{{"hidden", "yes"}}, Mode::plain},  // a mistyped flag is off
  };
  for (const Case& c : cases) EXPECT_EQ(initialFieldSettingsMode(c.settings), c.mode) << json::serialize(c.settings);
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
    json::object s{
        {"hidden", true}, {"multiline", true}, {"passwordProtected", true}, {"onlyNumbers", true}, {"maxLength", 8}};
    applyFieldSettingsMode(s, c.mode);
    EXPECT_EQ(s.at("fieldType"), c.type);
    EXPECT_EQ(s.at("hidden"), c.hidden);
    EXPECT_EQ(s.at("multiline"), c.multiline);
    EXPECT_EQ(s.at("passwordProtected"), c.protectedFlag);
    EXPECT_EQ(s.at("onlyNumbers"), true);
    EXPECT_EQ(s.at("maxLength"), 8);
  }
}

TEST(FieldSettingsTest, FinalizingKeepsOnlyTheSelectedModesOptions) {
  struct Case {
    Mode mode;
    const char* pattern;
    const char* list;
    json::object expected;
  };
  const Case cases[] = {
      {Mode::plain, "XXXX-XX", "a", {{"textPattern", "XXXX-XX"}}},
      {Mode::hidden, "   ", "", {{"textPattern", "   "}}},  // untrimmed test: kept
      {Mode::plain, "", "a", {}},
      {Mode::list, "XX", "  one\n\n two \r\none\n", {{"values", json::array{"one", "two", "one"}}}},
      {Mode::multiline, "XX", "a", {}},
      {Mode::passwordProtected, "XX", "a", {}},
      {Mode::totp, "XX", "a", {}},
  };
  for (const Case& c : cases) {
    json::object s{{"textPattern", "old"}, {"values", json::array{"old"}}};
    finalizeFieldSettings(s, c.mode, c.pattern, c.list);
    EXPECT_EQ(s, c.expected) << static_cast<int>(c.mode) << " " << json::serialize(s);
  }
}

TEST(FieldSettingsTest, ApplyingSetsOrRemovesPatternAndValues) {
  json::object field{{"id", 1}, {"label", "PIN"}, {"textPattern", "X"}, {"values", json::array{"a"}}};
  applyTextFieldSettingsToWrapper(FieldWrapper(field), json::object{{"values", json::array{"x", "y"}}});
  EXPECT_FALSE(field.contains("textPattern"));
  EXPECT_EQ(field.at("values"), (json::array{"x", "y"}));
  applyTextFieldSettingsToWrapper(FieldWrapper(field), json::object{{"textPattern", "XX-XX"}});
  EXPECT_EQ(field.at("textPattern"), "XX-XX");
  EXPECT_FALSE(field.contains("values"));
}

}  // namespace
}  // namespace ostrel
