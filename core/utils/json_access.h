#pragma once

// Checked access to JSON that may come from outside (vault documents from
// peers, backups, imports): every wrong type becomes a FormatError with a
// message naming the key, never undefined behaviour.
//
// Numbers: a document may hold the same id as int64, uint64 or an integral
// double depending on who wrote it. Ids and timestamps are therefore always
// read through jsonToInt64 / idEquals / jsonEquals / jsonHash, which treat
// these three forms of one integer as the same value.

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

namespace json = boost::json;

// Deepest nesting accepted when parsing text from outside.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses JSON text with the nesting limit above. Bad text raises
// FormatError("invalid JSON: ...").
json::value parseJson(std::string_view text);
// The same, allocating the result from the given storage.
json::value parseJson(std::string_view text, json::storage_ptr storage);

// Compact JSON text (no whitespace, keys in insertion order).
std::string toJsonText(const json::value& value);

// "null", "bool", "integer", "real", "string", "array", "object".
const char* jsonKindName(const json::value& value) noexcept;

// The integer a number stands for: int64, uint64 up to INT64_MAX, or a double
// with an integral value in range. Anything else gives none.
std::optional<std::int64_t> jsonToInt64(const json::value& value) noexcept;

// True when value is a number standing for the integer id.
bool idEquals(const json::value& value, std::int64_t id) noexcept;

// Deep equality where numbers compare by value across int64/uint64/double
// (5, 5u and 5.0 are equal); objects compare as sets of members.
bool jsonEquals(const json::value& a, const json::value& b) noexcept;

// Hash consistent with jsonEquals.
std::size_t jsonHash(const json::value& value) noexcept;

// --- Reading a member of an object. "Absent" and null read the same. ---

// The member, or nullptr when absent or null.
const json::value* findMember(const json::object& object, std::string_view key) noexcept;
json::value* findMember(json::object& object, std::string_view key) noexcept;

// None when absent or null; FormatError when not an integral number.
std::optional<std::int64_t> optInt64(const json::object& object, std::string_view key);
// None when absent or null; FormatError when not a string.
std::optional<std::string> optString(const json::object& object, std::string_view key);
// None when absent or null; FormatError when not a boolean.
std::optional<bool> optBool(const json::object& object, std::string_view key);

// The value as the named kind; FormatError("<what> must be an array, found
// null") otherwise.
json::object& requireObject(json::value& value, std::string_view what);
const json::object& requireObject(const json::value& value, std::string_view what);
json::array& requireArray(json::value& value, std::string_view what);
const json::array& requireArray(const json::value& value, std::string_view what);
std::int64_t requireInt64(const json::value& value, std::string_view what);
const json::string& requireString(const json::value& value, std::string_view what);
bool requireBool(const json::value& value, std::string_view what);

// Removes a member keeping the order of the others (Boost's plain erase
// moves the last member into the hole). References into the object are
// invalidated. True when the key was there.
bool eraseKey(json::object& object, std::string_view key) noexcept;

// A value holding the integer in its canonical stored form (int64).
inline json::value int64Value(std::int64_t v) { return json::value(v); }

}  // namespace ostrel
