#include "core/import_export/export_field_utils.h"

#include <array>
#include <utility>

#include "core/utils/text.h"

namespace ostrel {

std::string_view fieldRole(const ImportedBlock& block, std::size_t index) {
  if (index < block.roles.size() && !block.roles[index].empty()) return block.roles[index];
  return block.fields[index].label.view();
}

std::optional<std::string_view> blockLabelRole(const ImportedBlock& block) {
  if (block.labelRole) return *block.labelRole;
  if (block.label) return *block.label;
  return std::nullopt;
}

std::optional<std::string> fieldByRole(const ImportedBlock& block, std::string_view role) {
  const std::string wanted = utils::toLowerText(role);
  for (std::size_t i = 0; i < block.fields.size(); ++i) {
    if (utils::toLowerText(fieldRole(block, i)) == wanted) return block.fields[i].value.str();
  }
  return std::nullopt;
}

BlockFieldReader::BlockFieldReader(const ImportedBlock& block) : block_(block), taken_(block.fields.size(), false) {
  lowerRoles_.reserve(block.fields.size());
  for (std::size_t i = 0; i < block.fields.size(); ++i) lowerRoles_.push_back(utils::toLowerText(fieldRole(block, i)));
}

std::optional<std::string> BlockFieldReader::take(std::initializer_list<std::string_view> roles) {
  for (std::string_view role : roles) {
    const std::string wanted = utils::toLowerText(role);
    for (std::size_t i = 0; i < block_.fields.size(); ++i) {
      if (taken_[i] || lowerRoles_[i] != wanted) continue;
      taken_[i] = true;
      return block_.fields[i].value.str();
    }
  }
  return std::nullopt;
}

std::optional<std::string> BlockFieldReader::takeTotp() {
  for (std::size_t i = 0; i < block_.fields.size(); ++i) {
    if (taken_[i] || !block_.fields[i].kind.isTotp()) continue;
    taken_[i] = true;
    return block_.fields[i].value.str();
  }
  return take({"TOTP"});
}

std::vector<std::string> BlockFieldReader::takeUrls() {
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < block_.fields.size(); ++i) {
    if (taken_[i] || !(lowerRoles_[i] == "url" || lowerRoles_[i].starts_with("url "))) continue;
    taken_[i] = true;
    std::string value = utils::trimText(block_.fields[i].value);
    if (!value.empty()) urls.push_back(std::move(value));
  }
  return urls;
}

std::vector<BlockFieldReader::Rest> BlockFieldReader::rest() const {
  std::vector<Rest> out;
  for (std::size_t i = 0; i < block_.fields.size(); ++i) {
    if (taken_[i] || block_.fields[i].value.empty()) continue;
    out.push_back({.label = fieldRole(block_, i), .field = &block_.fields[i]});
  }
  return out;
}

std::string BlockFieldReader::restLines(std::string_view separator) const {
  std::string out;
  for (const Rest& rest : rest()) {
    if (!out.empty()) out += "\n";
    out.append(rest.label).append(separator).append(rest.field->value.view());
  }
  return out;
}

std::string exportLineLabel(std::string_view role) {
  return isBlankText(role) ? std::string("Field") : std::string(role);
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

std::vector<std::string> urlsFromBlock(const ImportedBlock& block) { return BlockFieldReader(block).takeUrls(); }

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
