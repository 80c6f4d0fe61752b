/*
 * Exercises the functions that turn an item type id into a JSON field block, change such a block,
 * and list or name the item types. The early tests build blocks with and without prefill and check
 * logins, password length, ids, labels and unknown types. The fixture tests then edit an empty
 * block through setBlockFieldValue and appendCustomField. The last group checks the type list, its
 * sort order and the label shown for a template. Each test passes in its own Settings value, so
 * language and prefill are chosen per call.
 */
#include "core/vault/new_field_blocks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <string>

#include "core/vault/default_item_types.h"

namespace ostrel {
namespace {

namespace json = boost::json;

// Searches by the English entry of the name map, not by label, so the lookup also works on blocks
// labelled in another language. Both the missing-field case and a field without a name map reached
// before the match end in an exception, which fails the test. The result points into the block, so
// the block must outlive it.
const json::object& fieldByEnglishName(const json::object& block, std::string_view en) {
  for (const json::value& f : block.at("fields").as_array())
    if (f.at("name").at("en") == json::value(en)) return f.as_object();
  throw std::runtime_error("no field " + std::string(en));
}

// Baseline for the prefill tests: a settings login that differs from the vault login, so an
// assertion can tell which was used, and a password length of 20 that the size checks below
// repeat.
Settings prefillSettings() {
  return Settings{.defaultLogin = "settings-login", .prefillLoginAndPassword = true, .passwordLength = 20};
}

// Accepts a signed JSON integer from 0 to 4294967295, the range of an unsigned 32-bit number. A
// string or a floating-point number fails on the kind check before get_int64 is reached.
bool isId(const json::value& v) { return v.is_int64() && v.get_int64() >= 0 && v.get_int64() <= 4294967295LL; }

TEST(NewFieldBlocksTest, PrefillUsesTheVaultLoginFirstAndGeneratesThePassword) {
  const auto block = createFieldBlockOfType("web_site", "vault-login", prefillSettings());
  ASSERT_TRUE(block);
  EXPECT_EQ(fieldByEnglishName(*block, "Login").at("value"), "vault-login");
  const json::value& password = fieldByEnglishName(*block, "Password").at("value");
  ASSERT_TRUE(password.is_string());
  EXPECT_EQ(password.get_string().size(), 20u);
  // Prefill fills just the login and password here; the other fields have no "value" key at all,
  // which is different from holding an empty string.
  EXPECT_FALSE(fieldByEnglishName(*block, "URL").contains("value"));
  EXPECT_FALSE(fieldByEnglishName(*block, "Notes").contains("value"));
}

TEST(NewFieldBlocksTest, EmptyVaultLoginFallsBackToTheSettingsLogin) {
  // An absent vault login and an empty one must behave alike. The type also matters: in a bank
  // account the login goes into "User Name" rather than "Login".
  for (std::optional<std::string_view> vaultLogin : {std::optional<std::string_view>{}, {""}}) {
    const auto block = createFieldBlockOfType("bank_account", vaultLogin, prefillSettings());
    ASSERT_TRUE(block);
    EXPECT_EQ(fieldByEnglishName(*block, "User Name").at("value"), "settings-login");
  }
}

TEST(NewFieldBlocksTest, WithoutAnyLoginOnlyThePasswordIsPrefilled) {
  // With the vault login empty, a settings login that is absent or empty leaves nothing to fall
  // back to. The login field then gets no "value" key, while the password is still generated.
  for (std::optional<std::string> settingsLogin : {std::optional<std::string>{}, {""}}) {
    Settings settings = prefillSettings();
    settings.defaultLogin = settingsLogin;
    const auto block = createFieldBlockOfType("web_site", "", settings);
    ASSERT_TRUE(block);
    EXPECT_FALSE(fieldByEnglishName(*block, "Login").contains("value"));
    EXPECT_EQ(fieldByEnglishName(*block, "Password").at("value").as_string().size(), 20u);
  }
}

TEST(NewFieldBlocksTest, PrefillOffLeavesTheTemplateValues) {
  Settings settings = prefillSettings();
  settings.prefillLoginAndPassword = false;
  const auto block = createFieldBlockOfType("web_site", "vault-login", settings);
  ASSERT_TRUE(block);
  EXPECT_FALSE(fieldByEnglishName(*block, "Login").contains("value"));
  EXPECT_FALSE(fieldByEnglishName(*block, "Password").contains("value"));
}

TEST(NewFieldBlocksTest, BlockCarriesIdsLabelsAndTheTemplateKeys) {
  const auto block = createFieldBlockOfType("wifi", std::nullopt, Settings{.prefillLoginAndPassword = false});
  ASSERT_TRUE(block);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *block) keys.emplace_back(k);
  // ElementsAre compares order as well as content, so this also fixes the order in which the keys
  // are written.
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "type", "label", "fields"));
  EXPECT_TRUE(isId(block->at("id")));
  EXPECT_EQ(block->at("type"), "wifi");
  // The label contains U+2011, a non-breaking hyphen; an ordinary "-" would not compare equal.
  EXPECT_EQ(block->at("label"), "Wi\u2011Fi network");
  const json::array& fields = block->at("fields").as_array();
  ASSERT_EQ(fields.size(), 6u);
  for (const json::value& f : fields) {
    EXPECT_TRUE(isId(f.at("id")));
    EXPECT_EQ(f.at("label"), f.at("name").at("en")) << "the name map stays on the field";
  }
  const json::object& security = fields.at(2).as_object();
  EXPECT_EQ(security.at("type"), "list");
  // This value comes from the template: with prefill off, a list field still starts with a chosen
  // option.
  EXPECT_EQ(security.at("value"), "WPA / WPA2 / WPA3 (personal)");
  EXPECT_EQ(security.at("values").as_array().size(), 4u);
  EXPECT_EQ(fields.at(1).at("hidden"), true);
}

