#pragma once

// Making fields blocks from the built-in block types: fresh ids, labels in the
// settings' language, the login and a generated password prefilled when the
// settings ask for it; setting single fields by label for the import; and the
// localised names of the block types for the lists that offer them. The
// caller passes the settings record (the App its current one).

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/settings.h"
#include "core/vault/short_item_type.h"

namespace ostrel {

inline constexpr std::string_view kTotpFieldKind = "totp";
inline constexpr std::string_view kTextFieldKind = "text";

// {"id", "type", "label", "fields"}, or nullopt for a type not in the table.
// Login = defaultLogin when not empty, else the settings' default login.
std::optional<boost::json::object> createFieldBlockOfType(std::string_view typeId,
                                                          std::optional<std::string_view> defaultLogin,
                                                          const Settings& settings);

// Every field's value empty and list options removed; no prefill.
std::optional<boost::json::object> createEmptyFieldBlockOfType(std::string_view typeId, const Settings& settings);

// Sets the first field labelled `label`, else appends a new one. `hidden`
// only ever turns the flag on; `kind` "totp" also makes the field a TOTP field.
void setBlockFieldValue(boost::json::object& block, std::string_view label, std::string_view value, bool hidden = false,
                        std::optional<std::string_view> kind = std::nullopt);

// Appends {"id", "label", "type", "value"} (+ "hidden": true); nothing when
// both the value and the trimmed label are empty.
void appendCustomField(boost::json::object& block, bool hidden, std::optional<std::string_view> kind,
                       std::string_view label, std::string_view value);

// The types with a non-empty name (so never "generic"), sorted by name.
std::vector<ShortItemType> listItemTypes(const Settings& settings);

// For display: the block's own label for "generic", else the type's name ("" for
// a type not in the table).
std::string fieldBlockTemplateLabel(std::string_view typeId, std::string_view blockLabel, const Settings& settings);

}  // namespace ostrel
