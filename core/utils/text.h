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

// Unicode-aware helpers on UTF-8 text (invalid bytes read as U+FFFD).
std::string trimText(std::string_view text);  // removes leading/trailing Unicode white space
// trimText without a copy: the trimmed part of `text`, or none when the text
// is not well-formed UTF-8 (trimText mends such text first).
std::optional<std::string_view> trimWellFormedText(std::string_view text) noexcept;
// trimText as a view, and its one-sided forms: bytes that are not well-formed
// UTF-8 are never white space and stay as they are (nothing is mended).
std::string_view trimTextView(std::string_view text) noexcept;
std::string_view trimTextStart(std::string_view text) noexcept;
std::string_view trimTextEnd(std::string_view text) noexcept;
// The trimmed text; none when absent or blank.
std::optional<std::string> trimmedNonBlank(const std::optional<std::string>& text);
// The white space trimText removes: Unicode's White_Space and the byte-order mark.
bool isUnicodeWhiteSpace(char32_t c) noexcept;
// Only the C locale's " \t\n\v\f\r", for protocol, key and command text
// where other white space is data.
bool isAsciiSpace(char c) noexcept;
std::string_view trimAsciiSpace(std::string_view text) noexcept;
std::string toUpperText(std::string_view text);
std::string toLowerText(std::string_view text);
std::u16string toUtf16(std::string_view text);
// toUtf16(toLowerText(text)): the key titles are ordered by. ASCII text, most
// titles, takes a direct path (lists sort tens of thousands of them).
std::u16string lowerCaseSortKey(std::string_view text);
std::u32string toUtf32(std::string_view text);
std::string toUtf8(std::u32string_view text);

// Well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF): exactly what the JSON reader accepts.
bool isValidUtf8(std::string_view text) noexcept;
// isValidUtf8 over a text that comes in pieces cut anywhere, even inside a
// character: valid() once every piece is in.
class Utf8Check {
 public:
  // False as soon as the pieces so far hold a fault.
  bool add(std::string_view piece) noexcept;
  bool valid() const noexcept { return valid_ && carried_ == 0; }

 private:
  unsigned char carry_[4] = {};  // the start of a character the last piece cut
  std::size_t carried_ = 0;
  bool valid_ = true;
};
// The text with every invalid byte replaced by U+FFFD; valid text is
// returned unchanged. Text from outside (file names are bytes on Linux) goes
// through this before it enters a document, so what is saved always reads back.
std::string toValidUtf8(std::string_view text);
// toValidUtf8 on every string and key inside the value.
void replaceInvalidUtf8(json::value& value);
void replaceInvalidUtf8(json::object& object);

// Null (none) or blank after trimming.
bool isEmptyStr(std::optional<std::string_view> text);
bool isEmptyStr(const json::value& text);  // null -> true; a non-text value is not empty

// A name another program or device gives itself, as one line: every run of
// line breaks, controls (C0 and C1) and blanks one space, none at either end,
// bidirectional marks, overrides and noncharacters dropped, bytes that are not UTF-8 read as
// U+FFFD, cut to maxBytes on a character boundary with "…" when longer.
inline constexpr std::size_t kOneShortLineMaxBytes = 80;
std::string oneShortLine(std::string_view text, std::size_t maxBytes = kOneShortLineMaxBytes);

// Two-letter initials shown in place of an item icon ("MyBank Online" -> "MB").
std::string twoLettersFromText(std::string_view text);

}  // namespace ostrel::utils
