#include "core/utils/text.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/utils/safe_file_name.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace ostrel::utils {

namespace fs = std::filesystem;

std::int64_t randomInt(std::int64_t max) {
  if (max <= 0) throw ArgumentError("max", "must be positive");
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::int64_t>(0, max - 1)(generator);
}

std::u32string toUtf32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    std::size_t need = 0;
    char32_t min = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      need = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      need = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      need = 3, cp = c & 0x07, min = 0x10000;
    } else {
      cp = 0xFFFD;
    }
    if (need > 0) {
      bool ok = true;
      for (std::size_t k = 1; ok && k <= need; ++k) {
        if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
          ok = false;
        else
          cp = (cp << 6) | (p[i + k] & 0x3F);
      }
      if (ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        len = need + 1;
      } else {
        cp = 0xFFFD;
        len = 1;
      }
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string toUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char32_t cp : toUtf32(text)) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at p[i], or 0 when the byte there
// does not start one. The second byte's range excludes overlong forms,
// surrogates and values past U+10FFFF.
std::size_t utf8SequenceLength(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
  const unsigned char c = p[i];
  if (c < 0x80) return 1;
  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    need = 2, low = 0xA0;
  } else if (c == 0xED) {
    need = 2, high = 0x9F;
  } else if (c >= 0xE1 && c <= 0xEF) {
    need = 2;
  } else if (c == 0xF0) {
    need = 3, low = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else if (c == 0xF4) {
    need = 3, high = 0x8F;
  } else {
    return 0;
  }
  if (n - i <= need || p[i + 1] < low || p[i + 1] > high) return 0;
  for (std::size_t k = 2; k <= need; ++k)
    if ((p[i + k] & 0xC0) != 0x80) return 0;
  return need + 1;
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

bool isValidUtf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Whole documents pass through here on every save: skip ASCII a word at a time.
    while (i + 8 <= n) {
      std::uint64_t word = 0;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const std::size_t length = utf8SequenceLength(p, i, n);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

namespace {

// Bytes in the character a lead byte starts; 0 for a byte that starts none.
std::size_t utf8LeadLength(unsigned char c) noexcept {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

}  // namespace

bool Utf8Check::add(std::string_view piece) noexcept {
  if (!valid_) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  std::size_t n = piece.size();
  if (carried_ > 0) {
    // The character the last piece cut is finished here, or carried on.
    const std::size_t need = utf8LeadLength(carry_[0]);
    const std::size_t take = std::min(need - carried_, n);
    std::memcpy(carry_ + carried_, p, take);
    carried_ += take;
    p += take;
    n -= take;
    if (carried_ < need) return true;
    carried_ = 0;
    if (utf8SequenceLength(carry_, 0, need) != need) return valid_ = false;
  }
  // A character cut at the end waits for the next piece.
  std::size_t cut = n;
  for (std::size_t back = 1; back <= std::min<std::size_t>(4, n); ++back) {
    const unsigned char c = p[n - back];
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t length = utf8LeadLength(c);
    if (length > back) cut = n - back;
    break;
  }
  if (!isValidUtf8(std::string_view(reinterpret_cast<const char*>(p), cut))) return valid_ = false;
  carried_ = n - cut;
  std::memcpy(carry_, p + cut, carried_);
  return true;
}

std::string toValidUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Sized exactly first: the text may be a whole plaintext document, and a
  // reallocation would leave an unwiped copy behind.
  std::size_t size = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t length = utf8SequenceLength(p, i, n);
    size += length == 0 ? kReplacementCharacter.size() : length;
    i += length == 0 ? 1 : length;
  }
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < n;) {
    const std::size_t length = utf8SequenceLength(p, i, n);
    if (length == 0) {
      out += kReplacementCharacter;
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

void replaceInvalidUtf8(json::object& object) {
  bool badKey = false;
  for (auto& member : object) {
    replaceInvalidUtf8(member.value());
    if (!isValidUtf8(member.key())) badKey = true;
  }
  if (!badKey) return;
  json::object fixed(object.storage());
  fixed.reserve(object.size());
  for (auto& member : object) fixed[toValidUtf8(member.key())] = std::move(member.value());
  object = std::move(fixed);
}

void replaceInvalidUtf8(json::value& value) {
  switch (value.kind()) {
    case json::kind::string:
      if (!isValidUtf8(value.get_string())) value.get_string() = toValidUtf8(value.get_string());
      break;
    case json::kind::array:
      for (json::value& element : value.get_array()) replaceInvalidUtf8(element);
      break;
    case json::kind::object:
      replaceInvalidUtf8(value.get_object());
      break;
    default:
      break;
  }
}

namespace {

// Case mapping through the C library's Unicode tables, independent of the
// process locale.
locale_t unicodeLocale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t mapCase(char32_t cp, bool upper) {
  if (cp < 0x80) {
    if (upper && cp >= 'a' && cp <= 'z') return cp - 32;
    if (!upper && cp >= 'A' && cp <= 'Z') return cp + 32;
    return cp;
  }
  const locale_t loc = unicodeLocale();
  if (!loc) return cp;
  return static_cast<char32_t>(upper ? towupper_l(static_cast<wint_t>(cp), loc)
                                     : towlower_l(static_cast<wint_t>(cp), loc));
}

std::string mapText(std::string_view text, bool upper) {
  auto cps = toUtf32(text);
  for (auto& cp : cps) cp = mapCase(cp, upper);
  return toUtf8(cps);
}

}  // namespace

bool isUnicodeWhiteSpace(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

bool isAsciiSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimAsciiSpace(std::string_view text) noexcept {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string toUpperText(std::string_view text) { return mapText(text, true); }
std::string toLowerText(std::string_view text) { return mapText(text, false); }

std::u16string lowerCaseSortKey(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) return toUtf16(toLowerText(text));
    out[i] = static_cast<char16_t>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
  }
  return out;
}

namespace {

// The code point of a well-formed sequence of `length` bytes.
char32_t decodeWellFormed(const unsigned char* p, std::size_t length) noexcept {
  if (length == 1) return p[0];
  char32_t cp = p[0] & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return cp;
}

// Whether `text` holds a well-formed white-space code point at [b, e).
bool isWhiteSpaceAt(const unsigned char* p, std::size_t b, std::size_t e) noexcept {
  const std::size_t length = utf8SequenceLength(p, b, e);
  return length != 0 && length == e - b && isUnicodeWhiteSpace(decodeWellFormed(p + b, length));
}

}  // namespace

std::string_view trimTextStart(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t b = 0;
  while (b < text.size()) {
    const std::size_t length = utf8SequenceLength(p, b, text.size());
    if (length == 0 || !isUnicodeWhiteSpace(decodeWellFormed(p + b, length))) break;
    b += length;
  }
  return text.substr(b);
}

std::string_view trimTextEnd(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t e = text.size();
  while (e > 0) {
    // The last code point starts at most three continuation bytes back.
    std::size_t start = e - 1;
    while (start > 0 && e - start < 4 && (p[start] & 0xC0) == 0x80) --start;
    if (!isWhiteSpaceAt(p, start, e)) break;
    e = start;
  }
  return text.substr(0, e);
}

std::string_view trimTextView(std::string_view text) noexcept { return trimTextEnd(trimTextStart(text)); }

std::optional<std::string_view> trimWellFormedText(std::string_view text) noexcept {
  if (!isValidUtf8(text)) return std::nullopt;
  return trimTextView(text);
}

std::string trimText(std::string_view text) {
  // Well-formed text is cut where it stands: readers trim every cell of
  // large files, and a round trip through code points costs four times the
  // text. Only malformed text takes that road, which mends its bytes.
  if (const std::optional<std::string_view> trimmed = trimWellFormedText(text)) return std::string(*trimmed);
  const auto cps = toUtf32(text);
  std::size_t b = 0;
  std::size_t e = cps.size();
  while (b < e && isUnicodeWhiteSpace(cps[b])) ++b;
  while (e > b && isUnicodeWhiteSpace(cps[e - 1])) --e;
  return toUtf8(std::u32string_view(cps).substr(b, e - b));
}

std::optional<std::string> trimmedNonBlank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trimText(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool isEmptyStr(std::optional<std::string_view> text) { return !text || trimText(*text).empty(); }

bool isEmptyStr(const json::value& text) {
  if (text.is_null()) return true;
  if (!text.is_string()) return false;
  return isEmptyStr(std::string_view(text.get_string().data(), text.get_string().size()));
}

std::string twoLettersFromText(std::string_view text) {
  const auto cps = toUtf32(text);
  if (cps.empty()) return "NO";
  auto upper = [](std::u32string s) {
    for (auto& c : s) c = mapCase(c, true);
    return toUtf8(s);
  };
  if (cps.size() == 1) return upper(cps);

  std::u32string capitals;
  for (char32_t c : cps)
    if (c >= 'A' && c <= 'Z') capitals.push_back(c);
  if (capitals.size() >= 2) return toUtf8(capitals.substr(0, 2));

  auto isWord = [](char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  auto isSeparator = [](char32_t c) { return c == '.' || c == '@' || c == ' ' || (c >= '0' && c <= '9'); };
  std::u32string letters(1, cps[0]);
  for (std::size_t i = 0; i + 1 < cps.size();) {
    if (isSeparator(cps[i]) && isWord(cps[i + 1])) {
      letters.push_back(cps[i + 1]);
      i += 2;  // matches do not overlap
    } else {
      ++i;
    }
  }
  if (letters.size() >= 2) return upper(letters.substr(0, 2));
  return upper(cps.substr(0, 2));
}

namespace {

// Marks and controls that reorder the text around them: a name holding one
// would draw its neighbours (the next label, an extension) the other way round.
bool isBidiControl(char32_t c) noexcept {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Code points never meant for interchange: Qt's text layout takes some of
// them (U+FDD0, U+FDD1) for frame marks and breaks the line there.
bool isNoncharacter(char32_t c) noexcept { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// A line break, a control of either range or a plain space.
bool breaksTheLine(char32_t c) noexcept {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == ' ' || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string oneShortLine(std::string_view text, std::size_t maxBytes) {
  std::string line;
  bool blank = false;
  for (const char32_t c : toUtf32(text)) {
    if (isBidiControl(c) || isNoncharacter(c)) continue;
    if (breaksTheLine(c)) {
      blank = true;
      continue;
    }
    if (blank && !line.empty()) line += ' ';
    blank = false;
    line += toUtf8(std::u32string_view(&c, 1));
    if (line.size() > maxBytes) return cutUtf8(std::move(line), maxBytes) + "\u2026";
  }
  return line;
}

}  // namespace ostrel::utils
