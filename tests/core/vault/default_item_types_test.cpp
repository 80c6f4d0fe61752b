/*
 * Guards the built-in table of item types against accidental change. The table is a JSON object
 * from type id to a template with a localized name and a list of field templates; the tests read
 * it directly and compare order, counts, flags, options and labels with literal expectations. The
 * later tests cover the lookups on top of it: the legacy id mapping, the language code taken from
 * a locale, and the choice of a name with English as the fallback. An intended change to the table
 * therefore needs the matching expectation changed as well.
 */
#include "core/vault/default_item_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

namespace json = boost::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Returns a reference into the table, not a copy. An unknown type id makes at() throw, and so does
// the legacy id crypto_wallet, since no mapping is applied here.
const json::array& fieldsOf(std::string_view type) { return defaultItemTypes().at(type).at("fields").as_array(); }

// Throws when the language is missing or its entry is not a string, so an incomplete template
// fails the test that reads it.
std::string label(const json::value& field, std::string_view lang) {
  return std::string(field.at("name").at(lang).as_string());
}

// (type id, English label) of every field template that carries the given flag.
std::set<std::pair<std::string, std::string>> fieldsWithFlag(std::string_view flag) {
  // A set makes the result independent of table order, but two fields of one type with the same
  // English label would count as one entry.
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& [id, type] : defaultItemTypes()) {
    for (const json::value& f : type.at("fields").as_array()) {
      // A flag is either absent or true. A stored false is reported as a failure, because the mere
      // presence of the key is what puts the field in the result.
      if (const json::value* v = f.as_object().if_contains(flag)) {
        EXPECT_EQ(*v, json::value(true)) << id << " " << flag << " must be true when present";
        out.emplace(std::string(id), label(f, "en"));
      }
    }
  }
  return out;
}

TEST(DefaultItemTypesTest, HoldsTheTwentyTypesInDisplayOrder) {
  // Iterating a Boost.JSON object follows insertion order, so this compares the order in which the
  // types were added as well as their ids. An added or dropped type shows up here too.
  std::vector<std::string> ids;
  for (const auto& [id, type] : defaultItemTypes()) ids.emplace_back(id);
  EXPECT_THAT(
      ids, ElementsAre("generic", "web_site", "bank_account", "address", "bank_card", "clothes_sizes", "email_account",
                       "wifi", "sim_card", "server", "identity_document", "blockchain_account", "vehicle",
                       "software_license", "ssh_keys", "database", "vpn_account", "s3", "ftp_sftp", "dns_domain"));
}

TEST(DefaultItemTypesTest, FieldCountsPerTypeMatchTheTable) {
  // The counts include the closing Notes field. A generic item has a count of 1, so Notes is its
  // only field; a web_site has URL, Login, Password and Notes.
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"generic", 1},           {"web_site", 4},
      {"bank_account", 11},     {"address", 7},
      {"bank_card", 13},        {"clothes_sizes", 6},
      {"email_account", 11},    {"wifi", 6},
      {"sim_card", 11},         {"server", 6},
      {"identity_document", 7}, {"blockchain_account", 5},
      {"vehicle", 5},           {"software_license", 6},
      {"ssh_keys", 5},          {"database", 7},
      {"vpn_account", 7},       {"s3", 7},
      {"ftp_sftp", 7},          {"dns_domain", 6}};
  for (const auto& [id, count] : expected) EXPECT_EQ(fieldsOf(id).size(), count) << id;
}

TEST(DefaultItemTypesTest, EveryTypeEndsWithMultilineNotesInAllLanguages) {
  for (const auto& [id, type] : defaultItemTypes()) {
    // Takes the last field, whatever the length of the list, so a field appended after Notes
    // breaks this test.
    const json::object& last = type.at("fields").as_array().back().as_object();
    EXPECT_EQ(label(last, "en"), "Notes") << id;
    EXPECT_EQ(label(last, "fr"), "Remarques") << id;
    EXPECT_EQ(label(last, "ru"), "Заметки") << id;
    EXPECT_EQ(last.at("type"), "text") << id;
    EXPECT_EQ(last.at("multiline"), true) << id;
  }
}

