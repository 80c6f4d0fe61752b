#include "core/import_export/export_field_utils.h"

#include <array>
#include <utility>

#include "core/utils/text.h"

namespace ostrel {

std::optional<std::string> fieldByLabel(const ImportedBlock& block, std::string_view label) {
  const std::string wanted = utils::toLowerText(label);
  for (const ImportedField& field : block.fields) {
    if (utils::toLowerText(field.label) == wanted) return field.value.str();
  }
  return std::nullopt;
}

std::string secretDataLines(std::string_view type, const LabelValueMap& entries) {
  std::string out = "SecretType:" + std::string(type) + "\n";
  for (const auto& [key, value] : entries.entries()) {
    if (value.empty()) continue;
    out += key + ":" + value + "\n";
  }
  while (!out.empty() && std::string_view(" \t\r\n\f\v").find(out.back()) != std::string_view::npos) out.pop_back();
  return out;
}

std::string csvQuote(std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::vector<std::string> urlsFromBlock(const ImportedBlock& block) {
  std::vector<std::string> urls;
  for (const ImportedField& field : block.fields) {
    const std::string label = utils::toLowerText(field.label);
    if (label != "url" && !label.starts_with("url ")) continue;
    std::string value = utils::trimText(field.value);
    if (!value.empty()) urls.push_back(std::move(value));
  }
  return urls;
}

std::string ostrelBlockTypeForCategory(std::string_view typeName) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kForeignTypeBlockTypes = {{
      {"web account", "web_site"},
      {"login", "web_site"},
      {"credit card", "bank_card"},
      {"payment card", "bank_card"},
      {"bank account", "bank_account"},
      {"database", "database"},
      {"driver's license", "identity_document"},
      {"driver license", "identity_document"},
      {"passport", "identity_document"},
      {"membership", "generic"},
      {"wireless router", "wifi"},
      {"wi-fi password", "wifi"},
      {"wi-fi", "wifi"},
      {"server", "server"},
      {"s3", "s3"},
      {"s3 bucket", "s3"},
      {"aws s3", "s3"},
      {"object storage", "s3"},
      {"email account", "email_account"},
      {"software license", "software_license"},
      {"ssh key", "ssh_keys"},
      {"secure note", "generic"},
      {"identity", "address"},
      {"address", "address"},
      {"password", "generic"},
      {"api credential", "generic"},
      {"medical record", "generic"},
      {"health insurance", "generic"},
      {"insurance", "generic"},
  }};
  const std::string key = utils::toLowerText(utils::trimText(typeName));
  for (const auto& [name, type] : kForeignTypeBlockTypes) {
    if (name == key) return std::string(type);
  }
  return "generic";
}

std::optional<std::string> sharedForeignRecordType(std::string_view blockType) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kTypes = {
      {"bank_account", "Bank Account"},
      {"database", "Database"},
      {"identity_document", "Passport"},
      {"wifi", "Wi-Fi Password"},
      {"server", "Server"},
      {"s3", "S3"},
      {"email_account", "Email Account"},
      {"software_license", "Software License"},
      {"ssh_keys", "SSH Key"},
      {"address", "Address"}};
  for (const auto& [type, name] : kTypes) {
    if (type == blockType) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace ostrel
