/*
 * Pins the strength estimate to worked numbers. The base is log2 of the character pool times the
 * length in UTF-16 units; factors then lower it for runs, a single character class, fragments and
 * dictionary words, and caps limit repeated or common texts. The resulting bits decide both the
 * level and the crack time, which is formatted in English or French. Most tests go through the
 * whole analysis, while others call the detail helpers directly, so that a wrong total can be
 * traced to the rule behind it.
 */
#include "core/utils/password_strength.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel {
namespace {

namespace d = password_strength_detail;
using Level = PasswordStrengthLevel;

TEST(PasswordStrengthTest, EmptyTextIsVeryWeakWithNothingToCrack) {
  const auto a = analyzePasswordStrength(u"");
  EXPECT_EQ(a.level, Level::veryWeak);
  EXPECT_EQ(a.score, 0);
  EXPECT_EQ(a.entropyBits, 0);
  EXPECT_EQ(a.crackSeconds, 0);
  EXPECT_EQ(formatPasswordCrackTime(a.crackSeconds, false), "less than a second");
}

// Eight equal letters count 8 bits instead of the 37.6 that 26 letters would give. That is 256
// guesses, about 2 ms at 120,000 per second, hence less than a second.
TEST(PasswordStrengthTest, RepeatedLetterIsCappedAtOneBitPerCharacter) {
  const auto a = analyzePasswordStrength(u"aaaaaaaa");
  EXPECT_NEAR(a.entropyBits, 8.0, 1e-9);
  EXPECT_EQ(a.level, Level::veryWeak);
  EXPECT_NEAR(a.score, 0.111, 0.001);
  EXPECT_EQ(formatPasswordCrackTime(a.crackSeconds, false), "less than a second");
}

// log2(10) x 4 is 13.29 bits; the run factor 0.65 brings it to 8.64 and the single-class factor
// 0.82 to 7.08. Both factors apply, one after the other.
TEST(PasswordStrengthTest, AscendingDigitsTakeRunAndSingleClassFactors) {
  EXPECT_NEAR(analyzePasswordStrength(u"1234").entropyBits, std::log2(10.0) * 4 * 0.65 * 0.82, 1e-9);
  EXPECT_NEAR(analyzePasswordStrength(u"1234").entropyBits, 7.08, 0.01);
}

TEST(PasswordStrengthTest, CommonPasswordsInAnyCaseAreVeryWeak) {
  for (const char* common :
       {"password", "password1", "123456", "12345678", "123456789", "qwerty", "abc123", "letmein", "welcome", "monkey",
        "dragon", "master", "sunshine", "princess", "football", "iloveyou", "admin", "passw0rd", "p@ssw0rd"}) {
    std::string upper = common;
    // The cast matters because toupper is undefined for negative values, which a plain char may
    // hold. Digits and symbols pass through unchanged.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& text : {std::string(common), upper}) {
      // Goes through the overload for narrow text, while most other tests pass UTF-16.
      const auto a = analyzePasswordStrength(std::string_view(text));
      EXPECT_LE(a.entropyBits, 8.0) << text;
      EXPECT_EQ(a.level, Level::veryWeak) << text;
    }
  }
}

// Only the whole text is compared with the common passwords, so one added digit lifts the cap: 26
// letters and 10 digits make a pool of 36, and 7 characters give 36.2 bits, inside fair's 34 to
// 46.
TEST(PasswordStrengthTest, CommonPasswordWithADigitIsRatedNormally) {
  const auto a = analyzePasswordStrength(u"qwerty1");
  EXPECT_NEAR(a.entropyBits, std::log2(36.0) * 7, 1e-9);
  EXPECT_NEAR(a.entropyBits, 36.2, 0.05);
  EXPECT_EQ(a.level, Level::fair);
}

