#pragma once

// Passwords, PINs and passphrases drawn straight from the OS secure random source.

#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Generator options; the defaults are those of a fresh settings record.
struct PasswordOptions {
  int length = 12;
  bool lowercase = true;
  bool uppercase = true;
  bool numbers = true;
  bool punctuation = true;
  int minSpecialChars = 1;
  bool avoidAmbiguous = true;
};

struct PinOptions {
  int length = 6;
  bool avoidAmbiguousDigits = false;
};

struct PassphraseOptions {
  int wordCount = 6;
  std::string separator = " ";
  bool capitalize = false;
  bool includeNumber = false;
};

inline constexpr std::string_view kLowercasePool = "abcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view kLowercasePoolUnambiguous = "abcdefghijkmnopqrstuvwxyz";
inline constexpr std::string_view kUppercasePool = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view kUppercasePoolUnambiguous = "ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::string_view kDigitPool = "0123456789";
inline constexpr std::string_view kDigitPoolUnambiguous = "123456789";
inline constexpr std::string_view kPunctuationPool = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
// Without quotation mark, apostrophe and grave accent.
inline constexpr std::string_view kSafePunctuationPool = "!#$%&()*+,-./:;<=>?@[\\]^_{|}~";

inline constexpr int kMinPinLength = 1;
inline constexpr int kMaxPinLength = 12;
inline constexpr int kMinPassphraseWords = 3;
inline constexpr int kMaxPassphraseWords = 16;
// Settings values reach the generator unclamped; a corrupt length must not
// allocate without bound.
inline constexpr int kMaxPasswordLength = 4096;

inline constexpr const char* kPassphraseWordlistAsset = "assets/wordlists/eff_large_wordlist.txt";

std::string_view passwordPunctuationPool(bool avoidAmbiguous);

// Empty when no pool is selected; never fails.
std::string generatePassword(const PasswordOptions& options);
std::string generatePin(const PinOptions& options);
// Throws Error("Passphrase wordlist is empty") for an empty list.
std::string generatePassphrase(const PassphraseOptions& options, const std::vector<std::string>& words);

// Words in file order: one entry per line, the word in the second tab-separated
// column (or the whole line without a tab). Throws Error("Passphrase wordlist is empty").
std::vector<std::string> parsePassphraseWordlist(std::string_view text);

// The word list loaded once per loader: the first call reads and parses it, every
// later call gives the same words, or fails again with the same error.
class PassphraseWordlistLoader {
 public:
  using Reader = std::function<std::string()>;
  explicit PassphraseWordlistLoader(Reader read) : read_(std::move(read)) {}
  const std::vector<std::string>& words();

 private:
  Reader read_;
  std::mutex mutex_;
  bool done_ = false;
  std::vector<std::string> words_;
  std::exception_ptr failure_;
};

// Reads a word-list file; throws IoError when it cannot be read.
PassphraseWordlistLoader::Reader passphraseWordlistFileReader(std::filesystem::path path);

}  // namespace ostrel
