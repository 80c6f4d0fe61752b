/*
 * Checks the password derived from a passphrase and a salt text against fixed results. There are
 * two ways in, a direct call and one that takes a map with the passphrase under "p" and the salt
 * text under "s"; both must give the same password but report a missing passphrase differently.
 */
#include "core/utils/passphrase_password_derivation.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/errors.h"

namespace ostrel {
namespace {

// Expected values come from an independent PBKDF2-HMAC-SHA256 (Python's
// hashlib) over the prefix "umber.lanternkeys-qtx/z7|" + the trimmed salt text.
constexpr const char* kHorseAtExample = "PLNm49GlFwqegxPMC5tGdpPo8jKnMAS+hWSfW+Jh4vs=";

TEST(PassphrasePasswordDerivationTest, MatchesIndependentPbkdf2Results) {
  // These results pin the prefix, the iteration count and the text encoding: a change to any of
  // them gives users other passwords for the same input. The second pair covers text outside
  // ASCII.
  EXPECT_EQ(derivePasswordFromPassphrase("correct horse battery staple", "example.com"), kHorseAtExample);
  EXPECT_EQ(derivePasswordFromPassphrase("пароль", "сайт.рф"), "iBYsqH36fNbPfn37uyHnze/uchbrS+tps5SMSFTAAFS=");
}

TEST(PassphrasePasswordDerivationTest, GivesA44CharacterBase64Password) {
  const std::string password = derivePasswordFromPassphrase("correct horse battery staple", "example.com");
  // 43 characters and one "=" are the base64 form of 32 bytes: ten groups of three make 40
  // characters, and the last two bytes make three more and the padding.
  EXPECT_TRUE(std::regex_match(password, std::regex("[A-Za-z0-9+/]{43}=")));
  EXPECT_EQ(derivePasswordFromPassphrase("correct horse battery staple", "example.com"), password) << "stable";
}

TEST(PassphrasePasswordDerivationTest, SaltTextIsTrimmedButThePassphraseIsNot) {
  EXPECT_EQ(derivePasswordFromPassphrase("correct horse battery staple", "  example.com\t\n"), kHorseAtExample);
  // No-break space and ideographic space count as white space too.
  EXPECT_EQ(derivePasswordFromPassphrase("correct horse battery staple", "\u00a0example.com\u3000"), kHorseAtExample);
  // A space before or after the passphrase is part of the secret and changes the result.
  EXPECT_EQ(derivePasswordFromPassphrase(" correct horse battery staple", "example.com"),
            "1C5l/6zPLAV3Hd5amXPMEkXdxkOFveuAWl3Huo9OnpE=");
  EXPECT_NE(derivePasswordFromPassphrase("correct horse battery staple ", "example.com"), kHorseAtExample);
}

TEST(PassphrasePasswordDerivationTest, EmptySaltTextUsesThePrefixAlone) {
  // An empty salt text, one of spaces only and an absent "s" must all come to the same password.
  const std::string expected = "vup/00u3lMRnzqpEapYqkGfV5XKP2cIgMsqcf9vBh4Y=";
  EXPECT_EQ(derivePasswordFromPassphrase("correct horse battery staple", ""), expected);
  EXPECT_EQ(derivePasswordFromPassphrase("correct horse battery staple", "   "), expected);
  EXPECT_EQ(derivePasswordFromPassphraseCompute({{"p", "correct horse battery staple"}}), expected);
}

TEST(PassphrasePasswordDerivationTest, EmptyPassphraseIsRefused) {
  try {
    derivePasswordFromPassphrase("", "example.com");
    FAIL() << "an empty passphrase was accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "passphrase");
    EXPECT_EQ(e.message(), "must not be empty");
  }
  // No arguments, a salt text alone and an empty "p" are all reported as missing, in other words
  // than the direct call uses.
  for (const std::map<std::string, std::string>& args :
       {std::map<std::string, std::string>{}, {{"s", "x"}}, {{"p", ""}, {"s", "x"}}}) {
    try {
      derivePasswordFromPassphraseCompute(args);
      FAIL() << "a missing passphrase was accepted";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), "missing passphrase");
    }
  }
}

TEST(PassphrasePasswordDerivationTest, TheSaltTextLosesUnicodeWhiteSpaceAtItsEdgesOnly) {
  // The edges hold a byte order mark, a no-break space, a line separator and a plain space. The
  // literal is split because the "e" of "example" is a hex digit and would be read as part of the
  // escape before it.
  EXPECT_EQ(derivePasswordFromPassphrase("correct horse battery staple",
                                         "\xEF\xBB\xBF\xC2\xA0"
                                         "example.com\xE2\x80\xA8 "),
            kHorseAtExample);
  // White space inside the text is kept, so this is another salt.
  EXPECT_NE(derivePasswordFromPassphrase("correct horse battery staple", "example\xC2\xA0.com"), kHorseAtExample);
}

TEST(PassphrasePasswordDerivationTest, WorkerEntryMatchesTheDirectCall) {
  // The spaces around the salt text show that this entry trims it too.
  EXPECT_EQ(derivePasswordFromPassphraseCompute({{"p", "correct horse battery staple"}, {"s", " example.com "}}),
            kHorseAtExample);
}

}  // namespace
}  // namespace ostrel