// The old id is accepted as input, but the block stores the current one, and both creation
// functions have to agree on that.
TEST(NewFieldBlocksTest, LegacyCryptoIdMakesABlockchainAccountBlock) {
  const auto block = createFieldBlockOfType("crypto_wallet", std::nullopt, Settings{});
  ASSERT_TRUE(block);
  EXPECT_EQ(block->at("type"), "blockchain_account");
  EXPECT_EQ(createEmptyFieldBlockOfType("crypto_wallet", Settings{})->at("type"), "blockchain_account");
}

TEST(NewFieldBlocksTest, LabelsFollowTheLanguageSetting) {
  struct Case {
    const char* locale;
    const char* blockLabel;
    const char* loginLabel;
  };
  // "fr_CA" gives the same labels as "fr", so the region part does not prevent a match. "default"
  // gives English, and so does "de", a locale for which these labels have no translation of their
  // own.
  for (const Case& c :
       {Case{"fr_CA", "Site web", "Identifiant"}, Case{"fr", "Site web", "Identifiant"},
        Case{"default", "Web Site", "Login"}, Case{"ru", "Веб-сайт", "Логин"}, Case{"de", "Web Site", "Login"}}) {
    const auto block = createFieldBlockOfType("web_site", std::nullopt, Settings{.locale = c.locale});
    ASSERT_TRUE(block);
    EXPECT_EQ(block->at("label"), c.blockLabel) << c.locale;
    EXPECT_EQ(fieldByEnglishName(*block, "Login").at("label"), c.loginLabel) << c.locale;
  }
}

// An id outside the table, the empty string included, yields an empty optional rather than an
// exception, so callers must test the result before using it.
TEST(NewFieldBlocksTest, UnknownTypeMakesNoBlock) {
  EXPECT_FALSE(createFieldBlockOfType("passport", "login", prefillSettings()));
  EXPECT_FALSE(createEmptyFieldBlockOfType("passport", Settings{}));
  EXPECT_FALSE(createFieldBlockOfType("", std::nullopt, Settings{}));
}

TEST(NewFieldBlocksTest, GenericBlockHasAnEmptyLabelAndOnlyNotes) {
  const auto block = createFieldBlockOfType("generic", std::nullopt, Settings{.locale = "fr"});
  ASSERT_TRUE(block);
  EXPECT_EQ(block->at("label"), "");
  ASSERT_EQ(block->at("fields").as_array().size(), 1u);
  EXPECT_EQ(block->at("fields").as_array()[0].at("label"), "Remarques");
}

