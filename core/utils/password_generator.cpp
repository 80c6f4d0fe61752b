/*
 * Draws passwords, PINs and passphrases from OsRandom and loads the word list that passphrases
 * use. A password begins with one character from each selected pool, is filled up under
 * punctuation limits, topped up if punctuation is still short, and shuffled last; the steps depend
 * on that order. A word list passes from a file reader through the parser into a loader that keeps
 * the outcome, and the passphrase generator receives the words as an argument.
 */
#include "core/utils/password_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/crypto/os_random.h"
#include "core/crypto/secure_bytes.h"
#include "core/errors.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

// The pool must not be empty: an index below zero characters does not exist.
char drawFrom(OsRandom& random, std::string_view pool) { return pool[random.below(std::uint32_t(pool.size()))]; }

bool isPunctuation(std::string_view pool, char c) { return pool.find(c) != std::string_view::npos; }

// Fisher-Yates: position i-1 swaps with one of the positions 0 to i-1, itself included, so uniform
// draws make all orders equally likely.
void shuffle(OsRandom& random, std::string& text) {
  for (std::size_t i = text.size(); i > 1; --i) {
    std::swap(text[i - 1], text[random.below(std::uint32_t(i))]);
  }
}

template <typename T>
void shuffle(OsRandom& random, std::vector<T>& items) {
  for (std::size_t i = items.size(); i > 1; --i) {
    std::swap(items[i - 1], items[random.below(std::uint32_t(i))]);
  }
}

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

std::string_view passwordPunctuationPool(bool avoidAmbiguous) {
  return avoidAmbiguous ? kSafePunctuationPool : kPunctuationPool;
}

std::string generatePassword(const PasswordOptions& o) {
  const std::string_view lower = o.avoidAmbiguous ? kLowercasePoolUnambiguous : kLowercasePool;
  const std::string_view upper = o.avoidAmbiguous ? kUppercasePoolUnambiguous : kUppercasePool;
  const std::string_view digits = o.avoidAmbiguous ? kDigitPoolUnambiguous : kDigitPool;
  const std::string_view punct = passwordPunctuationPool(o.avoidAmbiguous);

  std::vector<std::string_view> selected;
  std::string letterDigitPool;  // pool A: a draw is uniform over all its characters
  if (o.lowercase) selected.push_back(lower), letterDigitPool += lower;
  if (o.uppercase) selected.push_back(upper), letterDigitPool += upper;
  if (o.numbers) selected.push_back(digits), letterDigitPool += digits;
  if (o.punctuation) selected.push_back(punct);
  if (selected.empty()) return {};

  // Raised to the number of pools so that each can place its character: a length of 2 with four
  // pools becomes 4.
  int length = std::min(std::max(o.length, int(selected.size())), kMaxPasswordLength);
  int minPunct = 0;
  int maxPunct = 0;
  if (o.punctuation) {
    const int m = std::max(o.minSpecialChars, 0);
    // About 15% of the length may be punctuation, or the requested minimum if larger: length 30
    // allows floor(4.5) = 4, but a minimum of 6 allows 6. Hence maxPunct is never below minPunct.
    maxPunct = std::clamp(std::max(int(std::floor(0.15 * length)), m), 0, length);
    minPunct = std::clamp(m, 0, length);
  }
  if (o.punctuation && selected.size() == 1) {
    length = std::min(length, maxPunct);
    minPunct = std::min(minPunct, length);
    maxPunct = std::min(maxPunct, length);
  }

  OsRandom random;
  std::string result;
  result.reserve(std::size_t(std::max(length, int(selected.size()))));
  for (std::string_view pool : selected) result += drawFrom(random, pool);
  // The pool loop above has already placed one punctuation character when that pool is selected.
  int count = o.punctuation ? 1 : 0;

  const int remaining = length - int(result.size());
  for (int i = 0; i < remaining; ++i) {
    const int left = remaining - i - 1;
    const int needed = minPunct - count;
    // With length 12, four pools and a minimum of 3, eight places remain and two more punctuation
    // characters are needed. If none came by chance, the last two places are forced.
    const bool forced = o.punctuation && needed > 0 && needed > left;
    const bool allowed = o.punctuation && count < maxPunct;
    bool takePunct = false;
    if (allowed) {
      if (forced || letterDigitPool.empty()) {
        takePunct = true;
      } else {
        // Punctuation is favoured until the minimum is met, then a coin decides until maxPunct
        // stops it.
        takePunct = needed > 0 ? random.unitReal() < 0.65 : random.coin();
      }
    }
    if (takePunct) {
      result += drawFrom(random, punct);
      ++count;
    } else if (!letterDigitPool.empty()) {
      result += drawFrom(random, letterDigitPool);
    }
  }

  // A minimum can exceed what the remaining places hold: length 12 with a minimum of 12 reaches 9
  // after the loop, so the three letters and digits are overwritten here, at the cost of those
  // pools' guaranteed characters.
  if (o.punctuation && count < minPunct) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < result.size(); ++i) {
      if (!isPunctuation(punct, result[i])) positions.push_back(i);
    }
    shuffle(random, positions);
    for (std::size_t pos : positions) {
      if (count >= minPunct) break;
      result[pos] = drawFrom(random, punct);
      ++count;
    }
  }

  // Without this the first characters would follow pool order and forced punctuation would gather
  // at the end.
  shuffle(random, result);
  return result;
}

