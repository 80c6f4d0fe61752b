#pragma once

// Heuristic guessing-entropy estimate of a password, advisory only. Lengths and
// character comparisons are in UTF-16 code units, as the UI's text is.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

enum class PasswordStrengthLevel { veryWeak, weak, fair, good, strong };

struct PasswordStrengthAnalysis {
  PasswordStrengthLevel level = PasswordStrengthLevel::veryWeak;
  double score = 0;         // entropyBits / 72 clamped to 0..1; drives the bar
  double entropyBits = 0;   // 0..512
  double crackSeconds = 0;  // may be infinite
};

inline constexpr double kStrengthFullScoreBits = 72;
inline constexpr double kStrengthGuessesPerSecond = 120000;

PasswordStrengthAnalysis analyzePasswordStrength(std::u16string_view password);
// UTF-8 convenience; converted to UTF-16 first.
PasswordStrengthAnalysis analyzePasswordStrength(std::string_view passwordUtf8);

// "~3 days", "less than a second", ... in English or French.
std::string formatPasswordCrackTime(double seconds, bool french);

// The steps of the rating, exposed for tests.
namespace password_strength_detail {
PasswordStrengthLevel levelForBits(double bits);
bool isRepeatedPattern(std::u16string_view text);
bool hasSimpleRun(std::u16string_view text);
int uniqueCharCount(std::u16string_view text);
double maxSingleCharFrequencyFraction(std::u16string_view text);
bool structuredFragmentedAlphanumeric(std::u16string_view text);
bool symbolDecoratedLetterCore(std::u16string_view text);
int maxContiguousLetterRunLength(std::u16string_view text);
std::optional<int> longestDictionarySubstringLength(std::u16string_view text);
double estimateCrackSeconds(double bits);
std::size_t dictionarySize();
}  // namespace password_strength_detail

}  // namespace ostrel