TEST(NewFieldBlocksTest, BlocksShareNothingWithEachOtherOrTheTable) {
  // Copied before any block is made, so the final comparison would reveal a change to the shared
  // table caused by creating or editing a block.
  const json::object tableBefore = defaultItemTypes().at("wifi").as_object();
  auto a = createFieldBlockOfType("wifi", std::nullopt, Settings{});
  auto b = createFieldBlockOfType("wifi", std::nullopt, Settings{});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->at("id"), b->at("id"));
  EXPECT_NE(a->at("fields").as_array()[0].at("id"), b->at("fields").as_array()[0].at("id"));
  const json::object bBefore = *b;
  json::object& security = a->at("fields").as_array()[2].as_object();
  // The edits go into a nested array and a nested map, because sharing at that depth would not
  // show up if just top-level keys were changed.
  security["values"].as_array().emplace_back("changed");
  security["name"].as_object()["en"] = "changed";
  EXPECT_EQ(*b, bBefore);
  EXPECT_EQ(defaultItemTypes().at("wifi").as_object(), tableBefore);
}

TEST(NewFieldBlocksTest, EmptyBlockHasEmptyValuesNoOptionsAndNoPrefill) {
  const auto block = createEmptyFieldBlockOfType("wifi", prefillSettings());
  ASSERT_TRUE(block);
  EXPECT_EQ(block->at("label"), "Wi\u2011Fi network");
  for (const json::value& f : block->at("fields").as_array()) {
    // Every field has a "value" key holding "", even the security field whose template carries a
    // preselected option and the password field that prefill would otherwise fill. The list
    // options are dropped too, though the type checked below stays "list".
    EXPECT_EQ(f.at("value"), "") << f.at("label");
    EXPECT_FALSE(f.as_object().contains("values")) << f.at("label");
    EXPECT_TRUE(isId(f.at("id")));
  }
  EXPECT_EQ(block->at("fields").as_array()[2].at("type"), "list");
}

class SetBlockFieldValueTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so edits to this block do not carry
  // over. The dereference relies on "bank_card" being a known type.
  json::object block = *createEmptyFieldBlockOfType("bank_card", Settings{});
  std::size_t count() const { return block.at("fields").as_array().size(); }
};

TEST_F(SetBlockFieldValueTest, SetsTheFirstFieldWithThatLabel) {
  const std::size_t before = count();
  setBlockFieldValue(block, "Card Number", "4111 1111 1111 1111");
  EXPECT_EQ(count(), before);
  EXPECT_EQ(fieldByEnglishName(block, "Card Number").at("value"), "4111 1111 1111 1111");
  EXPECT_FALSE(fieldByEnglishName(block, "Card Number").contains("hidden"));
}

TEST_F(SetBlockFieldValueTest, HiddenOnlyTurnsTheFlagOnAndTotpChangesTheKind) {
  setBlockFieldValue(block, "PIN", "1234", /*hidden=*/false);
  // Passing false means "leave as is", not "make visible": PIN is hidden by its template and stays
  // so.
  EXPECT_EQ(fieldByEnglishName(block, "PIN").at("hidden"), true) << "false leaves the template's flag";
  setBlockFieldValue(block, "Card Type", "Visa", /*hidden=*/true);
  EXPECT_EQ(fieldByEnglishName(block, "Card Type").at("hidden"), true);
  // A kind given for an existing field replaces the type it had, so URL turns from its template
  // type into "totp".
  setBlockFieldValue(block, "URL", "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV", false, "totp");
  EXPECT_EQ(fieldByEnglishName(block, "URL").at("type"), "totp");
  setBlockFieldValue(block, "Provider", "Visa", false, "text");
  EXPECT_EQ(fieldByEnglishName(block, "Provider").at("type"), "text");
}

TEST_F(SetBlockFieldValueTest, AppendsAFieldWhenNoneHasTheLabel) {
  json::object site = *createEmptyFieldBlockOfType("web_site", Settings{});
  setBlockFieldValue(site, "PIN", "9999");
  // A web site block has no PIN field, so the new one lands at the end. This reference is read
  // before the next append, since growing the array may move its elements.
  const json::object& added = site.at("fields").as_array().back().as_object();
  EXPECT_EQ(added.at("label"), "PIN");
  EXPECT_EQ(added.at("type"), "text");
  EXPECT_EQ(added.at("value"), "9999");
  EXPECT_FALSE(added.contains("hidden"));
  EXPECT_TRUE(isId(added.at("id")));

  setBlockFieldValue(site, "2FA", "JBFHX9CSUMMI2IFV", true, "totp");
  const json::object& totp = site.at("fields").as_array().back().as_object();
  EXPECT_EQ(totp.at("type"), "totp");
  EXPECT_EQ(totp.at("hidden"), true);
}

