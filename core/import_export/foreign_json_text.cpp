#include "core/import_export/foreign_json_text.h"

#include "core/errors.h"
#include "core/utils/json_text_form.h"

namespace ostrel::foreign_json {

namespace json = boost::json;

std::string plainText(const json::value* value) {
  if (!value || value->is_null()) return {};
  if (value->is_string()) return std::string(value->get_string());
  return jsonTextForm(*value);
}

std::optional<std::string> optionalText(const json::value* value) {
  if (!value || value->is_null()) return std::nullopt;
  return plainText(value);
}

std::string literalText(const json::value* value) {
  if (!value || value->is_null()) return "null";
  return plainText(value);
}

const json::value* member(const json::object& object, std::string_view key) { return object.if_contains(key); }

const json::array* listOrAbsent(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value || value->is_null()) return nullptr;
  if (!value->is_array()) throw FormatError("\"" + std::string(key) + "\" is not a list");
  return &value->get_array();
}

const json::object* objectOrAbsent(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value || value->is_null()) return nullptr;
  if (!value->is_object()) throw FormatError("\"" + std::string(key) + "\" is not an object");
  return &value->get_object();
}

const json::object& emptyObject() {
  static const json::object empty;
  return empty;
}

}  // namespace ostrel::foreign_json
