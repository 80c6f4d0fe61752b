#pragma once

// A JSON value kept as its compact text inside a string value until someone
// reads it. A parsed value costs three to four times its text; item histories
// are most of a vault's text and are rarely read, so the vault keeps them
// packed. The string starts with a token drawn once per process: text from a
// file or a peer can never pass for a packed value, so only text this process
// parsed and checked is ever written back verbatim.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utils/json_access.h"

namespace ostrel::utils {

bool isPackedJson(const json::value& value) noexcept;
// What every packed string starts with: one control character, then
// letters and digits.
std::string_view packedJsonToken() noexcept;
// The JSON text of a packed value; empty for any other value.
std::string_view packedJsonText(const json::value& value) noexcept;
// Text that must already be valid compact JSON (see isValidJsonText).
json::string packJsonText(std::string_view text, json::storage_ptr storage);
// The same with room for `size` bytes of text after the token, left for the
// caller to write (through data()): for a parse that copies many at once.
json::string packedJsonWithRoom(std::size_t size, json::storage_ptr storage);

// Replaces a packed value by its parse, allocated from the value's own
// storage; other values are left as they are. FormatError when the text does
// not parse (never for text that was checked before packing).
void unpackJson(json::value& value);
// The parse of a packed value into the given storage (a copy of any other).
json::value unpackedJson(const json::value& value, json::storage_ptr storage = {});

// Whether the text is one JSON value nesting no deeper than maxDepth; builds nothing.
bool isValidJsonText(std::string_view text, std::size_t maxDepth) noexcept;

// A json::basic_parser handler that accepts every event and keeps nothing:
// checks the grammar alone, or is the base of a handler that keeps a few.
struct IgnoredJsonEvents {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(std::size_t, json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t, json::error_code&) { return true; }
  bool on_key_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_key(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
  bool on_double(double, json::string_view, json::error_code&) { return true; }
  bool on_bool(bool, json::error_code&) { return true; }
  bool on_null(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

}  // namespace ostrel::utils
