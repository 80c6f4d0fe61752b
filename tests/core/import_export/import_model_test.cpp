#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/import_export/import_model.h"
#include "core/settings/settings.h"
#include "core/vault/new_field_blocks.h"

namespace ostrel {
namespace {

namespace json = boost::json;

std::vector<std::string> labels(const ImportedBlock& block) {
  std::vector<std::string> out;
  for (const ImportedField& f : block.fields) out.push_back(f.label);
  return out;
}

const json::object* fieldLabelled(const json::object& block, std::string_view label) {
  for (const json::value& f : block.at("fields").as_array()) {
    if (f.as_object().at("label").as_string() == label) return &f.as_object();
  }
  return nullptr;
}

TEST(ImportModelTest, WebSiteBlockNumbersUrlsByPositionAndSkipsBlankParts) {
  const ImportedBlock block =
      webSiteBlock({.notes = "  ", .urls = {"", "a", " b "}, .login = " ", .password = "", .totp = "x!"});
  EXPECT_EQ(labels(block), (std::vector<std::string>{"URL 2", "URL 3", "Login"}));
  EXPECT_EQ(block.fields[1].value, "b");
  EXPECT_EQ(block.fields[2].value, " ");
}

TEST(ImportModelTest, WebSiteBlockOrdersItsFields) {
  const ImportedBlock block = webSiteBlock({.notes = "n",
                                            .urls = {"u"},
                                            .login = "l",
                                            .password = "p",
                                            .totp = "jbsw y3dp",
                                            .extra = {{.label = "X", .value = "1"}}});
  EXPECT_EQ(labels(block), (std::vector<std::string>{"URL", "Login", "Password", "TOTP", "Notes", "X"}));
  EXPECT_TRUE(block.fields[2].hidden);
  EXPECT_EQ(block.fields[3].kind, "totp");
  EXPECT_EQ(block.fields[3].value, "otpauth://totp/?secret=JBSWY3DP");
  EXPECT_TRUE(block.fields[4].multiline);
}

TEST(ImportModelTest, GenericBlockPutsNotesFirstAndNeverComesOutEmpty) {
  const ImportedBlock empty = genericBlock(std::nullopt);
  ASSERT_EQ(empty.fields.size(), 1u);
  EXPECT_EQ(empty.fields[0].label, "Notes");
  EXPECT_TRUE(empty.fields[0].multiline);
  const ImportedBlock both = genericBlock("n", std::nullopt, {{.label = "A", .value = "1"}});
  EXPECT_EQ(labels(both), (std::vector<std::string>{"Notes", "A"}));
}

TEST(ImportModelTest, LabelValueLinesKeepValueBlanksAndFirstPosition) {
  const LabelValueMap map = parseLabelValueLines("Password: a:b\r\n:skipped\nno colon\nUser:x\nPassword:later");
  ASSERT_EQ(map.entries().size(), 2u);
  EXPECT_EQ(map.entries()[0].first, "Password");
  EXPECT_EQ(map.entries()[0].second, "later");
  EXPECT_EQ(parseLabelValueLines("Password: a:b").entries()[0].second, " a:b");
  EXPECT_TRUE(parseLabelValueLines(" \n ").empty());
}

TEST(ImportModelTest, FolderPathsAndPickers) {
  EXPECT_EQ(splitFolderPath("Work\\Mail/ Old//"), (std::vector<std::string>{"Work", "Mail", "Old"}));
  EXPECT_TRUE(splitFolderPath("  ").empty());
  EXPECT_EQ(pickPassword({{"password", ""}, {"passphrase", "p"}}), "p");
  EXPECT_EQ(pickUsername({{"login", " "}}), " ");
  EXPECT_EQ(pickUsername({{"USERNAME", "x"}}), std::nullopt);
}

TEST(ImportModelTest, TotpValuesBecomeOtpauthUrisOrNothing) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"  ", std::nullopt},
      {" OTPAUTH://HOTP/x?secret=AB ", "OTPAUTH://HOTP/x?secret=AB"},
      {"jbsw y3dp ehpk 3pxp", "otpauth://totp/?secret=JBSWY3DPEHPK3PXP"},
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
  EXPECT_FALSE(fieldLabelled(block, "URL")->contains("multiline"));
}

TEST(ImportModelTest, FrenchTemplatesReceiveValuesThroughTheirEnglishNames) {
  Settings settings;
  settings.locale = "fr";
  json::object block = *createEmptyFieldBlockOfType("web_site", settings);
  const std::size_t templateFields = block.at("fields").as_array().size();
  applyFieldsToVaultBlock(block,
                          {{.label = "Login", .value = "moi"}, {.label = "Password", .value = "pw", .hidden = true}});
  EXPECT_EQ(block.at("fields").as_array().size(), templateFields);
  EXPECT_EQ(fieldLabelled(block, "Identifiant")->at("value").as_string(), "moi");
  EXPECT_EQ(fieldLabelled(block, "Mot de passe")->at("value").as_string(), "pw");
}

TEST(ImportModelTest, RepeatedLabelsMeetInOneFieldAndMatchingIsExact) {
  Settings settings;
  json::object block = *createEmptyFieldBlockOfType("web_site", settings);
  applyFieldsToVaultBlock(block, {{.label = "X", .value = "1"},
                                  {.label = "X", .value = "2"},
                                  {.label = "login", .value = "l"},
                                  {.label = "Password", .value = "", .hidden = true}});
  EXPECT_EQ(fieldLabelled(block, "X")->at("value").as_string(), "2");
  EXPECT_EQ(fieldLabelled(block, "Login")->at("value").as_string(), "");
  EXPECT_EQ(fieldLabelled(block, "login")->at("value").as_string(), "l");
  EXPECT_TRUE(fieldLabelled(block, "Password")->at("hidden").as_bool());
}

}  // namespace
}  // namespace ostrel
