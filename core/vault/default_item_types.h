#pragma once

// The fixed table of built-in block types: each type's name and the templates
// of the fields a new block of that type starts with, in English, French and
// Russian. The English field names and list values double as identifiers for
// other parts (prefill, QR codes, import mappings), so they must not change.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::string_view kLegacyBlockchainBlockTypeId = "crypto_wallet";
inline constexpr std::string_view kBlockchainBlockTypeId = "blockchain_account";
inline constexpr std::string_view kGenericBlockTypeId = "generic";
inline constexpr std::string_view kTemplateFallbackLanguage = "en";

// Type id -> {"name": {en, fr, ru}, "fields": [field templates]}, in display
// order. Built once on first use and never changed; copy before modifying.
const boost::json::object& defaultItemTypes();

// Maps the legacy id of crypto blocks to the current one; any other text is
// returned unchanged. Every look-up in the table goes through this.
std::string blockTypeTemplateKey(std::string_view typeId);

// The template of a type, or nullptr when the table has none.
const boost::json::object* findItemTypeTemplate(std::string_view typeId);

// Language code of the template texts for a locale setting: "" and "default"
// give "en"; otherwise the part before the first "-" or "_", lower-cased.
std::string templateLanguageCode(std::string_view locale);

// The entry of a {"en", "fr", "ru"} map for the language when present and not
// empty, else the English one when present and not empty, else "".
std::string resolveLocalizedName(const boost::json::value& nameMap, std::string_view languageCode);

// The resolved name of a type; "" for a type not in the table.
std::string itemTypeName(std::string_view typeId, std::string_view languageCode);

// What a vault field stands for whatever the language of its label: the
// English name of the template field it was made from ("name": {"en": ...},
// or a plain text name); "" for a field the user added.
std::string templateFieldRole(const boost::json::object& field);

// The English name of the type's template field that is named `label` in one
// of the template languages ("Identifiant" in a web site gives "Login"); ""
// when no template field of the type has that name.
std::string templateFieldRoleOfLabel(std::string_view typeId, std::string_view label);

}  // namespace ostrel