TEST(PasswordStrengthTest, AlternatingLettersAndDigitsLoseTheFragmentFactor) {
  EXPECT_TRUE(d::structuredFragmentedAlphanumeric(u"a1b2c3d4"));
  EXPECT_NEAR(analyzePasswordStrength(u"a1b2c3d4").entropyBits, std::log2(36.0) * 8 * 0.71, 1e-9);
  EXPECT_TRUE(d::structuredFragmentedAlphanumeric(u"7k3Q9z"));
  EXPECT_FALSE(d::structuredFragmentedAlphanumeric(u"a1b2c3d4!"));
  // The symbol adds 33 to the pool, 36 + 33 = 69, and also ends the alphanumeric pattern, so no
  // factor is applied.
  EXPECT_NEAR(analyzePasswordStrength(u"a1b2c3d4!").entropyBits, std::log2(69.0) * 9, 1e-9);
  EXPECT_FALSE(d::structuredFragmentedAlphanumeric(u"a1b2c"));            // too short
  EXPECT_FALSE(d::structuredFragmentedAlphanumeric(u"a1b2c3d4e5f6g7h"));  // too long
  EXPECT_FALSE(d::structuredFragmentedAlphanumeric(u"abc123def456"));     // runs, not singles
}

// The pool is 26 lower-case letters plus 33 symbols, 59 in all. The word fills the 6-letter core
// and 2 symbols remain, and the capped 25.8 bits fall in weak, which runs from 24 up to 34.
TEST(PasswordStrengthTest, SymbolWrappedDictionaryWordTakesDecorationFactorAndCap) {
  EXPECT_TRUE(d::symbolDecoratedLetterCore(u"#frosty!"));
  EXPECT_EQ(d::longestDictionarySubstringLength(u"#frosty!"), 6);
  // log2(59) x 8 x 0.66 = 31.06, then the cap 1.1 x 6 + 12 + 3.6 x 2 = 25.8.
  const auto a = analyzePasswordStrength(u"#frosty!");
  EXPECT_NEAR(a.entropyBits, 25.8, 1e-9);
  EXPECT_EQ(a.level, Level::weak);
  EXPECT_FALSE(d::symbolDecoratedLetterCore(u"#fr0sty!"));  // a digit
  EXPECT_FALSE(d::symbolDecoratedLetterCore(u"#FROSTY!"));  // no lower case
  EXPECT_FALSE(d::symbolDecoratedLetterCore(u"#a#b#c#d"));  // no letter core
}

TEST(PasswordStrengthTest, LongTextWithShortWordTakesDictionaryFactorNotCap) {
  const std::u16string text = u"abdomenqxzjvkwqxzjvkwqxzj";  // 25 letters, longest word 7
  ASSERT_EQ(text.size(), 25u);
  EXPECT_EQ(d::longestDictionarySubstringLength(text), 7);
  // log2(26) x 25 is 117.5 bits; 0.82 for a single class and 0.92 for the word inside it leave
  // about 88.7.
  EXPECT_NEAR(analyzePasswordStrength(text).entropyBits, std::log2(26.0) * 25 * 0.82 * 0.92, 1e-9);
}

TEST(PasswordStrengthTest, LongWordFillingMostOfTheTextTakesTheCap) {
  const std::u16string text = u"harmonicaqxzjvkwqxzj";  // 9-letter word in 20 letters
  ASSERT_EQ(text.size(), 20u);
  EXPECT_EQ(d::longestDictionarySubstringLength(text), 9);
  EXPECT_NEAR(analyzePasswordStrength(text).entropyBits, 1.1 * 9 + 12 + 3.6 * 10, 1e-9);
}

// Upper case, lower case, digits and symbols make 26 + 26 + 10 + 33 = 95 characters, and no factor
// or cap applies. The score stops at 1.0.
TEST(PasswordStrengthTest, StrongRandomTextRatesItsFullPool) {
  const auto a = analyzePasswordStrength(u"Tr7#kQ2!mW9@xZ4%");
  EXPECT_NEAR(a.entropyBits, std::log2(95.0) * 16, 1e-9);
  EXPECT_NEAR(a.entropyBits, 105.1, 0.05);
  EXPECT_EQ(a.level, Level::strong);
  EXPECT_EQ(a.score, 1.0);
  EXPECT_EQ(formatPasswordCrackTime(a.crackSeconds, false), "far beyond practical brute force");
}