// Nothing is appended when the value is empty and the label is empty or just spaces. Either part
// alone can be enough: the last call has a label and no value, and adds one field.
TEST_F(SetBlockFieldValueTest, EmptyValueWithBlankLabelChangesNothing) {
  const json::object before = block;
  setBlockFieldValue(block, "   ", "");
  appendCustomField(block, true, std::nullopt, "", "");
  EXPECT_EQ(block, before);
  appendCustomField(block, false, std::nullopt, "Label only", "");
  EXPECT_EQ(count(), before.at("fields").as_array().size() + 1) << "a label alone is enough";
}

TEST_F(SetBlockFieldValueTest, BlockWithoutFieldsGetsAList) {
  // There is no "fields" key here, so the call has to create the array before appending to it.
  json::object bare = {{"id", 1}, {"type", "generic"}};
  setBlockFieldValue(bare, "Note", "text");
  ASSERT_EQ(bare.at("fields").as_array().size(), 1u);
  EXPECT_EQ(bare.at("fields").as_array()[0].at("label"), "Note");
}

TEST_F(SetBlockFieldValueTest, MatchesTheTextFormOfALabel) {
  // The first label is the number 42, which must match the text "42"; the second field has no
  // label and is found by "". In the second call the first field is passed over because "42" is
  // not empty.
  json::object odd = {
      {"fields", json::array{json::object{{"id", 1}, {"label", 42}}, json::object{{"id", 2}, {"value", "x"}}}}};
  setBlockFieldValue(odd, "42", "answer");
  EXPECT_EQ(odd.at("fields").as_array()[0].at("value"), "answer");
  setBlockFieldValue(odd, "", "for the unlabelled");
  EXPECT_EQ(odd.at("fields").as_array()[1].at("value"), "for the unlabelled") << "a missing label reads as \"\"";
}

TEST(ListItemTypesTest, OmitsGenericAndSortsByName) {
  for (const char* locale : {"en", "fr", "ru"}) {
    const std::vector<ShortItemType> types = listItemTypes(Settings{.locale = locale});
    ASSERT_EQ(types.size(), 19u) << locale;
    EXPECT_TRUE(std::none_of(types.begin(), types.end(), [](const auto& t) { return t.type == "generic"; }));
    EXPECT_TRUE(std::is_sorted(types.begin(), types.end(), [](const auto& a, const auto& b) {
      return a.label < b.label;
    })) << locale;
  }
  const std::vector<ShortItemType> en = listItemTypes(Settings{.locale = "en"});
  EXPECT_EQ(en.front(), (ShortItemType{"address", "Address"}));
  // Code-unit order: upper-case letters sort before lower-case ones.
  const auto pos = [&](std::string_view id) {
    // Position of a type id in the English list, for comparing order; an id that is not there
    // would give en.size().
    return std::find_if(en.begin(), en.end(), [&](const auto& t) { return t.type == id; }) - en.begin();
  };
  // "SSH keys" before "Software license": 'S' (0x53) < 'o' (0x6f); a collation would swap them.
  EXPECT_LT(pos("server"), pos("ssh_keys"));
  EXPECT_LT(pos("ssh_keys"), pos("software_license"));
}

TEST(ListItemTypesTest, FrenchNamesAreUsedAndSortedWithoutCollation) {
  const std::vector<ShortItemType> fr = listItemTypes(Settings{.locale = "fr"});
  const auto it = std::find_if(fr.begin(), fr.end(), [](const auto& t) { return t.type == "identity_document"; });
  ASSERT_NE(it, fr.end());
  // The apostrophe is U+2019, so a plain ' in the expected text would not match.
  EXPECT_EQ(it->label, "Pièce d\u2019identité");
  // "Véhicule" (V + é) sorts after every name starting with an ASCII letter.
  EXPECT_EQ(fr.back().type, "vehicle");
}

// Just the generic type shows the label passed in. Other known types ignore it and use their name
// in the settings language, an old id resolves to its current type first, and an unknown id gives
// an empty string.
TEST(FieldBlockTemplateLabelTest, GenericShowsTheBlocksOwnLabel) {
  const Settings fr{.locale = "fr"};
  EXPECT_EQ(fieldBlockTemplateLabel("generic", "My own", fr), "My own");
  EXPECT_EQ(fieldBlockTemplateLabel("web_site", "My own", fr), "Site web");
  EXPECT_EQ(fieldBlockTemplateLabel("crypto_wallet", "x", Settings{}), "Cryptocurrency");
  EXPECT_EQ(fieldBlockTemplateLabel("passport", "x", Settings{}), "");
}

}  // namespace
}  // namespace ostrel
