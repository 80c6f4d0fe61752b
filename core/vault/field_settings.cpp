#include "core/vault/field_settings.h"

#include "core/utils/text.h"

namespace ostrel {

namespace fs = field_settings;

namespace {
bool flag(const json::object& settings, std::string_view key) {
  const json::value* v = settings.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}
bool typeIs(const json::object& settings, std::string_view type) {
  const json::value* v = settings.if_contains(fs::kFieldType);
  return v && v->is_string() && v->get_string() == type;
}
}  // namespace

FieldSettingsMode initialFieldSettingsMode(const json::object& settings) {
  if (typeIs(settings, "list")) return FieldSettingsMode::list;
  if (typeIs(settings, "totp")) return FieldSettingsMode::totp;
  if (flag(settings, fs::kPasswordProtected)) return FieldSettingsMode::passwordProtected;
  if (flag(settings, fs::kMultiline)) return FieldSettingsMode::multiline;
  if (flag(settings, fs::kHidden)) return FieldSettingsMode::hidden;
  return FieldSettingsMode::plain;
}

void applyFieldSettingsMode(json::object& settings, FieldSettingsMode mode) {
  const char* type = mode == FieldSettingsMode::list ? "list" : mode == FieldSettingsMode::totp ? "totp" : "text";
  settings[fs::kFieldType] = type;
  settings[fs::kHidden] = mode == FieldSettingsMode::hidden;
  settings[fs::kMultiline] = mode == FieldSettingsMode::multiline;
  settings[fs::kPasswordProtected] = mode == FieldSettingsMode::passwordProtected;
}

std::vector<std::string> listValuesFromText(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = utils::trimText(text.substr(start, end - start));
    if (!line.empty()) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

void finalizeFieldSettings(json::object& settings, FieldSettingsMode mode, std::string_view patternText,
                           std::string_view listText) {
  settings.erase(fs::kTextPattern);
  settings.erase(fs::kValues);
  if ((mode == FieldSettingsMode::plain || mode == FieldSettingsMode::hidden) && !patternText.empty()) {
    settings[fs::kTextPattern] = patternText;
  }
  if (mode == FieldSettingsMode::list) {
    json::array values;
    for (auto& v : listValuesFromText(listText)) values.emplace_back(v);
    settings[fs::kValues] = std::move(values);
  }
}

void applyTextFieldSettingsToWrapper(const FieldWrapper& field, const json::object& settings) {
  const json::value* pattern = settings.if_contains(fs::kTextPattern);
  if (pattern && pattern->is_string()) {
    field.setTextPattern(pattern->get_string());
  } else {
    field.clearTextPattern();
  }
  const json::value* values = settings.if_contains(fs::kValues);
  if (values && values->is_array()) {
    std::vector<std::string> list;
    for (const json::value& v : values->get_array()) {
      if (v.is_string()) list.emplace_back(v.get_string());
    }
    field.setValues(list);
  } else {
    field.clearValues();
  }
}

}  // namespace ostrel
