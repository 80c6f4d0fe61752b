#pragma once

// A JSON value kept as its compact text inside a string value until someone
// reads it. A parsed value costs three to four times its text; item histories
// are most of a vault's text and are rarely read, so the vault keeps them
// packed. The string starts with a token drawn once per process: text from a
// file or a peer can never pass for a packed value, so only text this process
// parsed and checked is ever written back verbatim.

#include <cstddef>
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

// Replaces a packed value by its parse, allocated from the value's own
// storage; other values are left as they are. FormatError when the text does
// not parse (never for text that was checked before packing).
void unpackJson(json::value& value);
// The parse of a packed value into the given storage (a copy of any other).
json::value unpackedJson(const json::value& value, json::storage_ptr storage = {});

// Whether the text is one JSON value nesting no deeper than maxDepth; builds nothing.
bool isValidJsonText(std::string_view text, std::size_t maxDepth) noexcept;

}  // namespace ostrel::utils
