#include "core/utils/text.h"

#include "core/errors.h"
#include "core/log.h"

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

std::int64_t currentTimeMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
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

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

}  // namespace

std::string toUpperText(std::string_view text) { return mapText(text, true); }
std::string toLowerText(std::string_view text) { return mapText(text, false); }

std::string trimText(std::string_view text) {
  const auto cps = toUtf32(text);
  std::size_t b = 0;
  std::size_t e = cps.size();
  while (b < e && isWhiteSpace(cps[b])) ++b;
  while (e > b && isWhiteSpace(cps[e - 1])) --e;
  return toUtf8(std::u32string_view(cps).substr(b, e - b));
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

}  // namespace ostrel::utils
