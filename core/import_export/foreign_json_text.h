#pragma once

// The three readings of a decoded JSON value as text used by the foreign
// JSON readers, and checked access to their containers.

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::foreign_json {

// Parses an import file's JSON (nesting limited as for every outside JSON).
// Bad text raises FormatError("invalid JSON at line L, column C: ..."), so the
// user learns where the file is damaged.
boost::json::value parseDocument(std::string_view text);

// Missing or null: ""; a string unchanged; any other value its text form.
std::string plainText(const boost::json::value* value);
// Missing or null: none.
std::optional<std::string> optionalText(const boost::json::value* value);
// Missing or null: "null".
std::string literalText(const boost::json::value* value);

const boost::json::value* member(const boost::json::object& object, std::string_view key);
// A list or absent (null counts as absent); FormatError for anything else.
const boost::json::array* listOrAbsent(const boost::json::object& object, std::string_view key);
// An object or absent; FormatError for anything else.
const boost::json::object* objectOrAbsent(const boost::json::object& object, std::string_view key);
const boost::json::object& emptyObject();

}  // namespace ostrel::foreign_json
