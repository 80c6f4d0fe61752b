#pragma once

// The field settings record that the field settings dialog edits and its
// callers apply: name, kind of field and the options of that kind.

#include "core/vault/wrappers/field_wrapper.h"

#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

namespace field_settings {
inline constexpr std::string_view kLabel = "label";
inline constexpr std::string_view kFieldType = "fieldType";
inline constexpr std::string_view kHidden = "hidden";
inline constexpr std::string_view kMultiline = "multiline";
inline constexpr std::string_view kPasswordProtected = "passwordProtected";
inline constexpr std::string_view kOnlyNumbers = "onlyNumbers";
inline constexpr std::string_view kMaxLength = "maxLength";
inline constexpr std::string_view kTextPattern = "textPattern";
inline constexpr std::string_view kValues = "values";
}  // namespace field_settings

// What a field is, as the dialog offers it, in the dialog's order.
enum class FieldSettingsMode { plain, hidden, passwordProtected, multiline, list, totp };

// The mode a record opens with: list, TOTP, protected, multiline, hidden,
// else plain (the first that applies).
FieldSettingsMode initialFieldSettingsMode(const boost::json::object& settings);

// Writes the type and the three flags of a chosen mode.
void applyFieldSettingsMode(boost::json::object& settings, FieldSettingsMode mode);

// One value per line, each trimmed; blank lines dropped, order and
// duplicates kept.
std::vector<std::string> listValuesFromText(std::string_view text);

// The pattern (untrimmed, when not empty) for plain and hidden, the list
// values for list, neither for the other modes.
void finalizeFieldSettings(boost::json::object& settings, FieldSettingsMode mode, std::string_view patternText,
                           std::string_view listText);

// Sets or removes the field's text pattern and list values as the record
// has them; the other keys are the callers' to write.
void applyTextFieldSettingsToWrapper(const FieldWrapper& field, const boost::json::object& settings);

}  // namespace ostrel
