#pragma once

// The field settings record that the field settings dialog edits and its
// callers apply: name, kind of field and the options of that kind.

#include "core/vault/wrappers/field_wrapper.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The field keys the record stands for.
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

struct FieldSettings {
  std::string label;
  // "text", "list" or "totp".
  std::string fieldType = "text";
  bool hidden = false;
  bool multiline = false;
  bool passwordProtected = false;
  // Carried through unchanged: no control of the dialog sets them.
  bool onlyNumbers = false;
  std::optional<std::int64_t> maxLength;
  // Each stored on the field when present, removed when not.
  std::optional<std::string> textPattern;
  std::optional<std::vector<std::string>> values;

  bool operator==(const FieldSettings&) const = default;
};

// The record of a field as it stands, read leniently (a key of another kind
// reads as absent or false): its label, its type when it is "list" or
// "totp" (else "text"), its flags, its integer maxLength, its text pattern
// and the texts among its list values (an empty list when it has none).
FieldSettings fieldSettingsOf(const FieldWrapper& field);

// What a field is, as the dialog offers it, in the dialog's order.
enum class FieldSettingsMode { plain, hidden, passwordProtected, multiline, list, totp };

// The mode a record opens with: list, TOTP, protected, multiline, hidden,
// else plain (the first that applies).
FieldSettingsMode initialFieldSettingsMode(const FieldSettings& settings);

// Writes the type and the three flags of a chosen mode.
void applyFieldSettingsMode(FieldSettings& settings, FieldSettingsMode mode);

// One value per line, each trimmed; blank lines dropped, order and
// duplicates kept.
std::vector<std::string> listValuesFromText(std::string_view text);

// The pattern (untrimmed, when not empty) for plain and hidden, the list
// values for list, neither for the other modes.
void finalizeFieldSettings(FieldSettings& settings, FieldSettingsMode mode, std::string_view patternText,
                           std::string_view listText);

// Sets or removes the field's text pattern and list values as the record
// has them; the other keys are the callers' to write.
void applyTextFieldSettingsToWrapper(const FieldWrapper& field, const FieldSettings& settings);

}  // namespace ostrel
