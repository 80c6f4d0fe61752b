/*
 * Translates between a field's stored JSON keys and an editable record. Reading is lenient and
 * fills the whole record; a chosen mode then rewrites the type and flags, and the finalizing step
 * decides which of the pattern and list values survive. Writing back covers just those two, where
 * an absent optional means that the stored key is removed.
 */
#include "core/vault/field_settings.h"

#include "core/utils/json_lenient.h"
#include "core/utils/text.h"
#include "core/vault/vault_document.h"

#include <algorithm>

namespace ostrel {

namespace settings_keys = field_settings;

FieldSettings fieldSettingsOf(const FieldWrapper& field) {
  const json::object& map = field.object();
  FieldSettings settings;
  settings.label = field.labelText().value_or("");
  const std::optional<std::string> type = textMember(map, doc::kType);
  // Any other stored type, or none, leaves the default "text".
  if (type == "list" || type == "totp") settings.fieldType = *type;
  settings.hidden = isTrueMember(map, settings_keys::kHidden);
  settings.multiline = isTrueMember(map, settings_keys::kMultiline);
  settings.passwordProtected = isTrueMember(map, settings_keys::kPasswordProtected);
  settings.onlyNumbers = isTrueMember(map, settings_keys::kOnlyNumbers);
  if (const json::value* max = findMember(map, settings_keys::kMaxLength)) settings.maxLength = jsonToInt64(*max);
  settings.textPattern = textMember(map, settings_keys::kTextPattern);
  // The list is present even when the field has none, so a record applied without
  // finalizeFieldSettings calls setValues with an empty list, not clearValues.
  settings.values.emplace();
  if (const json::array* values = arrayMember(map, settings_keys::kValues)) {
    for (const json::value& v : *values)
      if (v.is_string()) settings.values->emplace_back(v.get_string().data(), v.get_string().size());
  }
  return settings;
}

// The order matters when several flags are stored: a field both hidden and multiline opens as
// multiline.
FieldSettingsMode initialFieldSettingsMode(const FieldSettings& settings) {
  if (settings.fieldType == "list") return FieldSettingsMode::list;
  if (settings.fieldType == "totp") return FieldSettingsMode::totp;
  if (settings.passwordProtected) return FieldSettingsMode::passwordProtected;
  if (settings.multiline) return FieldSettingsMode::multiline;
  if (settings.hidden) return FieldSettingsMode::hidden;
  return FieldSettingsMode::plain;
}

// At most one flag is true afterwards, and none for plain, list and totp.
void applyFieldSettingsMode(FieldSettings& settings, FieldSettingsMode mode) {
  settings.fieldType = mode == FieldSettingsMode::list ? "list" : mode == FieldSettingsMode::totp ? "totp" : "text";
  settings.hidden = mode == FieldSettingsMode::hidden;
  settings.multiline = mode == FieldSettingsMode::multiline;
  settings.passwordProtected = mode == FieldSettingsMode::passwordProtected;
}

std::vector<std::string> listValuesFromText(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // With "a\n b" the first pass takes "a" and moves to 2; the second finds no newline, takes " b"
  // up to 4, trims it to "b" and moves to 5, which ends the loop. A start equal to the size is
  // still a valid substr position and yields an empty line, which is dropped.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = utils::trimText(text.substr(start, end - start));
    if (!line.empty()) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

void finalizeFieldSettings(FieldSettings& settings, FieldSettingsMode mode, std::string_view patternText,
                           std::string_view listText) {
  // Both are cleared first, so what the record held under an earlier mode cannot outlive a change
  // of mode.
  settings.textPattern.reset();
  settings.values.reset();
  if ((mode == FieldSettingsMode::plain || mode == FieldSettingsMode::hidden) && !patternText.empty())
    settings.textPattern = std::string(patternText);
  // Blank text gives a present but empty list, unlike an empty pattern, which stays absent.
  if (mode == FieldSettingsMode::list) settings.values = listValuesFromText(listText);
}

void applyTextFieldSettingsToWrapper(const FieldWrapper& field, const FieldSettings& settings) {
  if (settings.textPattern)
    field.setTextPattern(*settings.textPattern);
  else
    field.clearTextPattern();
  if (settings.values)
    field.setValues(*settings.values);
  else
    field.clearValues();
}

}  // namespace ostrel
