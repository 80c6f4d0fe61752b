#include "core/import_export/import_model.h"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>

#include "core/errors.h"
#include "core/utils/text.h"
#include "core/utils/totp.h"
#include "core/vault/new_field_blocks.h"

namespace ostrel {
namespace {

namespace json = boost::json;

std::string labelOf(const json::object& field) {
  const json::value* label = field.if_contains("label");
  return label && label->is_string() ? std::string(label->get_string()) : std::string();
}

// The template's English name of a field, kept on the fields a template made.
std::string englishNameOf(const json::object& field) {
  const json::value* name = field.if_contains("name");
  const json::object* names = name ? name->if_object() : nullptr;
  const json::value* en = names ? names->if_contains("en") : nullptr;
  return en && en->is_string() ? std::string(en->get_string()) : std::string();
}

}  // namespace

void LabelValueMap::set(const std::string& label, std::string value) {
  for (auto& [key, old] : entries_) {
    if (key == label) {
      old = std::move(value);
      return;
    }
  }
  entries_.emplace_back(label, std::move(value));
}

const std::string* LabelValueMap::find(std::string_view label) const {
  for (const auto& [key, value] : entries_) {
    if (key == label) return &value;
  }
  return nullptr;
}

bool isBlankText(std::string_view text) { return utils::trimText(text).empty(); }

std::vector<std::string> splitText(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::string joinTexts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

ImportedBlock typedBlock(std::string type, std::vector<ImportedField> fields, std::optional<std::string> label) {
  return ImportedBlock{std::move(type), std::move(label), std::move(fields)};
}

ImportedBlock genericBlock(std::optional<std::string_view> notes, std::optional<std::string> label,
                           std::vector<ImportedField> fields) {
  if (notes && !isBlankText(*notes)) {
    fields.insert(fields.begin(), ImportedField{.label = "Notes", .value = std::string(*notes), .multiline = true});
  }
  if (fields.empty()) fields.push_back(ImportedField{.label = "Notes", .value = "", .multiline = true});
  return ImportedBlock{"generic", std::move(label), std::move(fields)};
}

ImportedBlock webSiteBlock(const WebSiteBlockParts& parts) {
  std::vector<ImportedField> fields;
  for (std::size_t i = 0; i < parts.urls.size(); ++i) {
    std::string url = utils::trimText(parts.urls[i]);
    if (url.empty()) continue;
    fields.push_back(ImportedField{.label = i == 0 ? "URL" : "URL " + std::to_string(i + 1), .value = std::move(url)});
  }
  if (parts.login && !parts.login->empty()) fields.push_back({.label = "Login", .value = std::string(*parts.login)});
  if (parts.password && !parts.password->empty()) {
    fields.push_back({.label = "Password", .value = std::string(*parts.password), .hidden = true});
  }
  if (std::optional<std::string> totp = coerceTotpValue(parts.totp)) {
    fields.push_back({.label = "TOTP", .value = std::move(*totp), .kind = std::string(kImportFieldKindTotp)});
  }
  if (parts.notes && !isBlankText(*parts.notes)) {
    fields.push_back({.label = "Notes", .value = std::string(*parts.notes), .multiline = true});
  }
  fields.insert(fields.end(), parts.extra.begin(), parts.extra.end());
  return ImportedBlock{"web_site", std::nullopt, std::move(fields)};
}

namespace {
std::optional<std::string> pickFirst(const TextMap& row, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    auto it = row.find(key);
    if (it != row.end() && !it->second.empty()) return it->second;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> pickPassword(const TextMap& row) {
  return pickFirst(row, {"Password", "password", "pass word", "passphrase"});
}

std::optional<std::string> pickUsername(const TextMap& row) {
  return pickFirst(row, {"User Name", "Username", "username", "Login", "login"});
}

LabelValueMap parseLabelValueLines(std::optional<std::string_view> text) {
  LabelValueMap map;
  if (!text || isBlankText(*text)) return map;
  for (std::string line : splitText(*text, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = utils::trimText(line);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string label = utils::trimText(std::string_view(line).substr(0, colon));
    if (label.empty()) continue;
    map.set(label, line.substr(colon + 1));
  }
  return map;
}

std::vector<std::string> splitFolderPath(std::optional<std::string_view> text) {
  std::vector<std::string> parts;
  if (!text || isBlankText(*text)) return parts;
  std::string normalised(*text);
  for (char& c : normalised) {
    if (c == '\\') c = '/';
  }
  for (const std::string& part : splitText(normalised, "/")) {
    std::string trimmed = utils::trimText(part);
    if (!trimmed.empty()) parts.push_back(std::move(trimmed));
  }
  return parts;
}

std::optional<std::string> coerceTotpValue(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string trimmed = utils::trimText(*text);
  if (trimmed.empty()) return std::nullopt;
  if (asciiLower(trimmed).starts_with("otpauth://")) return trimmed;
  try {
    return TotpConfig::parse(trimmed).uri();
  } catch (const Error&) {
    return std::nullopt;
  }
}

void applyFieldsToVaultBlock(boost::json::object& block, const std::vector<ImportedField>& fields) {
  for (const ImportedField& imported : fields) {
    const bool totp = imported.kind == kImportFieldKindTotp;
    json::value& list = block["fields"];
    if (!list.is_array()) list = json::array();
    json::array& vaultFields = list.get_array();
    json::object* target = nullptr;
    for (json::value& f : vaultFields) {
      if (json::object* field = f.if_object(); field && labelOf(*field) == imported.label) {
        target = field;
        break;
      }
    }
    // Templates in another language: the English name still finds the
    // template's field, so values never land beside an empty one.
    if (!target) {
      for (json::value& f : vaultFields) {
        if (json::object* field = f.if_object(); field && englishNameOf(*field) == imported.label) {
          target = field;
          break;
        }
      }
    }
    if (target) {
      (*target)["value"] = imported.value;
      if (imported.hidden) (*target)["hidden"] = true;
      if (totp) (*target)["type"] = kTotpFieldKind;
      if (imported.multiline) (*target)["multiline"] = true;
      continue;
    }
    const std::size_t before = vaultFields.size();
    appendCustomField(block, imported.hidden, totp ? kTotpFieldKind : kTextFieldKind, imported.label, imported.value);
    json::array& after = block["fields"].get_array();
    if (after.size() > before && imported.multiline) after.back().as_object()["multiline"] = true;
  }
}

}  // namespace ostrel
