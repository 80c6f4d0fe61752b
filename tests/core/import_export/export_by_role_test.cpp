// Foreign exports of a vault's own blocks: a value is found by the template
// field it was made from, whatever the language of the vault's labels, and a
// field a format has no column for still reaches the file.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <boost/json.hpp>

#include "core/import_export/foreign_formats.h"
#include "core/import_export/vault_export.h"
#include "core/utils/text.h"
#include "core/vault/new_field_blocks.h"
#include "tests/core/import_export/import_fixtures.h"

namespace ostrel {
namespace {

namespace json = boost::json;
using testing::bytesOf;
using testing::fieldOf;
using testing::importBytes;

// A block as the item screen makes it in `locale`, its template fields filled
// by their English names, and a field the user added.
json::object filledBlock(std::string_view type, std::string_view locale,
                         const std::vector<std::pair<std::string, std::string>>& byEnglishName,
                         std::optional<std::pair<std::string, std::string>> userField = std::nullopt) {
  Settings settings;
  settings.locale = std::string(locale);
  json::object block = *createEmptyFieldBlockOfType(type, settings);
  for (json::value& f : block.at("fields").as_array()) {
    json::object& field = f.as_object();
    const std::string_view english = field.at("name").at("en").as_string();
    for (const auto& [name, value] : byEnglishName) {
      if (name == english) field["value"] = value;
    }
  }
  if (userField) appendCustomField(block, false, std::nullopt, userField->first, userField->second);
  return block;
}

json::object vaultIn(std::string_view locale) {
  json::array items;
  auto add = [&](std::string title, std::vector<json::object> blocks) {
    json::array list;
    for (json::object& b : blocks) list.emplace_back(std::move(b));
    items.emplace_back(json::object{{"id", items.size() + 1}, {"title", title}, {"fields_blocks", std::move(list)}});
  };
  json::object site = filledBlock(
      "web_site", locale,
      {{"URL", "https://mail.example"}, {"Login", "ada"}, {"Password", "s3cret-pw"}, {"Notes", "mail notes"}},
      std::pair{"Recovery", "rc-77"});
  appendCustomField(site, false, kTotpFieldKind, "TOTP", "otpauth://totp/?secret=JBSWY3DPEHPK3PXP");
  add("Mail", {std::move(site)});
  add("Card", {filledBlock("bank_card", locale,
                           {{"Card Number", "4111222233334444"},
                            {"Expiration Date", "12/27"},
                            {"Name on Card", "Ada L"},
                            {"Security code (CVC/CVV)", "987"},
                            {"PIN", "4321"},
                            {"Notes", "card notes"}})});
  add("Home", {filledBlock("address", locale, {{"Address", "1 Main St"}, {"City", "Paris"}, {"Notes", "home"}})});
  add("Key", {filledBlock("ssh_keys", locale,
                          {{"Private key", "-----BEGIN KEY-----\nAAA\n-----END KEY-----"},
                           {"Public key", "ssh-ed25519 AAA"},
                           {"Key passphrase", "kp-55"}})});
  add("Door", {filledBlock("generic", locale, {{"Notes", "door notes"}}, std::pair{"Code", "c-1234"})});
  return json::object{{"items", std::move(items)}};
}

std::string exportOf(const json::object& vault, VaultExportFormat format) {
  const std::vector<ImportedItem> items = collectVaultItems(vault);
  if (format == VaultExportFormat::bitwardenJson) return exportBitwardenJson(items, 1);
  return exportVaultItems(items, format);
}

std::string exportIn(std::string_view locale, VaultExportFormat format) { return exportOf(vaultIn(locale), format); }

TEST(ExportByRoleTest, AVaultInAnyLanguageExportsTheSameRows) {
  for (VaultExportFormat format : {VaultExportFormat::lastPassCsv, VaultExportFormat::bitwardenJson,
                                   VaultExportFormat::onePasswordCsv, VaultExportFormat::zohoVaultCsv}) {
    const std::string english = exportIn("en", format);
    const std::string label(vaultExportFormatLabel(format));
    EXPECT_EQ(exportIn("fr", format), english) << label;
    EXPECT_EQ(exportIn("ru", format), english) << label;
    for (std::string_view secret : {"ada", "s3cret-pw", "mail notes", "rc-77", "JBSWY3DPEHPK3PXP"}) {
      EXPECT_NE(english.find(secret), std::string::npos) << label << " lost " << secret;
    }
    if (format == VaultExportFormat::onePasswordCsv) continue;  // logins only
    for (std::string_view secret : {"4111222233334444", "987", "4321", "card notes", "1 Main St", "Paris", "AAA",
                                    "kp-55", "door notes", "c-1234"}) {
      EXPECT_NE(english.find(secret), std::string::npos) << label << " lost " << secret;
    }
  }
}

// The vault's blocks with every field's stored template name taken away, as
// when a file written under other templates was imported: only labels left.
json::object withoutRoles(json::object vault) {
  for (json::value& item : vault.at("items").as_array()) {
    for (json::value& block : item.at("fields_blocks").as_array()) {
      for (json::value& field : block.at("fields").as_array()) field.as_object().erase("name");
    }
  }
  return vault;
}

TEST(ExportByRoleTest, AFieldNamedLikeATemplateFieldInAnyLanguageExportsAsThatField) {
  // The own formats write labels as the vault holds them: nothing to map.
  for (VaultExportFormat format : {VaultExportFormat::lastPassCsv, VaultExportFormat::bitwardenJson,
                                   VaultExportFormat::onePasswordCsv, VaultExportFormat::zohoVaultCsv}) {
    const std::string english = exportIn("en", format);
    for (std::string_view locale : {"en", "fr", "ru"}) {
      EXPECT_EQ(exportOf(withoutRoles(vaultIn(locale)), format), english)
          << vaultExportFormatLabel(format) << ", labels in " << locale;
    }
  }
}

TEST(ExportByRoleTest, AFieldNamedLikeATemplateFieldAlreadyFilledKeepsItsLabel) {
  // An English block whose login is filled, and a French file's login kept
  // beside it: the template field holds the column, the other its own name.
  json::object vault = vaultIn("en");
  json::object& site = vault.at("items").at(0).at("fields_blocks").at(0).as_object();
  appendCustomField(site, false, std::nullopt, "Identifiant", "bob");
  const json::value root = json::parse(exportOf(vault, VaultExportFormat::bitwardenJson));
  const json::object& login = root.at("items").at(0).as_object();
  EXPECT_EQ(login.at("login").at("username"), "ada");
  ASSERT_EQ(login.at("fields").as_array().size(), 2u) << login;
  EXPECT_EQ(login.at("fields").at(1).at("name"), "Identifiant");
  EXPECT_EQ(login.at("fields").at(1).at("value"), "bob");
  const std::string lastPass = exportOf(vault, VaultExportFormat::lastPassCsv);
  EXPECT_NE(lastPass.find("Identifiant: bob"), std::string::npos) << lastPass;
}

TEST(ExportByRoleTest, BitwardenPutsTemplateValuesInTheirKeysAndTheRestInCustomFields) {
  const json::value root = json::parse(exportIn("fr", VaultExportFormat::bitwardenJson));
  const json::array& ciphers = root.at("items").as_array();
  ASSERT_EQ(ciphers.size(), 5u);
  const json::object& login = ciphers[0].as_object();
  EXPECT_EQ(login.at("login").at("username"), "ada");
  EXPECT_EQ(login.at("login").at("password"), "s3cret-pw");
  EXPECT_EQ(login.at("login").at("totp"), "otpauth://totp/?secret=JBSWY3DPEHPK3PXP");
  EXPECT_EQ(login.at("notes"), "mail notes");
  EXPECT_EQ(login.at("fields").at(0).at("name"), "Recovery");
  const json::object& card = ciphers[1].at("card").as_object();
  EXPECT_EQ(card.at("number"), "4111222233334444");
  EXPECT_EQ(card.at("cardholderName"), "Ada L");
  EXPECT_EQ(card.at("expMonth"), "12");
  EXPECT_EQ(card.at("expYear"), "2027");
  EXPECT_EQ(card.at("code"), "987");
  // The PIN has no key of its own: a hidden custom field.
  const json::object& pin = ciphers[1].at("fields").at(0).as_object();
  EXPECT_EQ(pin.at("name"), "PIN");
  EXPECT_EQ(pin.at("type"), 1);
  EXPECT_EQ(ciphers[3].at("sshKey").at("privateKey"), "-----BEGIN KEY-----\nAAA\n-----END KEY-----");
  // A note with notes keeps its other fields beside them.
  const json::object& door = ciphers[4].as_object();
  EXPECT_EQ(door.at("notes"), "door notes");
  EXPECT_EQ(door.at("fields").at(0).at("value"), "c-1234");
}

TEST(ExportByRoleTest, FieldsWithoutAColumnComeBackThroughEachImporter) {
  ImportedItem note;
  note.title = "Door";
  note.blocks = {genericBlock("door notes", std::nullopt, {{.label = "Code", .value = "c-1234", .hidden = true}}),
                 typedBlock("server", {{.label = "Host", .value = "db.example"}, {.label = "Notes", .value = "rack"}})};
  ImportedItem login;
  login.title = "Mail";
  login.blocks = {webSiteBlock({.notes = "n",
                                .urls = {"https://a.example", "https://b.example"},
                                .login = "ada",
                                .extra = {{.label = "Recovery", .value = "rc-77"}}})};
  struct Case {
    std::string name;
    std::string text;
    std::string path;
    ImportSource source;
  };
  const std::vector<Case> cases = {
      {"lastpass", exportLastPassCsv({note, login}), "/o/l.csv", ImportSource::lastPassCsv},
      {"bitwarden", exportBitwardenJson({note, login}, 1), "/o/b.json", ImportSource::bitwardenJson},
      {"zoho", exportZohoVaultCsv({note, login}), "/o/z.csv", ImportSource::zohoVaultCsv},
  };
  for (const Case& c : cases) {
    const ImportedTree back = importBytes(bytesOf(c.text), c.path, c.source);
    // Each value must come back whole: as a field's value, or as the value of
    // a "Label: value" line of one (a format that keeps such fields in its
    // notes), never inside another value.
    std::string all;
    std::set<std::string> values;
    for (const ImportedItem& item : back.items) {
      for (const ImportedBlock& block : item.blocks) {
        for (const ImportedField& field : block.fields) {
          all += field.label + "=" + field.value + "\n";
          values.insert(field.value.str());
          for (const std::string& line : splitText(field.value.view(), "\n")) {
            if (const std::size_t colon = line.find(':'); colon != std::string::npos)
              values.insert(utils::trimText(std::string_view(line).substr(colon + 1)));
          }
        }
      }
    }
    for (const char* value : {"c-1234", "door notes", "db.example", "rack", "https://b.example", "rc-77"}) {
      EXPECT_TRUE(values.contains(value)) << c.name << " lost " << value << " in\n" << all;
    }
  }
  // A card made in French comes back from LastPass with its card fields filled.
  const ImportedTree card =
      importBytes(bytesOf(exportIn("fr", VaultExportFormat::lastPassCsv)), "/o/l.csv", ImportSource::lastPassCsv);
  const ImportedBlock& cardBlock = testing::itemTitled(card, "Card \u2014 Bank Card")->blocks.at(0);
  EXPECT_EQ(cardBlock.type, "bank_card");
  EXPECT_EQ(fieldOf(cardBlock, "Cardholder")->value, "Ada L");
  EXPECT_EQ(fieldOf(cardBlock, "Number")->value, "4111222233334444");
  EXPECT_EQ(fieldOf(cardBlock, "CVV")->value, "987");
  EXPECT_EQ(fieldOf(cardBlock, "Expiry")->value, "12/27");
  EXPECT_EQ(fieldOf(cardBlock, "PIN")->value, "4321");
  // The notes of a login hold what the 1Password columns have no place for.
  const ImportedTree onePassword =
      importBytes(bytesOf(exportOnePasswordCsv({login})), "/o/o.csv", ImportSource::onePasswordCsv);
  EXPECT_EQ(fieldOf(onePassword.items.at(0).blocks.at(0), "Notes")->value,
            "n\nURL 2: https://b.example\nRecovery: rc-77");
}

// Formats that keep fields as "<label>:<value>" lines read each line back
// as a field: two fields of one name, and one without a name, come back as
// three values, not one.
TEST(ExportByRoleTest, RepeatedAndUnnamedFieldsComeBackOneValueAField) {
  ImportedItem server;
  server.title = "Rack";
  server.blocks = {typedBlock("server", {{.label = "Host", .value = "db.example"},
                                         {.label = "Host", .value = "db2.example"},
                                         {.label = "", .value = "loose-9"},
                                         {.label = "Notes", .value = "rack notes"}})};
  struct Case {
    std::string name;
    std::string text;
    std::string path;
    ImportSource source;
  };
  const std::vector<Case> cases = {
      {"lastpass", exportLastPassCsv({server}), "/o/l.csv", ImportSource::lastPassCsv},
      {"zoho", exportZohoVaultCsv({server}), "/o/z.csv", ImportSource::zohoVaultCsv},
  };
  for (const Case& c : cases) {
    const ImportedTree back = importBytes(bytesOf(c.text), c.path, c.source);
    std::map<std::string, int> holders;
    for (const ImportedItem& item : back.items) {
      for (const ImportedBlock& block : item.blocks) {
        for (const ImportedField& field : block.fields) ++holders[field.value.str()];
      }
    }
    for (const char* value : {"db.example", "db2.example", "loose-9"}) {
      EXPECT_EQ(holders[value], 1) << c.name << ": " << value << " in\n" << c.text;
    }
  }
}

}  // namespace
}  // namespace ostrel