std::string generatePin(const PinOptions& o) {
  const std::string_view digits = o.avoidAmbiguousDigits ? kDigitPoolUnambiguous : kDigitPool;
  const int length = std::clamp(o.length, kMinPinLength, kMaxPinLength);
  OsRandom random;
  std::string pin;
  pin.reserve(std::size_t(length));
  for (int i = 0; i < length; ++i) pin += drawFrom(random, digits);
  return pin;
}

std::string generatePassphrase(const PassphraseOptions& o, const std::vector<std::string>& words) {
  if (words.empty()) throw Error("Passphrase wordlist is empty");
  const int count = std::clamp(o.wordCount, kMinPassphraseWords, kMaxPassphraseWords);
  const bool knownSeparator = o.separator == " " || o.separator == "-" || o.separator == "_" || o.separator.empty();
  // A separator outside the four accepted ones, such as ".", is replaced by a space.
  const std::string separator = knownSeparator ? o.separator : " ";

  OsRandom random;
  // The words are drawn first so that the text is reserved once: a grown
  // buffer would leave part of the phrase behind, unwiped.
  std::array<std::uint32_t, kMaxPassphraseWords> picks{};
  std::size_t size = o.includeNumber ? 1 : 0;
  for (int i = 0; i < count; ++i) {
    picks[std::size_t(i)] = random.below(std::uint32_t(words.size()));
    // Words may repeat, as each draw is independent. Words of 5, 4 and 6 bytes with a one-byte
    // separator and a number need 1 + 5 + 5 + 7 = 18.
    size += words[picks[std::size_t(i)]].size() + (i > 0 ? separator.size() : 0);
  }
  std::string text;
  text.reserve(size);
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    const std::size_t start = text.size();
    text += words[picks[std::size_t(i)]];
    // Changes ASCII letters alone, so bytes of multi-byte UTF-8 characters stay intact and the
    // reserved size still fits.
    if (o.capitalize && text.size() > start) {
      text[start] = asciiUpper(text[start]);
      for (std::size_t k = start + 1; k < text.size(); ++k) text[k] = asciiLower(text[k]);
    }
  }
  secureWipe(picks.data(), sizeof picks);
  if (o.includeNumber) text += char('0' + random.below(10));
  return text;
}

std::vector<std::string> parsePassphraseWordlist(std::string_view text) {
  std::vector<std::string> words;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = utils::trimAsciiSpace(text.substr(0, eol));
    // The last line may lack a newline; emptying the text then ends the loop.
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    std::string_view word = line;
    if (tab != std::string_view::npos) {
      const std::size_t next = line.find('\t', tab + 1);
      // Takes what lies between the first and second tab, so "11111", tab, "abacus" gives "abacus"
      // and further columns are ignored.
      word = utils::trimAsciiSpace(
          line.substr(tab + 1, next == std::string_view::npos ? std::string_view::npos : next - tab - 1));
    }
    if (!word.empty()) words.emplace_back(word);
  }
  if (words.empty()) throw Error("Passphrase wordlist is empty");
  return words;
}

// The lock is held while reading, so concurrent first callers wait for one load. The returned
// reference outlives the lock because words_ does not change after that load, but it must not
// outlive the loader.
const std::vector<std::string>& PassphraseWordlistLoader::words() {
  std::lock_guard lock(mutex_);
  if (!done_) {
    // Set before the read so that a failure also counts as the one attempt and is rethrown from
    // failure_ later.
    done_ = true;
    try {
      words_ = parsePassphraseWordlist(read_());
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  if (failure_) std::rethrow_exception(failure_);
  return words_;
}

PassphraseWordlistLoader::Reader passphraseWordlistFileReader(std::filesystem::path path) {
  // The file is opened when the reader is called, not when it is made. An empty file yields an
  // empty text here, which the parser then rejects.
  return [path = std::move(path)]() -> std::string {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    if (in) out << in.rdbuf();
    if (!in || in.bad()) throw IoError(std::string("Could not read word list ").append(path.string()));
    return out.str();
  };
}

}  // namespace ostrel
