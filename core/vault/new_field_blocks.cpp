/*
 * Builds block maps as JSON objects from the built-in type table and edits their fields. Both
 * block makers start from one helper that clones the type's field templates and gives them ids and
 * labels; one then fills in login and password by each field's role, the other blanks the values.
 * Setting a value by label ends in an append when no label matches. No state is kept between
 * calls: language and prefill choices come from the settings passed in.
 */
#include "core/vault/new_field_blocks.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "core/errors.h"
#include "core/utils/document_maps.h"
#include "core/utils/text.h"
#include "core/vault/default_item_types.h"
#include "core/vault/new_block_password.h"

namespace ostrel {
namespace {

namespace json = boost::json;

// The logins and password of a new block are recognised by the template's
// English names, which are identifiers as well as labels.
constexpr std::string_view kLoginNames[] = {"Login", "User Name"};
constexpr std::string_view kPasswordName = "Password";

NewBlockPasswordOptions passwordOptionsOf(const Settings& s) {
  return NewBlockPasswordOptions{.length = s.passwordLength,
                                 .lowercase = s.passwordLowercase,
                                 .uppercase = s.passwordUppercase,
                                 .numbers = s.passwordNumbers,
                                 .punctuation = s.passwordPunctuation,
                                 .minSpecialChars = s.passwordMinSpecialChars,
                                 .avoidAmbiguous = s.passwordAvoidAmbiguous};
}

// Steps shared by both block makers: the block with copied field templates,
// each given an id and its label; nullopt for an unknown type.
std::optional<json::object> blockFromTemplate(std::string_view typeId, const Settings& settings) {
  // The stored "type" is this key, not the id as passed, so the block names the table entry its
  // fields came from.
  const std::string key = blockTypeTemplateKey(typeId);
  const json::object* type = findItemTypeTemplate(key);
  if (!type) return std::nullopt;
  const std::string language = templateLanguageCode(settings.locale);
  json::object block;
  block["id"] = utils::randomInt();
  block["type"] = key;
  const json::value* name = type->if_contains("name");
  block["label"] = name ? resolveLocalizedName(*name, language) : std::string();
  const json::value* templates = type->if_contains("fields");
  // A deep copy: no block may share a map with the table or with another block.
  json::array fields = (templates && templates->is_array()) ? utils::clone(templates->get_array()) : json::array();
  for (json::value& f : fields) {
    // as_object throws for an element that is not a map, so a malformed table entry fails the
    // whole block rather than giving a field without an id.
    json::object& field = f.as_object();
    field["id"] = utils::randomInt();
    const json::value* fieldName = field.if_contains("name");
    field["label"] = fieldName ? resolveLocalizedName(*fieldName, language) : std::string();
  }
  block["fields"] = std::move(fields);
  return block;
}

json::array& fieldsOf(json::object& block) {
  // operator[] inserts a null under a missing key, so a missing and a null "fields" both become an
  // empty list here; any other value that is not a list is refused. The returned reference points
  // into the block.
  json::value& fields = block["fields"];
  if (fields.is_null()) fields = json::array();
  if (!fields.is_array()) throw FormatError("block \"fields\" is not a list");
  return fields.get_array();
}

// A label that is not a string is compared by its JSON text, so a field labelled with the number
// 12 matches "12". Missing and null labels both read as empty.
std::string labelText(const json::object& field) {
  const json::value* label = field.if_contains("label");
  if (!label || label->is_null()) return {};
  if (label->is_string()) return std::string(label->get_string());
  return json::serialize(*label);
}

}  // namespace

std::optional<boost::json::object> createFieldBlockOfType(std::string_view typeId,
                                                          std::optional<std::string_view> defaultLogin,
                                                          const Settings& settings) {
  std::optional<json::object> block = blockFromTemplate(typeId, settings);
  // One return serves two cases: nullopt for an unknown type, and a block with its template values
  // untouched when prefill is off.
  if (!block || !settings.prefillLoginAndPassword) return block;
  std::optional<std::string> login;
  if (defaultLogin && !defaultLogin->empty()) {
    login = std::string(*defaultLogin);
  } else if (settings.defaultLogin && !settings.defaultLogin->empty()) {
    login = settings.defaultLogin;
  }
  for (json::value& f : block->at("fields").as_array()) {
    json::object& field = f.as_object();
    // Matched by role and not by the label just set, which is in the settings' language and could
    // miss the English names above.
    const std::string role = templateFieldRole(field);
    if (role.empty()) continue;
    // With no login known, a login field fails this test and the next one, so it keeps whatever
    // value the template gave it.
    if (login && std::find(std::begin(kLoginNames), std::end(kLoginNames), role) != std::end(kLoginNames)) {
      field["value"] = *login;
    } else if (role == kPasswordName) {
      // Generated inside the loop, so a type with two password fields gets a separate password for
      // each.
      field["value"] = generateNewBlockPassword(passwordOptionsOf(settings));
    }
  }
  return block;
}

std::optional<boost::json::object> createEmptyFieldBlockOfType(std::string_view typeId, const Settings& settings) {
  std::optional<json::object> block = blockFromTemplate(typeId, settings);
  if (!block) return block;
  for (json::value& f : block->at("fields").as_array()) {
    json::object& field = f.as_object();
    // Written even where the template has no value, so each field of the block ends up with a
    // "value" key.
    field["value"] = "";
    field.erase("values");
  }
  return block;
}

void setBlockFieldValue(boost::json::object& block, std::string_view label, std::string_view value, bool hidden,
                        std::optional<std::string_view> kind) {
  json::array& fields = fieldsOf(block);
  for (json::value& f : fields) {
    json::object* field = f.if_object();
    // Elements that are not maps are passed over. An empty label matches the first field whose
    // label is missing, null or empty.
    if (!field || labelText(*field) != label) continue;
    (*field)["value"] = value;
    if (hidden) (*field)["hidden"] = true;
    // An absent kind equals no value, so nullopt leaves the field's type alone. So does "text": an
    // existing TOTP field is not turned back.
    if (kind == kTotpFieldKind) (*field)["type"] = kTotpFieldKind;
    return;
  }
  // This may still add nothing, when the value is empty and the label blank; the block then keeps
  // the list fieldsOf made.
  appendCustomField(block, hidden, kind ? *kind : kTextFieldKind, label, value);
}

void appendCustomField(boost::json::object& block, bool hidden, std::optional<std::string_view> kind,
                       std::string_view label, std::string_view value) {
  // Returns before fieldsOf is reached, so the block stays exactly as it was and a malformed
  // "fields" does not throw.
  if (value.empty() && utils::trimText(label).empty()) return;
  json::object field;
  field["id"] = utils::randomInt();
  // Stored as given, outer spaces included; the trim above serves only the emptiness test.
  field["label"] = label;
  field["type"] = kind == kTotpFieldKind ? kTotpFieldKind : kTextFieldKind;
  field["value"] = value;
  if (hidden) field["hidden"] = true;
  fieldsOf(block).emplace_back(std::move(field));
}

std::vector<ShortItemType> listItemTypes(const Settings& settings) {
  const std::string language = templateLanguageCode(settings.locale);
  std::vector<ShortItemType> types;
  for (const auto& [id, type] : defaultItemTypes()) {
    const json::value* name = type.as_object().if_contains("name");
    std::string label = name ? resolveLocalizedName(*name, language) : std::string();
    if (!label.empty()) types.push_back(ShortItemType{std::string(id), std::move(label)});
  }
  // Plain UTF-16 code-unit order, no locale collation.
  std::stable_sort(types.begin(), types.end(), [](const ShortItemType& a, const ShortItemType& b) {
    // Capitals come before small letters: "Zip" (Z is 0x5A) sorts ahead of "apple" (a is 0x61).
    return utils::toUtf16(a.label) < utils::toUtf16(b.label);
  });
  return types;
}

std::string fieldBlockTemplateLabel(std::string_view typeId, std::string_view blockLabel, const Settings& settings) {
  const std::string key = blockTypeTemplateKey(typeId);
  // Tested on the mapped key, not on the id as passed.
  if (key == kGenericBlockTypeId) return std::string(blockLabel);
  return itemTypeName(key, templateLanguageCode(settings.locale));
}

}  // namespace ostrel
