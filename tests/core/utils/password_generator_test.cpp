/*
 * Checks the random password, PIN and passphrase generators, and the random source, by properties
 * their output must have, since the exact text can't be known. The password and PIN tables pair
 * options with an expected outcome, and a parameterised test draws many times per row, so a limit
 * broken only now and then still shows. Passphrase rows draw from the real word list, loaded once
 * per process, while a few tests pass tiny lists that make the result nearly or wholly fixed. The
 * last tests feed the word list parser and the caching loader small texts and counting readers.
 */
#include "core/utils/password_generator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "core/crypto/os_random.h"
#include "core/errors.h"
#include "tests/support/freed_secret_watch.h"

namespace ostrel {
namespace {

// One draw proves little about random output. At 48 characters a draw, 300 draws give 14,400
// characters, enough for each pool character to be expected many times.
constexpr int kDraws = 300;

int countIn(const std::string& text, std::string_view pool) {
  return int(std::count_if(text.begin(), text.end(), [&](char c) { return pool.find(c) != std::string_view::npos; }));
}

// The length here is the expected size, which can differ from the requested options.length. Both
// punctuation bounds are inclusive, so equal bounds demand an exact count.
struct PasswordCase {
  const char* name;
  PasswordOptions options;
  std::size_t length;
  int minPunct;
  int maxPunct;
  bool everyPoolPresent;  // false where topping up punctuation may replace a pool's only character
};

PasswordOptions opts(int length, bool lower, bool upper, bool digits, bool punct, int minSpecial, bool avoid) {
  return PasswordOptions{length, lower, upper, digits, punct, minSpecial, avoid};
}

class PasswordOptionsTest : public ::testing::TestWithParam<PasswordCase> {};

// The ASSERT macros leave the test at the first bad draw, so one broken rule doesn't print
// hundreds of failures for the same row.
TEST_P(PasswordOptionsTest, HonoursEveryOptionOverManyDraws) {
  const PasswordCase& c = GetParam();
  const PasswordOptions& o = c.options;
  const std::string_view lower = o.avoidAmbiguous ? kLowercasePoolUnambiguous : kLowercasePool;
  const std::string_view upper = o.avoidAmbiguous ? kUppercasePoolUnambiguous : kUppercasePool;
  const std::string_view digits = o.avoidAmbiguous ? kDigitPoolUnambiguous : kDigitPool;
  const std::string_view punct = passwordPunctuationPool(o.avoidAmbiguous);
  // Union of the switched-on pools, each in the variant avoidAmbiguous selects. A character from a
  // switched-off pool, or a look-alike that should be left out, makes the count below fall short
  // of the size.
  std::string allowed;
  if (o.lowercase) allowed += lower;
  if (o.uppercase) allowed += upper;
  if (o.numbers) allowed += digits;
  if (o.punctuation) allowed += punct;

  for (int i = 0; i < kDraws; ++i) {
    const std::string p = generatePassword(o);
    ASSERT_EQ(p.size(), c.length) << p;
    ASSERT_EQ(countIn(p, allowed), int(p.size())) << "character outside the selected pools: " << p;
    // Counted against the full pool in both variants; the check above has already ruled out
    // look-alikes where they are to be avoided.
    const int specials = countIn(p, kPunctuationPool);
    ASSERT_GE(specials, c.minPunct) << p;
    ASSERT_LE(specials, c.maxPunct) << p;
    if (c.everyPoolPresent) {
      if (o.lowercase) {
        ASSERT_GT(countIn(p, lower), 0) << p;
      }
      if (o.uppercase) {
        ASSERT_GT(countIn(p, upper), 0) << p;
      }
      if (o.numbers) {
        ASSERT_GT(countIn(p, digits), 0) << p;
      }
    }
  }
}

// The expected length is never below the number of selected pools: length 2 with four pools gives
// 4, and -7 with two gives 2. In mixed rows with a small minimum the upper punctuation bound fits
// 15 % of the length rounded down, but at least 1: 12 gives 1, 20 gives 3, 40 gives 6 and 48 gives
// 7. A higher minimum wins over that share, so 10 of 20 is exact. With punctuation alone the
// minimum sets the length: 20 requested with minimum 5 gives 5.
INSTANTIATE_TEST_SUITE_P(
    Table, PasswordOptionsTest,
    ::testing::Values(
        PasswordCase{"DefaultsHoldExactlyOnePunctuation", PasswordOptions{}, 12, 1, 1, true},
        PasswordCase{"ShortRequestGrowsToOnePerPool", opts(2, true, true, true, true, 1, true), 4, 1, 1, true},
        PasswordCase{"ZeroLengthGrowsToOnePerPool", opts(0, true, true, true, true, 0, false), 4, 1, 1, true},
        PasswordCase{"NegativeLengthGrowsToOnePerPool", opts(-7, true, false, true, false, 0, false), 2, 0, 0, true},
        PasswordCase{"Length40MinimumZeroAllowsUpToSix", opts(40, true, true, true, true, 0, true), 40, 1, 6, true},
        PasswordCase{"MinimumAboveShareToppedUpByReplacement", opts(4, true, true, true, true, 3, true), 4, 3, 3,
                     false},
        PasswordCase{"PunctuationOnlyDefaultsGiveOneCharacter", opts(12, false, false, false, true, 1, true), 1, 1, 1,
                     true},
        PasswordCase{"PunctuationOnlyMinimumZeroStillOneCharacter", opts(5, false, false, false, true, 0, true), 1, 1,
                     1, true},
        PasswordCase{"PunctuationOnlyLengthIsTheMaximum", opts(20, false, false, false, true, 5, false), 5, 5, 5, true},
        PasswordCase{"PunctuationOffIgnoresMinimum", opts(12, true, true, true, false, 5, true), 12, 0, 0, true},
        PasswordCase{"LowercaseOnly", opts(16, true, false, false, false, 3, false), 16, 0, 0, true},
        PasswordCase{"DigitsAndPunctuationHighMinimum", opts(20, false, false, true, true, 10, false), 20, 10, 10,
                     false},
        PasswordCase{"NegativeMinimumTreatedAsZero", opts(20, true, true, true, true, -4, false), 20, 1, 3, true},
        PasswordCase{"MinimumAboveLengthCappedAtLength", opts(6, true, false, false, true, 50, false), 6, 6, 6, false},
        PasswordCase{"Maximum48Characters", opts(48, true, true, true, true, 2, true), 48, 2, 7, true},
        PasswordCase{"CorruptHugeLengthIsBounded", opts(2'000'000'000, true, true, true, true, 1, true),
                     std::size_t(kMaxPasswordLength), 1, 614, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

// With no pool there is nothing to draw from, so the length isn't raised or kept: 0, 12 and 48 all
// give empty text rather than an error.
TEST(PasswordGeneratorTest, NoPoolSelectedGivesEmptyTextWhateverTheOtherOptions) {
  EXPECT_EQ(generatePassword(opts(12, false, false, false, false, 3, true)), "");
  EXPECT_EQ(generatePassword(opts(0, false, false, false, false, 0, false)), "");
  EXPECT_EQ(generatePassword(opts(48, false, false, false, false, -1, false)), "");
}

// All draws are joined into one text, so a banned character in any of them is found. The three
// characters looked for at the end must stay in the reduced pools, which guards against cutting
// too much.
TEST(PasswordGeneratorTest, AvoidAmbiguousNeverYieldsLookAlikesButKeepsDigitOne) {
  std::string all;
  for (int i = 0; i < kDraws; ++i) all += generatePassword(opts(48, true, true, true, true, 7, true));
  for (char banned : std::string("lIO0\"'`")) EXPECT_EQ(all.find(banned), std::string::npos) << banned;
  EXPECT_NE(all.find('1'), std::string::npos);
  EXPECT_NE(all.find('o'), std::string::npos);
  EXPECT_NE(all.find('L'), std::string::npos);
}

// A minimum of 7 punctuation characters over 300 draws gives at least 2,100, about 65 for each of
// the 32 if they are drawn evenly, so missing one by chance is practically impossible.
TEST(PasswordGeneratorTest, FullPoolsDoUseLookAlikes) {
  std::string all;
  for (int i = 0; i < kDraws; ++i) all += generatePassword(opts(48, true, true, true, true, 7, false));
  // Wrapping the literal in std::string keeps its terminating zero byte out of the loop; a
  // range-for over the bare literal would also look for that byte and fail.
  for (char c : std::string("lIO0\"'`")) EXPECT_NE(all.find(c), std::string::npos) << c;
}

// 2,000 draws of 48 make 96,000 characters over 94 possible ones. A set larger than 94 would mean
// a character from outside the pools, a smaller one that some pool character can't be reached.
TEST(PasswordGeneratorTest, EveryPoolCharacterCanOccur) {
  std::set<char> seen;
  for (int i = 0; i < 2000; ++i) {
    for (char c : generatePassword(opts(48, true, true, true, true, 7, false))) seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 26u + 26u + 10u + 32u);
}

// Builds the expected pool from the character codes: 33 to 126 are 94 visible ASCII characters,
// and taking away 62 letters and digits leaves 32. The reduced pool lacks three of them, the two
// quotes and the backtick, hence 29.
TEST(PasswordGeneratorTest, PunctuationPoolsAreTheAsciiPunctuationInCodePointOrder) {
  std::string expected;
  for (int c = 33; c <= 126; ++c) {
    if (!std::isalnum(c)) expected += char(c);
  }
  EXPECT_EQ(passwordPunctuationPool(false), expected);
  EXPECT_EQ(passwordPunctuationPool(false).size(), 32u);
  EXPECT_EQ(passwordPunctuationPool(true), "!#$%&()*+,-./:;<=>?@[\\]^_{|}~");
  EXPECT_EQ(passwordPunctuationPool(true).size(), 29u);
}

// With 6,000 expected hits per value the standard deviation is at most about 77, so a tolerance of
// 400 is over five deviations wide: a fair source practically never fails, a clear bias does.
TEST(OsRandomTest, BelowIsUniformOverSmallBounds) {
  OsRandom random;
  for (std::uint32_t bound : {1u, 2u, 3u, 7u, 10u}) {
    std::map<std::uint32_t, int> counts;
    const int draws = 6000 * int(bound);
    for (int i = 0; i < draws; ++i) counts[random.below(bound)]++;
    // Together with the upper limit checked below, having as many distinct values as the bound
    // means that each value from 0 to bound - 1 occurred. For bound 1 the only value is 0.
    ASSERT_EQ(counts.size(), bound);
    for (auto [value, n] : counts) {
      EXPECT_LT(value, bound);
      EXPECT_NEAR(n, 6000, 400) << "bound " << bound << " value " << value;
    }
  }
}

TEST(OsRandomTest, UnitRealStaysInHalfOpenRange) {
  OsRandom random;
  // Both start at the opposite end of the range, so the first draw replaces them. After 20,000
  // draws the extremes must lie near 0 and 1, which a source stuck in a narrow band would miss.
  double lo = 1;
  double hi = 0;
  for (int i = 0; i < 20000; ++i) {
    const double x = random.unitReal();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  EXPECT_LT(lo, 0.01);
  EXPECT_GT(hi, 0.99);
}

struct PinCase {
  int length;
  bool avoid;
  std::size_t expected;
};

class PinTest : public ::testing::TestWithParam<PinCase> {};

// The length is clamped to 1 to 12: 0 and -3 give one digit, 20 gives twelve. Avoiding look-alikes
// removes only the 0 here, while 1 stays.
TEST_P(PinTest, ClampsLengthAndDrawsOnlyAllowedDigits) {
  const auto& c = GetParam();
  std::string all;
  for (int i = 0; i < kDraws; ++i) {
    const std::string pin = generatePin({c.length, c.avoid});
    ASSERT_EQ(pin.size(), c.expected);
    ASSERT_EQ(pin.find_first_not_of(c.avoid ? "123456789" : "0123456789"), std::string::npos) << pin;
    all += pin;
  }
  // Even the one-digit row collects 300 digits, so the chance of seeing no 0 at all is 0.9 to the
  // power of 300, about 2 in 10^14.
  if (!c.avoid) {
    EXPECT_NE(all.find('0'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PinTest,
                         ::testing::Values(PinCase{0, false, 1}, PinCase{-3, true, 1}, PinCase{6, false, 6},
                                           PinCase{6, true, 6}, PinCase{12, false, 12}, PinCase{20, true, 12},
                                           PinCase{20, false, 12}));

// The static is filled on the first call only. The lambda returns its words by value, so they
// outlive the loader that read them, and each caller gets a copy it may change.
std::vector<std::string> realWordlist() {
  static const std::vector<std::string> words = [] {
    PassphraseWordlistLoader loader(passphraseWordlistFileReader(OSTREL_WORDLIST_ASSET));
    return loader.words();
  }();
  return words;
}

// The loop runs one step past the end so that the last part is stored too. Empty parts are kept:
// "a--b" split at "-" gives "a", "" and "b", so a doubled separator shows up as a wrong word
// count.
std::vector<std::string> splitOn(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == sep) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

TEST(PassphraseWordlistTest, BuildTreeAssetHoldsTheFullEffList) {
  const auto words = realWordlist();
  ASSERT_EQ(words.size(), 7776u);
  EXPECT_EQ(words.front(), "abacus");
  EXPECT_EQ(words.back(), "zoom");
  // A set drops repeats, so an equal size proves that no word occurs twice; a repeated word would
  // be drawn more often than the others.
  EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), 7776u);
}

// Separator and word count are the expected ones, after the generator has replaced or clamped what
// the options ask for.
struct PassphraseCase {
  const char* name;
  PassphraseOptions options;
  char separator;  // 0: none expected
  std::size_t words;
};

class PassphraseTest : public ::testing::TestWithParam<PassphraseCase> {};

TEST_P(PassphraseTest, HonoursCountSeparatorAndCapitalisation) {
  const auto& c = GetParam();
  // A few list words hold "-" ("drop-down"); leave them out so the text splits back into words.
  std::vector<std::string> words;
  for (const auto& w : realWordlist()) {
    if (w.find('-') == std::string::npos) words.push_back(w);
  }
  const std::set<std::string> known(words.begin(), words.end());
  for (int i = 0; i < 50; ++i) {
    std::string text = generatePassphrase(c.options, words);
    // The digit sits directly behind the last word with no separator, so it is taken off before
    // splitting. The character before it must not be a digit, which proves that just one was
    // added.
    if (c.options.includeNumber) {
      ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(text.back()))) << text;
      ASSERT_FALSE(std::isdigit(static_cast<unsigned char>(text[text.size() - 2]))) << text;
      text.pop_back();
    }
    const auto parts = splitOn(text, c.separator);
    ASSERT_EQ(parts.size(), c.words) << text;
    for (std::string part : parts) {
      // The first letter is lowered again because the list is in lower case; without that the
      // lookup below would fail for each capitalised word.
      if (c.options.capitalize) {
        ASSERT_TRUE(std::isupper(static_cast<unsigned char>(part[0]))) << part;
        part[0] = char(std::tolower(static_cast<unsigned char>(part[0])));
      }
      ASSERT_TRUE(known.count(part)) << part;
    }
  }
}

PassphraseOptions phrase(int count, std::string sep, bool cap, bool digit) {
  return PassphraseOptions{count, std::move(sep), cap, digit};
}

// The word count is clamped to 3 to 16, so 2 becomes 3 and 30 becomes 16. Space, "-" and "_" are
// kept as separators, while "." and "--" fall back to a space.
INSTANTIATE_TEST_SUITE_P(
    Table, PassphraseTest,
    ::testing::Values(PassphraseCase{"Defaults", PassphraseOptions{}, ' ', 6},
                      PassphraseCase{"TwoWordsBecomeThree", phrase(2, " ", false, false), ' ', 3},
                      PassphraseCase{"ThirtyWordsBecomeSixteen", phrase(30, "-", false, false), '-', 16},
                      PassphraseCase{"FullStopSeparatorBecomesSpace", phrase(4, ".", false, false), ' ', 4},
                      PassphraseCase{"LongSeparatorBecomesSpace", phrase(4, "--", false, false), ' ', 4},
                      PassphraseCase{"Underscore", phrase(5, "_", true, false), '_', 5},
                      PassphraseCase{"DigitGluedToLastWord", phrase(3, "-", false, true), '-', 3},
                      PassphraseCase{"CapitalisedWithDigit", phrase(7, " ", true, true), ' ', 7}),
    [](const auto& tc) { return std::string(tc.param.name); });

// With no separator the phrase can't be split, so a pattern checks it whole: four capitalised
// words and one digit, such as "AbCdCdAb7".
TEST(PassphraseTest, EmptySeparatorJoinsWordsDirectly) {
  const std::vector<std::string> words{"ab", "cd"};
  for (int i = 0; i < 50; ++i) {
    const std::string text = generatePassphrase(phrase(4, "", true, true), words);
    EXPECT_TRUE(std::regex_match(text, std::regex("((Ab)|(Cd)){4}[0-9]"))) << text;
  }
}

TEST(PassphraseTest, CapitaliseLowersTheRestOfTheWord) {
  // A list of one word leaves nothing to chance, so the exact phrase can be compared.
  EXPECT_EQ(generatePassphrase(phrase(3, "-", true, false), {"hELLO"}), "Hello-Hello-Hello");
}

// A one-word list makes the phrase known beforehand: no block freed while
// it is built holds a part of it (a grown buffer would).
TEST(PassphraseTest, BuildingThePhraseLeavesNoPartOfItInFreedMemory) {
  if (!testing::FreedSecretWatch::available()) GTEST_SKIP() << "needs the AddressSanitizer build (OSTREL_SANITIZE=ON)";
  const std::vector<std::string> words = {"correcthorse"};
  for (const bool capitalize : {false, true}) {
    const std::string_view part = capitalize ? "Correcthorse-Correcthorse" : "correcthorse-correcthorse";
    const testing::FreedSecretWatch watch(part);
    std::string text = generatePassphrase(phrase(8, "-", capitalize, true), words);
    // Confirms that the watched text really is the start of the phrase; otherwise zero hits would
    // say nothing.
    EXPECT_EQ(std::string_view(text).substr(0, part.size()), part);
    // Wipes the whole capacity, not just the used length, so that the test's own string doesn't
    // carry the phrase into freed memory when it goes out of scope.
    secureWipe(text.data(), text.capacity());
    EXPECT_EQ(watch.hits(), 0) << "capitalize " << capitalize;
  }
}

TEST(PassphraseTest, EmptyListFails) {
  // The inner handler checks the message and rethrows, so that the outer macro can still check the
  // type.
  EXPECT_THROW(
      {
        try {
          generatePassphrase({}, {});
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "Passphrase wordlist is empty");
          throw;
        }
      },
      Error);
}

TEST(PassphraseWordlistTest, ReadsSecondColumnOrWholeLineAndSkipsBlanks) {
  const std::string text =
      "11111\tabacus\n"
      "plainword\n"
      "\n"
      "   \r\n"
      "11112\t  spaced  \r\n"
      "11113\t\tthird\n"
      "  11114\tlast";
  // Of the seven lines four give a word. Surrounding blanks and the carriage return are trimmed,
  // the line with an empty second column is skipped rather than read from its third, and the last
  // line counts without a line feed.
  EXPECT_THAT(parsePassphraseWordlist(text), ::testing::ElementsAre("abacus", "plainword", "spaced", "last"));
}

TEST(PassphraseWordlistTest, ListWithoutWordsFails) {
  // Blank lines and an empty second column leave no word at all, which is an error and not an
  // empty list.
  EXPECT_THROW(parsePassphraseWordlist("\n  \n\t\n11111\t\tword\n"), Error);
  EXPECT_THROW(parsePassphraseWordlist(""), Error);
}

TEST(PassphraseWordlistTest, LoaderCachesWordsAndFailures) {
  int reads = 0;
  PassphraseWordlistLoader good([&] {
    ++reads;
    return std::string("1\tone\n2\ttwo\n");
  });
  EXPECT_EQ(good.words().size(), 2u);
  // Equal addresses show that both calls return the same stored list and not a fresh copy.
  EXPECT_EQ(&good.words(), &good.words());
  EXPECT_EQ(reads, 1);

  int failedReads = 0;
  // The return type is spelled out because the body only throws; it would otherwise be deduced as
  // void, which gives the loader no text.
  PassphraseWordlistLoader bad([&]() -> std::string {
    ++failedReads;
    throw IoError("no asset");
  });
  EXPECT_THROW(bad.words(), IoError);
  // The failure is remembered as well: the second call throws the same type without reading again,
  // so the count stays at 1.
  EXPECT_THROW(bad.words(), IoError);
  EXPECT_EQ(failedReads, 1);

  // Making the reader and the loader must not fail for a missing file; the error comes only when
  // the words are asked for.
  PassphraseWordlistLoader missing(passphraseWordlistFileReader("/nonexistent/wordlist.txt"));
  EXPECT_THROW(missing.words(), IoError);
}

}  // namespace
}  // namespace ostrel