TEST(DefaultItemTypesTest, TemplatesCarryOnlyTemplateKeys) {
  // Templates describe fields by "name", a map of languages. The "id" and "label" keys found on
  // the fields of real blocks must not appear in them.
  const std::set<std::string> allowed = {"type",      "name",        "default_title", "hidden",
                                         "multiline", "textPattern", "value",         "values"};
  for (const auto& [id, type] : defaultItemTypes()) {
    // Together with the lookups of "name" and "fields" below, a size of two means that a type has
    // exactly these members. ASSERT ends the whole test at the first type that differs.
    ASSERT_EQ(type.as_object().size(), 2u) << id;
    // Only the kind of value is checked, not its length, because the name of the generic type is
    // an empty string in every language.
    for (std::string_view lang : {"en", "fr", "ru"}) EXPECT_TRUE(type.at("name").at(lang).is_string()) << id;
    for (const json::value& f : type.at("fields").as_array()) {
      for (const auto& [key, value] : f.as_object()) EXPECT_TRUE(allowed.count(std::string(key))) << id << " " << key;
      const std::string kind(f.at("type").as_string());
      // The comparisons below work in both directions: a list without options fails, and so does a
      // text field that has them.
      EXPECT_TRUE(kind == "text" || kind == "list") << id;
      // Only list fields carry options and a chosen option.
      EXPECT_EQ(kind == "list", f.as_object().contains("values")) << id << " " << label(f, "en");
      EXPECT_EQ(kind == "list", f.as_object().contains("value")) << id << " " << label(f, "en");
      for (std::string_view lang : {"en", "fr", "ru"}) EXPECT_FALSE(label(f, lang).empty()) << id;
    }
  }
}

TEST(DefaultItemTypesTest, HiddenFieldsAreExactlyTheSecrets) {
  // Equality of the sets catches both a secret that lost its flag and an ordinary field that
  // gained one. The two bank card entries and the four SIM entries show that a type may hide
  // several fields.
  const std::set<std::pair<std::string, std::string>> expected = {
      {"web_site", "Password"},      {"bank_account", "Password"},
      {"bank_card", "PIN"},          {"bank_card", "Password"},
      {"email_account", "Password"}, {"wifi", "Password"},
      {"sim_card", "PIN"},           {"sim_card", "PUK"},
      {"sim_card", "PIN2"},          {"sim_card", "PUK2"},
      {"server", "Password"},        {"blockchain_account", "Seed or private key"},
      {"ssh_keys", "Private key"},   {"ssh_keys", "Key passphrase"},
      {"database", "Password"},      {"vpn_account", "Password"},
      {"s3", "Secret access key"},   {"ftp_sftp", "Password"}};
  EXPECT_EQ(fieldsWithFlag("hidden"), expected);
}

TEST(DefaultItemTypesTest, DefaultTitleFieldsIncludeBothBankAccountFields) {
  // Eighteen of the twenty types appear; generic and address have no title field. bank_account is
  // the only type listed twice, so code that reads this flag cannot assume a single field per
  // type.
  const std::set<std::pair<std::string, std::string>> expected = {{"web_site", "URL"},
                                                                  {"bank_account", "Bank Name"},
                                                                  {"bank_account", "Account type"},
                                                                  {"bank_card", "Bank Card"},
                                                                  {"clothes_sizes", "Name"},
                                                                  {"email_account", "Email"},
                                                                  {"wifi", "SSID"},
                                                                  {"sim_card", "Label"},
                                                                  {"server", "Host"},
                                                                  {"identity_document", "Document type"},
                                                                  {"blockchain_account", "Network"},
                                                                  {"vehicle", "Make / model"},
                                                                  {"software_license", "Product name"},
                                                                  {"ssh_keys", "Label"},
                                                                  {"database", "Host"},
                                                                  {"vpn_account", "Provider"},
                                                                  {"s3", "Endpoint URL"},
                                                                  {"ftp_sftp", "Host"},
                                                                  {"dns_domain", "Domain name"}};
  EXPECT_EQ(fieldsWithFlag("default_title"), expected);
}

