/*
 * Estimates how hard a password is to guess and words the resulting crack time in English or
 * French. The estimate starts as length times log2 of the character pool, then passes through
 * checks for common passwords, repetition, runs, low variety and dictionary words, each of which
 * can lower it by a factor or a cap but not raise it. Level, score and crack seconds all come from
 * the final bits. UTF-8 input is converted first and takes the same path; the dictionary and the
 * case-folding locale are built on first use and kept.
 */
#include "core/utils/password_strength.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/utils/number_text.h"

namespace ostrel {

namespace detail {
// Generated at build time from the EFF large word list.
extern const std::string_view kStrengthDictionaryWords[];
// Must not exceed the array's real length: dictionary() reads exactly this many entries.
extern const std::size_t kStrengthDictionaryWordCount;
}  // namespace detail

namespace {

// Compared with the lower-cased text as a whole, so entries must be lower case; "PassWord"
// matches, "password2" does not.
const std::u16string_view kCommonPasswords[] = {u"password", u"password1", u"123456",   u"12345678", u"123456789",
                                                u"qwerty",   u"abc123",    u"letmein",  u"welcome",  u"monkey",
                                                u"dragon",   u"master",    u"sunshine", u"princess", u"football",
                                                u"iloveyou", u"admin",     u"passw0rd", u"p@ssw0rd"};

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// ASCII only, so an accented letter ends a letter run and counts as another kind of character.
bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Code points of the text; a valid surrogate pair is one, a lone surrogate its own.
template <typename F>
void forEachCodePoint(std::u16string_view text, F&& f) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; the extra increment
      // then skips its second half.
      f(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else {
      f(char32_t(c));
    }
  }
}

// Simple Unicode lower-casing of each code unit (surrogates untouched), through
// the C library's UTF-8 locale so that non-ASCII letters fold too.
std::u16string toLower(std::u16string_view text) {
  // Created once and kept for the life of the process. If the locale is unavailable the handle is
  // zero and only A-Z are folded.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  // Built unit by unit: copying the view whole trips a false -Wstringop-overflow in g++ 12 at -O3.
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c >= u'A' && c <= u'Z') {
      c = char16_t(c - u'A' + u'a');
    } else if (c >= 0x80 && !(c >= 0xD800 && c <= 0xDFFF) && utf8 != locale_t(0)) {
      const wint_t lower = towlower_l(wint_t(c), utf8);
      // A result that does not fit one ordinary unit is dropped, so the output keeps the input's
      // length and positions, which the dictionary search counts on.
      if (lower <= 0xFFFF && !(lower >= 0xD800 && lower <= 0xDFFF)) c = char16_t(lower);
    }
    out.push_back(c);
  }
  return out;
}

const std::unordered_set<std::string_view>& dictionary() {
  // The set holds views into the static word array, not copies of the words.
  static const std::unordered_set<std::string_view> words(
      detail::kStrengthDictionaryWords, detail::kStrengthDictionaryWords + detail::kStrengthDictionaryWordCount);
  return words;
}

// Malformed input does not fail: each byte that starts no valid sequence becomes U+FFFD and
// decoding resumes at the next byte. A sequence never yields more units than it has bytes, so one
// reservation suffices.
std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // Zero marks a stray continuation byte (0x80 to 0xBF), which cannot start a character.
    std::size_t size = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    char32_t cp = 0xFFFD;
    if (size == 1) {
      cp = b0;
    } else if (size > 1 && b0 <= 0xF4 && i + size <= text.size()) {
      // The mask keeps the lead byte's payload bits: for E2 82 AC it is 0x0F, leaving 2, and the
      // two following bytes complete U+20AC.
      char32_t v = b0 & (0x7F >> size);
      bool ok = true;
      for (std::size_t k = 1; k < size && ok; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        ok = (b & 0xC0) == 0x80;
        v = (v << 6) | (b & 0x3F);
      }
      // Smallest code point for each sequence length, rejecting overlong forms: C0 AF decodes to
      // 0x2F, below 0x80, and becomes two U+FFFD.
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= kMin[size] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
      } else {
        size = 1;
      }
    } else {
      size = 1;
    }
    i += size;
    if (cp >= 0x10000) {
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

}  // namespace

