#pragma once

// Small numbers and Unicode-aware text helpers.

#include "core/utils/json_access.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::utils {

// 0 .. max-1 from an ordinary per-thread generator: ids and file-name parts,
// never anything that protects a secret. max must be positive.
inline constexpr std::int64_t kRandomIntDefaultMax = std::int64_t{1} << 32;
std::int64_t randomInt(std::int64_t max = kRandomIntDefaultMax);

// Milliseconds since the Unix epoch from the system clock.
std::int64_t currentTimeMillis();

// Unicode-aware helpers on UTF-8 text (invalid bytes read as U+FFFD).
std::string trimText(std::string_view text);  // removes leading/trailing Unicode white space
std::string toUpperText(std::string_view text);
std::string toLowerText(std::string_view text);
std::u16string toUtf16(std::string_view text);
std::u32string toUtf32(std::string_view text);
std::string toUtf8(std::u32string_view text);

// Null (none) or blank after trimming.
bool isEmptyStr(std::optional<std::string_view> text);
bool isEmptyStr(const json::value& text);  // null -> true; a non-text value is not empty

// Two-letter initials shown in place of an item icon ("MyBank Online" -> "MB").
std::string twoLettersFromText(std::string_view text);

}  // namespace ostrel::utils