TEST(DefaultItemTypesTest, MultilineFieldsBesidesNotes) {
  auto all = fieldsWithFlag("multiline");
  std::set<std::pair<std::string, std::string>> others;
  // Notes is multiline in every type, as checked above, so it is filtered out here to leave only
  // the exceptions.
  for (const auto& p : all)
    if (p.second != "Notes") others.insert(p);
  const std::set<std::pair<std::string, std::string>> expected = {{"blockchain_account", "Public address"},
                                                                  {"software_license", "License key"},
                                                                  {"vpn_account", "Server list"},
                                                                  {"vpn_account", "Config file note"}};
  EXPECT_EQ(others, expected);
}

TEST(DefaultItemTypesTest, ExpiryPatternOnlyOnBankCard) {
  // Counts over the whole table first, so that the single pattern found has to be the one on the
  // bank card.
  int patterns = 0;
  for (const auto& [id, type] : defaultItemTypes())
    for (const json::value& f : type.at("fields").as_array())
      if (f.as_object().contains("textPattern")) ++patterns;
  EXPECT_EQ(patterns, 1);
  // Positions count from zero: the expiry date is the fifth field of the card and the security
  // code, at index 7, the eighth.
  const json::value& expiry = fieldsOf("bank_card").at(4);
  EXPECT_EQ(label(expiry, "en"), "Expiration Date");
  EXPECT_EQ(expiry.at("textPattern"), "XX/XX");
  EXPECT_FALSE(fieldsOf("bank_card").at(7).as_object().contains("hidden")) << "the security code is not hidden";
}

TEST(DefaultItemTypesTest, ListFieldsHaveTheirOptionsAndInitialChoice) {
  const json::array& wifi = fieldsOf("wifi");
  // The raw string needs the j delimiter because the text itself contains a closing parenthesis
  // followed by a quote, after "(personal)", which would end a plain R"(...)" too early. Arrays
  // compare in order, so the order of the options is fixed as well.
  EXPECT_EQ(wifi.at(2).at("values"),
            json::parse(R"j(["WPA / WPA2 / WPA3 (personal)","WEP","None (open network)","Enterprise (802.1X)"])j"));
  // The initial choice repeats the text of an option, here the first one, rather than its index.
  // Renaming an option therefore means changing both places.
  EXPECT_EQ(wifi.at(2).at("value"), "WPA / WPA2 / WPA3 (personal)");
  EXPECT_EQ(wifi.at(3).at("values"), json::parse(R"(["No","Yes"])"));
  EXPECT_EQ(wifi.at(3).at("value"), "No");
  // The network is a list and the title field at once, so a new item of this type already has
  // "Bitcoin" as the value of its title field.
  const json::value& network = fieldsOf("blockchain_account").at(0);
  EXPECT_EQ(network.at("type"), "list");
  EXPECT_EQ(network.at("default_title"), true);
  EXPECT_EQ(network.at("values"), json::parse(R"(["Bitcoin","Ethereum","Litecoin","Other"])"));
  EXPECT_EQ(network.at("value"), "Bitcoin");
}

// One sample: a field, given by type id and zero-based position, with its label in the three
// languages.
struct LabelCase {
  const char* type;
  std::size_t index;
  const char* en;
  const char* fr;
  const char* ru;
};

class TemplateLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(TemplateLabelTest, MatchesTheTableInEveryLanguage) {
  const LabelCase& c = GetParam();
  // Both lookups throw when out of range, so a sample that points past the end of a shortened type
  // fails instead of reading stray memory.
  const json::value& f = fieldsOf(c.type).at(c.index);
  EXPECT_EQ(label(f, "en"), c.en);
  EXPECT_EQ(label(f, "fr"), c.fr);
  EXPECT_EQ(label(f, "ru"), c.ru);
}

// The samples include labels that are equal in English but not in translation: PIN is "NIP" in
// French on a bank card and "PIN" on a SIM card, and Label is "Метка" in Russian for a SIM card
// but "Название" for SSH keys. A translation shared by English text would break these. Apostrophes
// differ as well: most French samples use U+2019, while "Clé d'accès" has the plain ASCII one.
INSTANTIATE_TEST_SUITE_P(
    Samples, TemplateLabelTest,
    ::testing::Values(
        LabelCase{"web_site", 1, "Login", "Identifiant", "Логин"},
        LabelCase{"bank_account", 4, "ABA/Routing #", "ABA/Routing #", "ABA/маршрут #"},
        LabelCase{"bank_account", 7, "User Name", "Nom d\u2019utilisateur", "Имя пользователя"},
        LabelCase{"address", 1, "Apartment, suite, etc.", "Appartement, bureau, etc.", "Квартира, офис и т.д."},
        LabelCase{"bank_card", 1, "Provider", "Émetteur", "Платёжная система"},
        LabelCase{"bank_card", 4, "Expiration Date", "Date d\u2019expiration", "Срок действия"},
        LabelCase{"bank_card", 5, "PIN", "NIP", "PIN-код"}, LabelCase{"sim_card", 6, "PIN", "PIN", "PIN-код"},
        LabelCase{"sim_card", 0, "Label", "Libellé", "Метка"}, LabelCase{"ssh_keys", 0, "Label", "Libellé", "Название"},
        LabelCase{"identity_document", 3, "Issuing country", "Pays d\u2019émission", "Страна выдачи"},
        LabelCase{"identity_document", 4, "Issue date", "Date d\u2019émission", "Дата выдачи"},
        LabelCase{"database", 5, "Engine type", "Moteur (ex. PostgreSQL)", "СУБД (напр. PostgreSQL)"},
        LabelCase{"s3", 4, "Access key ID", "Clé d'accès", "Идентификатор ключа доступа"},
        LabelCase{"dns_domain", 3, "Nameservers", "Serveurs DNS", "NS-серверы"}));

TEST(DefaultItemTypesTest, TypeNamesKeepTheirExactCharacters) {
  // U+2011 is the non-breaking hyphen, which looks like an ordinary one in most fonts. It is
  // written as an escape so that the difference stays visible, and the next check makes sure that
  // the ASCII form does not pass.
  EXPECT_EQ(itemTypeName("wifi", "en"), "Wi\u2011Fi network");
  EXPECT_NE(itemTypeName("wifi", "en"), "Wi-Fi network");
  EXPECT_EQ(itemTypeName("wifi", "fr"), "Réseau Wi\u2011Fi");
  EXPECT_EQ(itemTypeName("wifi", "ru"), "Сеть Wi\u2011Fi");
  EXPECT_EQ(itemTypeName("identity_document", "fr"), "Pièce d\u2019identité");
  EXPECT_EQ(itemTypeName("bank_account", "ru"), "Банковский счёт");
  EXPECT_EQ(itemTypeName("database", "ru"), "Учётные данные БД");
  EXPECT_EQ(itemTypeName("server", "fr"), "Connexion SSH / serveur");
}