namespace password_strength_detail {

// Each limit belongs to the level above it: exactly 34 bits is fair.
PasswordStrengthLevel levelForBits(double bits) {
  if (bits < 24) return PasswordStrengthLevel::veryWeak;
  if (bits < 34) return PasswordStrengthLevel::weak;
  if (bits < 46) return PasswordStrengthLevel::fair;
  if (bits < 60) return PasswordStrengthLevel::good;
  return PasswordStrengthLevel::strong;
}

// True when the whole text is two or more copies of one block: "abcabc" has period 3, while
// "abcab" fails because its length has no fitting divisor.
bool isRepeatedPattern(std::u16string_view text) {
  const std::size_t n = text.size();
  if (n < 4) return false;
  for (std::size_t p = 1; p <= n / 2; ++p) {
    if (n % p != 0) continue;
    bool repeated = true;
    for (std::size_t i = p; i < n && repeated; ++i) repeated = text[i] == text[i - p];
    if (repeated) return true;
  }
  return false;
}

// Looks for four neighbouring units whose codes each rise by one or each fall by one, ignoring
// case: "aBcD" and "4321" match, "abdc" does not.
bool hasSimpleRun(std::u16string_view text) {
  if (text.size() < 4) return false;
  const std::u16string lower = toLower(text);
  for (std::size_t i = 0; i + 3 < lower.size(); ++i) {
    bool up = true;
    bool down = true;
    for (std::size_t k = 1; k < 4; ++k) {
      const int step = int(lower[i + k]) - int(lower[i + k - 1]);
      up = up && step == 1;
      down = down && step == -1;
    }
    if (up || down) return true;
  }
  return false;
}

// Counts code points, so a surrogate pair is one character here although it adds two to the
// length.
int uniqueCharCount(std::u16string_view text) {
  std::unordered_set<char32_t> seen;
  forEachCodePoint(text, [&](char32_t c) { seen.insert(c); });
  return int(seen.size());
}

// Share of the most frequent code unit: "banana" gives 3/6 = 0.5.
double maxSingleCharFrequencyFraction(std::u16string_view text) {
  if (text.empty()) return 0;
  std::unordered_map<char16_t, int> counts;
  int best = 0;
  for (char16_t c : text) best = std::max(best, ++counts[c]);
  return double(best) / double(text.size());
}

int maxContiguousLetterRunLength(std::u16string_view text) {
  int best = 0;
  int run = 0;
  for (char16_t c : text) {
    run = isAsciiLetter(c) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// Recognises short texts that keep switching between letters and digits. "a1b2c3" has 6 runs, all
// of length one, against a needed max(ceil(3.3), 5) = 5, so it matches; "abc123" has 2 runs and
// does not.
bool structuredFragmentedAlphanumeric(std::u16string_view text) {
  const std::size_t n = text.size();
  if (n < 6 || n > 14) return false;
  bool letter = false;
  bool digit = false;
  for (char16_t c : text) {
    if (isAsciiLetter(c)) {
      letter = true;
    } else if (isAsciiDigit(c)) {
      digit = true;
    } else {
      return false;
    }
  }
  if (!letter || !digit) return false;
  int runs = 0;
  int singles = 0;
  std::size_t i = 0;
  while (i < n) {
    // Other characters were rejected above, so equal isAsciiLetter results mean both are letters
    // or both are digits.
    std::size_t j = i + 1;
    while (j < n && isAsciiLetter(text[j]) == isAsciiLetter(text[i])) ++j;
    ++runs;
    if (j - i == 1) ++singles;
    i = j;
  }
  const int needed = std::max(int(std::ceil(0.55 * double(n))), 5);
  return runs >= needed && double(singles) / double(runs) >= 0.65;
}

// Recognises a word-like core dressed with symbols and no digits: in "!summer!" the run of 6
// letters reaches 0.45 * 8 = 3.6. At least one lower-case letter is required.
bool symbolDecoratedLetterCore(std::u16string_view text) {
  const std::size_t n = text.size();
  if (n < 6 || n > 14) return false;
  bool other = false;
  bool letter = false;
  bool lower = false;
  for (char16_t c : text) {
    if (isAsciiDigit(c)) return false;
    if (isAsciiLetter(c)) {
      letter = true;
      lower = lower || (c >= u'a' && c <= u'z');
    } else {
      other = true;
    }
  }
  if (!other || !letter || !lower) return false;
  return double(maxContiguousLetterRunLength(text)) >= 0.45 * double(n);
}

std::optional<int> longestDictionarySubstringLength(std::u16string_view text) {
  const std::u16string lower = toLower(text);
  const std::size_t n = lower.size();
  if (n < 5) return std::nullopt;
  const auto& words = dictionary();
  std::string candidate;
  // Sizes go from longest to shortest, so the first hit is the answer. Matches span 5 to 12
  // letters; a longer word is not found whole.
  for (std::size_t size = std::min<std::size_t>(n, 12); size >= 5; --size) {
    for (std::size_t start = 0; start + size <= n; ++start) {
      candidate.clear();
      bool plain = true;
      for (std::size_t k = start; k < start + size && plain; ++k) {
        const char16_t c = lower[k];
        plain = c >= u'a' && c <= u'z';
        // The narrowing may garble a non-ASCII unit, but plain is then false and the candidate is
        // not looked up.
        candidate += char(c);
      }
      // The dictionary holds only words of a-z, so nothing else can match.
      if (plain && words.count(candidate)) return int(size);
    }
  }
  return std::nullopt;
}

// Computes 2^bits divided by the guess rate through logarithms, so the power itself cannot
// overflow. 60 bits give about 9.6e12 seconds; exponents above 300 become infinity before nearing
// the limit of double.
double estimateCrackSeconds(double bits) {
  if (bits <= 0) return 0;
  const double e = bits * std::log10(2.0) - std::log10(kStrengthGuessesPerSecond);
  if (e > 300) return INFINITY;
  return std::pow(10.0, e);
}

std::size_t dictionarySize() { return dictionary().size(); }

}  // namespace password_strength_detail

// The order of the steps matters: a cap limits what earlier factors left, and later factors reduce
// a capped value further. "123456" starts near 19.9 bits, is capped at 8 as a common password,
// drops to 5.2 for its run and to about 4.3 for having a single character class.
PasswordStrengthAnalysis analyzePasswordStrength(std::u16string_view text) {
  using namespace password_strength_detail;
  const std::size_t n = text.size();
  if (n == 0) return {};

  bool lower = false, upper = false, digit = false, symbol = false, nonAscii = false;
  forEachCodePoint(text, [&](char32_t c) {
    if (c >= U'a' && c <= U'z') {
      lower = true;
    } else if (c >= U'A' && c <= U'Z') {
      upper = true;
    } else if (c >= U'0' && c <= U'9') {
      digit = true;
    } else if (c <= 127) {
      symbol = true;
    } else {
      nonAscii = true;
    }
  });
  const int pool =
      std::max((lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (symbol ? 33 : 0) + (nonAscii ? 96 : 0), 2);
  // The pool adds up the kinds present: "aB3!" has 26 + 26 + 10 + 33 = 95, so 4 * 6.57 is about
  // 26.3 bits.
  double bits = std::log2(double(pool)) * double(n);

  const std::u16string lowered = toLower(text);
  if (std::find(std::begin(kCommonPasswords), std::end(kCommonPasswords), std::u16string_view(lowered)) !=
      std::end(kCommonPasswords)) {
    bits = std::min(bits, 8.0);
  }
  // Pattern penalties stack: "abcdabcd" is both repeated and a run, leaving 0.45 * 0.65, about
  // 29%.
  if (isRepeatedPattern(text)) bits *= 0.45;
  if (hasSimpleRun(text)) bits *= 0.65;

  const double variety = double(uniqueCharCount(text)) / double(n <= 1 ? 1 : n);
  // "aaaaaaab" has variety 2/8 = 0.25 and keeps 0.55 + 0.1125, about 66%.
  if (variety < 0.35 && n >= 4) bits *= 0.55 + 0.45 * variety;

  const int classes = int(lower) + int(upper) + int(digit);
  // Applies to a text of letters in one case, of digits, or without any ASCII letter or digit; one
  // symbol beside a letter avoids it.
  if ((symbol || nonAscii) ? classes == 0 : classes == 1) bits *= 0.82;

  if (structuredFragmentedAlphanumeric(text)) bits *= 0.71;
  if (symbolDecoratedLetterCore(text)) bits *= 0.66;

  if (n >= 5 && maxSingleCharFrequencyFraction(text) >= 0.2) {
    // Counts only the characters really used: "aaaaabbbbb" is capped at log2(2) * 10 = 10 bits.
    // The floor of 2 keeps a single repeated character from giving zero.
    bits = std::min(bits, std::log2(double(std::max(uniqueCharCount(text), 2))) * double(n));
  }

  if (const auto d = longestDictionarySubstringLength(text)) {
    const double dn = double(*d);
    if (n <= 16 || dn / double(n) >= 0.42) {
      // A 7-letter word in a 9-unit text caps at 7.7 + 12 + 7.2 = 26.9 bits; units beyond ten
      // outside the word add nothing. In a text over 16 units where the word covers less than 42%,
      // only the mild factor below applies.
      bits = std::min(bits, 1.1 * dn + 12 + 3.6 * std::min(double(n) - dn, 10.0));
    } else {
      bits *= 0.92;
    }
  }

  // Clamped before use so that level, score and crack time agree on one value.
  bits = std::clamp(bits, 0.0, 512.0);
  PasswordStrengthAnalysis result;
  result.level = levelForBits(bits);
  result.entropyBits = bits;
  result.score = std::clamp(bits / kStrengthFullScoreBits, 0.0, 1.0);
  result.crackSeconds = estimateCrackSeconds(bits);
  return result;
}

PasswordStrengthAnalysis analyzePasswordStrength(std::string_view passwordUtf8) {
  std::u16string text = utf8ToUtf16(passwordUtf8);
  const auto result = analyzePasswordStrength(std::u16string_view(text));
  std::fill(text.begin(), text.end(), u'\0');
  return result;
}

std::string formatPasswordCrackTime(double x, bool french) {
  // Must come first: rounding an infinite or NaN value to an integer has no defined result.
  if (!std::isfinite(x) || x > 1e20) {
    return french ? "bien au-del\u00e0 d\u2019une attaque par force brute r\u00e9aliste"
                  : "far beyond practical brute force";
  }
  if (x < 0.95) return french ? "moins d\u2019une seconde" : "less than a second";
  // Appended piece by piece: "~" + std::string trips a false -Wstringop-overflow in g++ 12 at -O3.
  const auto approx = [](const char* number, const char* unit) {
    std::string text("~");
    text.append(number);
    text.append(unit);
    return text;
  };
  // Rounds to the nearest whole unit, halves upward: 5400 s is 1.5 h and prints "~2 h". A value
  // just under a limit is not carried over, so 3599 s prints "~60 min".
  const auto rounded = [&](double v, long long lo, long long hi, const char* unit) {
    const std::string number = std::to_string(std::clamp(static_cast<long long>(std::llround(v)), lo, hi));
    return approx(number.c_str(), unit);
  };
  if (x < 60) {
    // One decimal is kept below 9.5 s; from there on the value rounds to 10 or more and prints
    // whole.
    const std::string number =
        x >= 9.5 ? std::to_string(static_cast<long long>(std::llround(x))) : fixedDecimalText(x, 1);
    return approx(number.c_str(), " s");
  }
  if (x < 3600) return rounded(x / 60, 1, 999999, " min");
  if (x < 86400) return rounded(x / 3600, 1, 99999, " h");
  if (x < 31557600) return rounded(x / 86400, 1, 9999, french ? " jours" : " days");
  // A year is 365.25 days. Years run up to 800 and centuries from 8 up to 8000, so 9.6e12 s prints
  // "~3044 centuries"; anything longer gets the closing phrase.
  if (x < 25246080000.0) return rounded(x / 31557600, 1, 9999, french ? " ans" : " years");
  if (x < 25246080000000.0) return rounded(x / 3155760000.0, 1, 9999999, french ? " si\u00e8cles" : " centuries");
  return french ? "bien au-del\u00e0 d\u2019une attaque par force brute r\u00e9aliste"
                : "far beyond practical brute force";
}

}  // namespace ostrel
