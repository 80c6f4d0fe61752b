#include "core/import_export/foreign_json_text.h"

#include "core/errors.h"
#include "core/utils/json_access.h"
#include "core/utils/json_text_form.h"

namespace ostrel::foreign_json {

namespace json = boost::json;

json::value parseDocument(std::string_view text) {
  json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  json::stream_parser parser({}, options);
  json::error_code error;
  // On failure `consumed` is the offset of the first character that broke the text.
  const std::size_t consumed = parser.write(text.data(), text.size(), error);
  if (!error) parser.finish(error);
  if (!error) return parser.release();
  const std::string_view before = text.substr(0, std::min(consumed, text.size()));
  std::size_t line = 1;
  std::size_t column = 1;
  for (const char c : before) {
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;
    }
  }
  throw FormatError("invalid JSON at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                    error.message());
}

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