TEST(PasswordStrengthTest, NonAsciiAndLoneSurrogatesAddTheirPool) {
  // Anything outside ASCII widens the pool once by 96, to 191. The texts below are all 16 code
  // units long, so they share this value.
  const double expected = std::log2(95.0 + 96.0) * 16;
  EXPECT_NEAR(analyzePasswordStrength(u"Tr7#kQ2!mW9@xZ4\u00e9").entropyBits, expected, 1e-9);
  // The lone surrogate isn't valid UTF-16, yet it must be rated like any other non-ASCII character
  // and not rejected.
  EXPECT_NEAR(analyzePasswordStrength(std::u16string_view(u"Tr7#kQ2!mW9@xZ4\xD800", 16)).entropyBits, expected, 1e-9);
  // A surrogate pair is one code point but two code units of length.
  EXPECT_NEAR(analyzePasswordStrength(u"Tr7#kQ2!mW9@xZ\U0001F600").entropyBits, expected, 1e-9);
  // The same emoji as four UTF-8 bytes counts as two units once converted, so both overloads
  // agree.
  EXPECT_NEAR(analyzePasswordStrength("Tr7#kQ2!mW9@xZ\xF0\x9F\x98\x80").entropyBits, expected, 1e-9);
  // Non-ASCII alone is a pool of 96 and a single class, giving 10.8 bits. The limit of one bit per
  // character seen with eight equal letters doesn't apply to this pair.
  EXPECT_NEAR(analyzePasswordStrength(u"\u00e9\u00e9").entropyBits, std::log2(96.0) * 2 * 0.82, 1e-9);
}

// Each limit belongs to the level above it: 24 is already weak, while 23.999 is still very weak.
TEST(PasswordStrengthTest, LevelThresholdsAreHalfOpen) {
  struct Case {
    double bits;
    Level level;
  };
  for (const auto& c :
       {Case{0, Level::veryWeak}, Case{23.999, Level::veryWeak}, Case{24, Level::weak}, Case{33.999, Level::weak},
        Case{34, Level::fair}, Case{45.999, Level::fair}, Case{46, Level::good}, Case{59.999, Level::good},
        Case{60, Level::strong}, Case{512, Level::strong}}) {
    EXPECT_EQ(d::levelForBits(c.bits), c.level) << c.bits;
  }
}

TEST(PasswordStrengthTest, CrackSecondsCountTheWholeSpaceAt120000GuessesPerSecond) {
  EXPECT_EQ(d::estimateCrackSeconds(0), 0);
  EXPECT_EQ(d::estimateCrackSeconds(-3), 0);
  EXPECT_NEAR(d::estimateCrackSeconds(40), std::pow(2.0, 40) / 120000, 1e-3);
  // 2^1100 is beyond the range of a double, whose largest value is just under 2^1024, so the
  // result is infinite; 2^990 still fits. The formatter has to cope with infinity for this reason.
  EXPECT_TRUE(std::isinf(d::estimateCrackSeconds(1100)));
  EXPECT_FALSE(std::isinf(d::estimateCrackSeconds(990)));
}

TEST(PasswordStrengthTest, HelpersFollowTheirRules) {
  EXPECT_TRUE(d::isRepeatedPattern(u"abcabc"));
  EXPECT_TRUE(d::isRepeatedPattern(u"abab"));
  // The text must consist of whole repeats; "abcab" ends in the middle of the second one.
  EXPECT_FALSE(d::isRepeatedPattern(u"abcab"));
  EXPECT_FALSE(d::isRepeatedPattern(u"aaa"));  // under four
  EXPECT_TRUE(d::hasSimpleRun(u"x4321y"));
  EXPECT_TRUE(d::hasSimpleRun(u"xDcBa"));                     // compared lower-cased
  EXPECT_TRUE(d::hasSimpleRun(u"\u00c0\u00e1\u00c2\u00e3"));  // non-ASCII letters fold too
  // A run needs four neighbouring characters. Here only a, b and c follow each other, as e skips
  // the d.
  EXPECT_FALSE(d::hasSimpleRun(u"abce"));
  EXPECT_FALSE(d::hasSimpleRun(u"abc"));
  // Counts code points, so each surrogate pair is one character: a, b and the emoji make 3.
  EXPECT_EQ(d::uniqueCharCount(u"aab\U0001F600\U0001F600"), 3);
  EXPECT_DOUBLE_EQ(d::maxSingleCharFrequencyFraction(u""), 0);
  EXPECT_DOUBLE_EQ(d::maxSingleCharFrequencyFraction(u"aabc"), 0.5);
  // The digit ends the first run at 2, and a change of case doesn't end the second, so "cdE" gives
  // 3.
  EXPECT_EQ(d::maxContiguousLetterRunLength(u"ab1cdE2"), 3);
  EXPECT_EQ(d::longestDictionarySubstringLength(u"abac"), std::nullopt);
  // The word is found anywhere in the text and in any case; its length is returned, not its
  // position.
  EXPECT_EQ(d::longestDictionarySubstringLength(u"xxABACUSxx"), 6);
  EXPECT_EQ(d::longestDictionarySubstringLength(u"zzzzzzzzzz"), std::nullopt);
}

