#include "core/import_export/csv_reader.h"
#include "core/import_export/export_field_utils.h"
#include "core/import_export/foreign_formats.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

std::string zohoSecretType(std::string_view blockType) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kTypes = {
      {"web_site", "Web Account"},
      {"bank_card", "Payment Card"},
      {"bank_account", "Bank Account"},
      {"database", "Database"},
      {"identity_document", "Passport"},
      {"wifi", "Wi-Fi Password"},
      {"server", "Server"},
      {"s3", "S3"},
      {"email_account", "Email Account"},
      {"software_license", "Software License"},
      {"ssh_keys", "SSH Key"},
      {"address", "Address"},
      {"generic", "Secure Note"}};
  for (const auto& [type, secret] : kTypes) {
    if (type == blockType) return std::string(secret);
  }
  return "Web Account";
}

}  // namespace

ImportedTree parseZohoVaultCsv(std::string_view text, std::string_view separator, bool general) {
  const CsvTable table = parseCsvTable(text, separator);
  auto column = [&](std::string_view first, std::string_view second) {
    return std::string(table.hasColumn(first) || second.empty() ? first : second);
  };
  const std::string nameColumn = column("Password Name", "Secret Name");
  const std::string urlColumn = column("Password URL", "Secret URL");
  const std::string totpColumn = column("TOTP", "login_totp");
  auto cell = [](const TextMap& row, std::string_view name) {
    auto it = row.find(name);
    return it == row.end() ? std::string() : it->second;
  };
  ImportedTree tree;
  for (const TextMap& row : table.rows) {
    ImportedItem item;
    item.title = utils::trimText(cell(row, nameColumn));
    if (item.title.empty()) continue;
    item.path = splitFolderPath(cell(row, "Folder Name"));
    const std::string url = cell(row, urlColumn);
    const std::optional<std::string> totp = coerceTotpValue(cell(row, totpColumn));
    const std::string notes = cell(row, "Notes");
    for (const std::string& tag : splitText(cell(row, "Tags"), ",")) {
      std::string trimmed = utils::trimText(tag);
      if (!trimmed.empty()) item.tags.push_back(std::move(trimmed));
    }
    const auto totpView = totp ? std::optional<std::string_view>(*totp) : std::nullopt;
    if (general) {
      item.blocks.push_back(webSiteBlock({.notes = notes, .urls = {url}, .totp = totpView}));
      tree.items.push_back(std::move(item));
      continue;
    }
    LabelValueMap secret = parseLabelValueLines(cell(row, "SecretData"));
    const LabelValueMap custom = parseLabelValueLines(cell(row, "CustomData"));
    for (const auto& [label, value] : custom.entries()) secret.set(label, value);
    std::string secretType = "Web Account";
    LabelValueMap entries;
    for (const auto& [label, value] : secret.entries()) {
      if (label == "SecretType") {
        secretType = value;
      } else {
        entries.set(label, value);
      }
    }
    TextMap asMap;
    for (const auto& [label, value] : entries.entries()) asMap.emplace(label, value);
    const std::optional<std::string> login = pickUsername(asMap);
    const std::optional<std::string> password = pickPassword(asMap);
    const std::string blockType = ostrelBlockTypeForCategory(secretType);
    if (blockType == "web_site") {
      std::vector<ImportedField> extra;
      for (const auto& [label, value] : entries.entries()) {
        if (label == "User Name" || label == "Username" || label == "username" || label == "Password" ||
            label == "password") {
          continue;
        }
        extra.push_back({.label = label, .value = value});
      }
      item.blocks.push_back(
          webSiteBlock({.notes = notes,
                        .urls = {url},
                        .login = login ? std::optional<std::string_view>(*login) : std::nullopt,
                        .password = password ? std::optional<std::string_view>(*password) : std::nullopt,
                        .totp = totpView,
                        .extra = std::move(extra)}));
    } else {
      std::vector<ImportedField> fields;
      for (const auto& [label, value] : entries.entries()) fields.push_back({.label = label, .value = value});
      item.blocks.push_back(typedBlock(blockType, std::move(fields), secretType));
      if (!notes.empty()) item.blocks.push_back(genericBlock(notes));
    }
    tree.items.push_back(std::move(item));
  }
  return tree;
}

std::string exportZohoVaultCsv(const std::vector<ImportedItem>& items) {
  std::string out =
      "\"Password Name\",\"Description\",\"Password URL\",\"SecretData\",\"Notes\",\"CustomData\",\"Tags\","
      "\"Classification\",\"Favorite\",\"TOTP\",\"Folder Name\"\n";
  for (const ImportedItem& item : items) {
    for (const ImportedBlock& block : item.blocks) {
      const bool web = block.type == "web_site";
      LabelValueMap entries;
      if (web) {
        if (std::optional<std::string> login = fieldByLabel(block, "Login")) entries.set("User Name", *login);
        if (std::optional<std::string> password = fieldByLabel(block, "Password")) entries.set("Password", *password);
      } else {
        for (const ImportedField& field : block.fields) {
          if (utils::toLowerText(field.label) == "notes" || field.value.empty()) continue;
          entries.set(field.label, field.value);
        }
      }
      const std::vector<std::string> urls = web ? urlsFromBlock(block) : std::vector<std::string>{};
      out += csvQuote(item.title) + ",," + csvQuote(urls.empty() ? "" : urls.front()) + "," +
             csvQuote(secretDataLines(zohoSecretType(block.type), entries)) + "," +
             csvQuote(fieldByLabel(block, "Notes").value_or("")) + ",," + csvQuote(joinTexts(item.tags, ",")) +
             ",E,0," + csvQuote(web ? fieldByLabel(block, "TOTP").value_or("") : "") + "," +
             csvQuote(joinTexts(item.path, "/")) + "\n";
    }
  }
  return out;
}

}  // namespace ostrel