TEST(DefaultItemTypesTest, LegacyCryptoIdMapsToBlockchainAccountOnly) {
  EXPECT_EQ(blockTypeTemplateKey("crypto_wallet"), "blockchain_account");
  // Everything except the exact legacy id comes back unchanged, including unknown ids, the empty
  // string and the same id in capitals.
  for (std::string_view same : {"blockchain_account", "wifi", "", "passport", "CRYPTO_WALLET"})
    EXPECT_EQ(blockTypeTemplateKey(same), same);
  // ASSERT comes first because two null pointers would also compare equal. The pointer comparison
  // then shows that both ids lead to the same template object, not to equal copies.
  ASSERT_NE(findItemTypeTemplate("crypto_wallet"), nullptr);
  EXPECT_EQ(findItemTypeTemplate("crypto_wallet"), findItemTypeTemplate("blockchain_account"));
  EXPECT_EQ(itemTypeName("crypto_wallet", "en"), "Cryptocurrency");
}

// An unknown id is an ordinary result, not an error: a null pointer from the lookup and an empty
// string from the name, with nothing thrown.
TEST(DefaultItemTypesTest, UnknownTypeHasNoTemplateAndAnEmptyName) {
  EXPECT_EQ(findItemTypeTemplate("passport"), nullptr);
  EXPECT_EQ(findItemTypeTemplate(""), nullptr);
  EXPECT_EQ(itemTypeName("passport", "en"), "");
}

TEST(DefaultItemTypesTest, GenericNameIsEmptyInEveryLanguage) {
  // "de" is not in the table, so it takes the English fallback, which is empty too. Callers get no
  // text to show for a generic item.
  for (std::string_view lang : {"en", "fr", "ru", "de"}) EXPECT_EQ(itemTypeName("generic", lang), "") << lang;
}

TEST(DefaultItemTypesTest, LanguageCodeOfTheLocaleSetting) {
  // The code is the part before "_" or "-", in lower case: "fr_CA" gives "fr" and "RU" gives "ru".
  // Only an empty setting and "default" turn into English here; languages without translations,
  // such as "de" and "pt", are kept and fall back later, when a name is resolved.
  const std::vector<std::pair<std::string, std::string>> cases = {{"", "en"},      {"default", "en"}, {"fr", "fr"},
                                                                  {"fr_CA", "fr"}, {"fr-CA", "fr"},   {"RU", "ru"},
                                                                  {"de", "de"},    {"pt_BR", "pt"},   {"en-US", "en"}};
  for (const auto& [locale, code] : cases) EXPECT_EQ(templateLanguageCode(locale), code) << locale;
}

TEST(DefaultItemTypesTest, NamesResolveInTheLanguageElseEnglish) {
  EXPECT_EQ(itemTypeName("web_site", templateLanguageCode("ru")), "Веб-сайт");
  EXPECT_EQ(itemTypeName("web_site", templateLanguageCode("fr_CA")), "Site web");
  // No German name exists, so the English one is used.
  EXPECT_EQ(itemTypeName("web_site", templateLanguageCode("de")), "Web Site");
  EXPECT_EQ(itemTypeName("web_site", templateLanguageCode("default")), "Web Site");

  // An empty entry counts as missing, just like a language that is not there at all.
  const json::value partial = json::parse(R"({"en":"Name","fr":""})");
  EXPECT_EQ(resolveLocalizedName(partial, "fr"), "Name") << "an empty entry falls back to English";
  EXPECT_EQ(resolveLocalizedName(partial, "ru"), "Name");
  // English is the only fallback. Without an English entry the result is empty, even though a
  // French name is available.
  EXPECT_EQ(resolveLocalizedName(json::parse(R"({"fr":"Nom"})"), "de"), "");
  // The English entry is a number, so it cannot serve as the fallback; it is neither converted to
  // text nor a reason to throw.
  EXPECT_EQ(resolveLocalizedName(json::parse(R"({"en":5,"fr":"Nom"})"), "ru"), "");
  // A name that is a bare string instead of a language map gives an empty result, not the string
  // itself.
  EXPECT_EQ(resolveLocalizedName(json::value("text"), "en"), "");
}

}  // namespace
}  // namespace ostrel