TEST(PasswordStrengthTest, DictionaryHoldsTheListsPlainWordsOfFiveLettersOrMore) {
  // The Debian copy of the list gives 7,223 such words.
  EXPECT_EQ(d::dictionarySize(), 7223u);
  EXPECT_EQ(d::longestDictionarySubstringLength(u"abacus"), 6);
  EXPECT_EQ(d::longestDictionarySubstringLength(u"zoology"), 7);
  EXPECT_EQ(d::longestDictionarySubstringLength(u"t-shirt"), 5);           // "shirt"; "t-shirt" itself is not plain
  EXPECT_EQ(d::longestDictionarySubstringLength(u"zoom!"), std::nullopt);  // four letters
}

struct CrackTimeCase {
  double seconds;
  const char* english;
  const char* french;
};

class CrackTimeTest : public ::testing::TestWithParam<CrackTimeCase> {};

// Each row is formatted twice from the same number, so both languages must agree on unit and
// rounding.
TEST_P(CrackTimeTest, FormatsInBothLanguages) {
  EXPECT_EQ(formatPasswordCrackTime(GetParam().seconds, false), GetParam().english) << GetParam().seconds;
  EXPECT_EQ(formatPasswordCrackTime(GetParam().seconds, true), GetParam().french) << GetParam().seconds;
}

// The unit is chosen before rounding, so 3,599 s stays in minutes as "~60 min" and 86,399 s in
// hours as "~24 h". Seconds show one decimal up to 9.4, and 9.5 already reads "~10 s". A year is
// 365.25 days or 31,557,600 s, so 25,246,080,000 s is 800 years or 8 centuries. A thousand times
// that, infinity and NaN all give the fixed closing phrase instead of a number.
INSTANTIATE_TEST_SUITE_P(
    Table, CrackTimeTest,
    ::testing::Values(CrackTimeCase{0.94, "less than a second", "moins d\u2019une seconde"},
                      CrackTimeCase{9.4, "~9.4 s", "~9.4 s"}, CrackTimeCase{9.5, "~10 s", "~10 s"},
                      CrackTimeCase{1.0, "~1.0 s", "~1.0 s"}, CrackTimeCase{59.4, "~59 s", "~59 s"},
                      CrackTimeCase{60, "~1 min", "~1 min"}, CrackTimeCase{3599, "~60 min", "~60 min"},
                      CrackTimeCase{3600, "~1 h", "~1 h"}, CrackTimeCase{86399, "~24 h", "~24 h"},
                      CrackTimeCase{86400 * 3, "~3 days", "~3 jours"}, CrackTimeCase{31557600, "~1 years", "~1 ans"},
                      CrackTimeCase{31557600 * 2.5, "~3 years", "~3 ans"},
                      CrackTimeCase{25246080000.0, "~8 centuries", "~8 si\u00e8cles"},
                      CrackTimeCase{25246080000000.0, "far beyond practical brute force",
                                    "bien au-del\u00e0 d\u2019une attaque par force brute r\u00e9aliste"},
                      CrackTimeCase{1e21, "far beyond practical brute force",
                                    "bien au-del\u00e0 d\u2019une attaque par force brute r\u00e9aliste"},
                      CrackTimeCase{INFINITY, "far beyond practical brute force",
                                    "bien au-del\u00e0 d\u2019une attaque par force brute r\u00e9aliste"},
                      CrackTimeCase{NAN, "far beyond practical brute force",
                                    "bien au-del\u00e0 d\u2019une attaque par force brute r\u00e9aliste"}));

}  // namespace
}  // namespace ostrel
