/*
 * Tests the reading of one-time-password setup text and the codes made from it. Input, either a
 * bare Base32 secret or an otpauth URI, goes through TotpConfig::parse, and the tests then read
 * its fields or ask for a code at a time given by argument, by a manual clock or by the system
 * clock. Published RFC vectors fix the codes and the Base32 decoding, while tables of inputs fix
 * the fields, the error reasons and the order of the checks. The last tests watch that the
 * secret's text is wiped before its memory is freed and that copies share one secret buffer.
 */
#include "core/utils/totp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/freed_secret_watch.h"
#include "tests/support/manual_clock.h"

namespace ostrel {
namespace {

std::string bytesText(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// RFC 6238 appendix B: the published seeds of each hash, as Base32.
constexpr const char* kSeedSha1 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";                        // "12345678901234567890"
// A Base32 character carries 5 bits, so 32 bytes (256 bits) need 52 characters, or 260 bits, and
// the last 4 bits are left over. The 64-byte seed below needs 103 characters in the same way, with
// 3 bits over.
constexpr const char* kSeedSha256 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA";  // 32 bytes
constexpr const char* kSeedSha512 =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA";  // 64

// The codes are text because a leading zero counts, as in 07081804. The seconds need 64 bits: the
// largest row, 20000000000, does not fit in 32.
struct Rfc6238Case {
  std::int64_t seconds;
  const char* sha1;
  const char* sha256;
  const char* sha512;
};

class Rfc6238Test : public ::testing::TestWithParam<Rfc6238Case> {};

TEST_P(Rfc6238Test, ReproducesPublishedCodesForEveryHash) {
  const auto& c = GetParam();
  // Builds a URI rather than passing the bare seed, since the URI can carry the algorithm and the
  // 8 digits; a bare secret gets SHA1, 6 digits and 30 seconds.
  const auto config = [](const char* seed, const char* algorithm) {
    return TotpConfig::parse(std::string("otpauth://totp/RFC:test?secret=") + seed + "&algorithm=" + algorithm +
                             "&digits=8&period=30");
  };
  const std::int64_t ms = c.seconds * 1000;
  EXPECT_EQ(config(kSeedSha1, "SHA1").codeAt(ms), c.sha1);
  EXPECT_EQ(config(kSeedSha256, "SHA256").codeAt(ms), c.sha256);
  EXPECT_EQ(config(kSeedSha512, "SHA512").codeAt(ms), c.sha512);
}

// The rows 1111111109 and 1111111111 lie on either side of a step that begins at 1111111110, so
// their counters are 37037036 and 37037037 and the codes differ. The first row, 59 s, falls in
// counter 1.
INSTANTIATE_TEST_SUITE_P(Vectors, Rfc6238Test,
                         ::testing::Values(Rfc6238Case{59, "94287082", "46119246", "90693936"},
                                           Rfc6238Case{1111111109, "07081804", "68084774", "25091201"},
                                           Rfc6238Case{1111111111, "14050471", "67062674", "99943326"},
                                           Rfc6238Case{1234567890, "89005924", "91819424", "93441116"},
                                           Rfc6238Case{2000000000, "69279037", "90698825", "38618901"},
                                           Rfc6238Case{20000000000, "65353130", "77737706", "47863826"}));

// Tells a mistyped or wrongly decoded seed from a wrong code calculation: if this fails, failures
// in the vector test above say nothing about the hash.
TEST(TotpCodeTest, SeedsDecodeToThePublishedKeys) {
  EXPECT_EQ(bytesText(decodeTotpBase32(kSeedSha1)), "12345678901234567890");
  EXPECT_EQ(bytesText(decodeTotpBase32(kSeedSha256)), "12345678901234567890123456789012");
  EXPECT_EQ(bytesText(decodeTotpBase32(kSeedSha512)),
            "1234567890123456789012345678901234567890123456789012345678901234");
}

// A six-digit code is the last six digits of the eight in the published vector: 07081804 gives
// 081804 and 94287082 gives 287082. The zero in front must be kept, as the code is text of fixed
// width.
TEST(TotpCodeTest, SixDigitCodesKeepLeadingZerosAndFollowTheInjectedClock) {
  const auto config = TotpConfig::parse(kSeedSha1);
  EXPECT_EQ(config.codeAt(1111111109'000), "081804");
  testing::ManualClock clock{59'000};
  EXPECT_EQ(config.currentCode(clock), "287082");  // RFC 4226 counter 1
  clock.set(60'000);
  EXPECT_EQ(config.currentCode(clock), "359152");  // counter 2
  EXPECT_EQ(config.secondsRemaining(clock), 30);
  // The last millisecond of the step that began at 60000: the whole second is 89, and 30 - 89 % 30
  // leaves 1.
  clock.set(89'999);
  EXPECT_EQ(config.currentCode(clock), "359152");
  EXPECT_EQ(config.secondsRemaining(clock), 1);
}

// The count is the period minus the whole elapsed seconds modulo the period, so it never reaches
// 0. At 944500 ms the second is 944, 944 % 45 is 44 and 1 is left; at a boundary such as 900000 ms
// the remainder is 0 and the full 45 come back.
TEST(TotpCodeTest, SecondsRemainingRunsFromPeriodDownToOne) {
  const auto config = TotpConfig::parse("otpauth://totp/x?secret=MZXW6&period=45");
  EXPECT_EQ(config.secondsRemainingAt(0), 45);
  EXPECT_EQ(config.secondsRemainingAt(45'000), 45);
  EXPECT_EQ(config.secondsRemainingAt(900'000), 45);
  EXPECT_EQ(config.secondsRemainingAt(900'999), 45);
  EXPECT_EQ(config.secondsRemainingAt(901'000), 44);
  EXPECT_EQ(config.secondsRemainingAt(944'500), 1);
}

// The period is the largest signed 64-bit value, so turning it into milliseconds would overflow;
// the time has to be brought down to seconds instead. 1700000000 s divided by it gives counter 0,
// and the remainder is the time itself, which leaves the period less 1700000000.
TEST(TotpCodeTest, HugePeriodDoesNotOverflow) {
  const auto config =
      TotpConfig::parse("otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&period=9223372036854775807");
  EXPECT_EQ(config.codeAt(1'700'000'000'000), "755224");  // counter 0
  EXPECT_EQ(config.secondsRemainingAt(1'700'000'000'000), 9223372036854775807 - 1'700'000'000);
}

// The step can turn while the test runs, so the code may match the reading taken before the call
// or the one after it. Comparing with a single reading would fail now and then at a boundary.
TEST(TotpCodeTest, CurrentCodeReadsTheSystemClock) {
  const auto config = TotpConfig::parse(kSeedSha1);
  const std::int64_t before = Clock::system().nowMs();
  const std::string code = config.currentCode();
  const std::int64_t after = Clock::system().nowMs();
  EXPECT_TRUE(code == config.codeAt(before) || code == config.codeAt(after));
  const std::int64_t left = config.secondsRemaining();
  EXPECT_GE(left, 1);
  EXPECT_LE(left, 30);
}

// Both fields are C strings, so no row can hold a NUL byte in its input or its expected result:
// the text would end there.
struct Base32Case {
  const char* input;
  const char* decoded;
};

class Base32Test : public ::testing::TestWithParam<Base32Case> {};

TEST_P(Base32Test, DecodesRfc4648VectorsInEveryWrittenForm) {
  EXPECT_EQ(bytesText(decodeTotpBase32(GetParam().input)), GetParam().decoded) << GetParam().input;
}

// Padding and white space, Unicode spaces too, are skipped even in the middle, and lower case
// counts as upper. In MZ7 the three characters give 15 bits, 01100 11001 11111: the first 8 are f
// (0x66) and the other 7 are dropped, though they are not all zero.
INSTANTIATE_TEST_SUITE_P(Vectors, Base32Test,
                         ::testing::Values(Base32Case{"MY======", "f"}, Base32Case{"MZXQ====", "fo"},
                                           Base32Case{"MZXW6===", "foo"}, Base32Case{"MZXW6YQ=", "foob"},
                                           Base32Case{"MZXW6YTB", "fooba"}, Base32Case{"MZXW6YTBOI======", "foobar"},
                                           Base32Case{"MY", "f"}, Base32Case{"mzxw6ytboi", "foobar"},
                                           Base32Case{"mzxw 6ytb oi", "foobar"},
                                           Base32Case{" MZ\tXW\n6Y TB OI==", "foobar"}, Base32Case{"MZ=XW=6", "foo"},
                                           // leftover bits are dropped unchecked
                                           Base32Case{"MZ7", "f"},
                                           Base32Case{"JBFHX9CSUMMI2IFV", "Hello!\xDE\xAD\xBE\xEF"},
                                           Base32Case{"jbsw\xC2\xA0y3dp\xE3\x80\x80"
                                                      "ehpk3pxp",
                                                      "Hello!\xDE\xAD\xBE\xEF"}));

// The refused character is part of the secret: neither text names it.
TEST(TotpSecretErrorTest, RefusedSecretCharacterIsNotQuotedInTheErrorText) {
  struct Case {
    const char* input;
    const char* secretCharacter;
  };
  // For the byte \xFF the search is for U+FFFD, which is how a malformed byte would look once
  // mended to valid UTF-8. A row's character must not occur in the error's own wording; the digits
  // in "base32" would, but 3 and 2 are accepted characters and so are not refused.
  for (const Case& c : {Case{"JBSW1Y3DP", "1"}, Case{"MZXW6!", "!"}, Case{"MZXW\xC3\xA9", "\xC3\xA9"},
                        Case{"MZXW\xFF", "\xEF\xBF\xBD"}, Case{"otpauth://totp/x?secret=MZXW8", "8"}}) {
    try {
      TotpConfig::parse(c.input);
      ADD_FAILURE() << "accepted " << c.input;
    } catch (const TotpParseError& e) {
      EXPECT_EQ(e.reason(), TotpParseReason::invalidSecret);
      EXPECT_EQ(std::string(e.what()).find(c.secretCharacter), std::string::npos) << e.what();
      // Other refusals put the offending value in quotes, as in Unsupported digits "5"; a quote
      // here would mean that a piece of the secret was given too.
      EXPECT_EQ(std::string(e.what()).find('"'), std::string::npos) << e.what();
    }
  }
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits or underscores.
struct ParseErrorCase {
  const char* name;
  const char* input;
  TotpParseReason reason;
  const char* message;  // nullptr: any message
};

class TotpParseErrorTest : public ::testing::TestWithParam<ParseErrorCase> {};

TEST_P(TotpParseErrorTest, RefusesWithTheRightReasonAndMessage) {
  const auto& c = GetParam();
  try {
    TotpConfig::parse(c.input);
    FAIL() << "accepted " << c.input;
  } catch (const TotpParseError& e) {
    EXPECT_EQ(e.reason(), c.reason) << e.what();
    if (c.message) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(std::string(e.what()),
                "TotpParseError(" + std::string(totpParseReasonName(c.reason)) + "): " + c.message);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TotpParseErrorTest,
    ::testing::Values(
        ParseErrorCase{"EmptyText", "", TotpParseReason::empty, "Empty input"},
        ParseErrorCase{"WhiteSpaceOnly", " \t\n \xC2\xA0 ", TotpParseReason::empty, "Empty input"},
        ParseErrorCase{"PaddingOnlySecret", "====", TotpParseReason::invalidSecret, "Empty base32 secret"},
        ParseErrorCase{"OneCharacterSecret", "A", TotpParseReason::invalidSecret, "Decoded base32 secret is empty"},
        ParseErrorCase{"DigitOneInSecret", "JBSW1Y3DP", TotpParseReason::invalidSecret, "Invalid base32 character"},
        ParseErrorCase{"BadCharacter", "mzxw6x!", TotpParseReason::invalidSecret, "Invalid base32 character"},
        ParseErrorCase{"NonAsciiCharacter", "MZXW\xC3\xA9", TotpParseReason::invalidSecret, "Invalid base32 character"},
        ParseErrorCase{"Hotp", "otpauth://hotp/x?secret=MZXW6&counter=1", TotpParseReason::hotpUnsupported,
                       "HOTP (counter-based) URIs are not supported"},
        ParseErrorCase{"HotpInCapitals", "OTPAUTH://HOTP/x?secret=MZXW6", TotpParseReason::hotpUnsupported, nullptr},
        ParseErrorCase{"WebLink", "https://example.com/totp?secret=MZXW6", TotpParseReason::unsupportedScheme,
                       "Expected otpauth:// scheme, got \"https\""},
        ParseErrorCase{"AnyTextWithSchemeSeparator", "MZXW6://", TotpParseReason::unsupportedScheme,
                       "Expected otpauth:// scheme, got \"mzxw6\""},
        ParseErrorCase{"SeparatorWithoutScheme", "a/b://c", TotpParseReason::unsupportedScheme,
                       "Expected otpauth:// scheme, got \"\""},
        ParseErrorCase{"OtherOtpType", "otpauth://motp/x?secret=MZXW6", TotpParseReason::unsupportedScheme,
                       "Expected otpauth://totp/, got otpauth://motp/"},
        ParseErrorCase{"OtpauthWithoutAuthority", "otpauth:totp?secret=MZXW6", TotpParseReason::unsupportedScheme,
                       "Expected otpauth://totp/, got otpauth:///"},
        ParseErrorCase{"EmptyScheme", "://totp?secret=MZXW6", TotpParseReason::invalidUri, nullptr},
        ParseErrorCase{"SpaceInScheme", "otp auth://totp/x?secret=MZXW6", TotpParseReason::invalidUri, nullptr},
        ParseErrorCase{"BadPort", "otpauth://totp:abc/x?secret=MZXW6", TotpParseReason::invalidUri, nullptr},
        ParseErrorCase{"UnclosedIpLiteral", "otpauth://[::1/x?secret=MZXW6", TotpParseReason::invalidUri, nullptr},
        ParseErrorCase{"NoSecret", "otpauth://totp/Acme:alice?issuer=Acme", TotpParseReason::missingSecret,
                       "Missing \"secret\" parameter"},
        ParseErrorCase{"EmptySecret", "otpauth://totp/x?secret=", TotpParseReason::missingSecret, nullptr},
        ParseErrorCase{"BlankSecret", "otpauth://totp/x?secret=%20+", TotpParseReason::missingSecret, nullptr},
        ParseErrorCase{"SecretNameIsCaseSensitive", "otpauth://totp/x?SECRET=MZXW6", TotpParseReason::missingSecret,
                       nullptr},
        ParseErrorCase{"PaddingOnlyUriSecret", "otpauth://totp/x?secret===", TotpParseReason::invalidSecret,
                       "Empty base32 secret"},
        ParseErrorCase{"UriSecretWithDigitEight", "otpauth://totp/x?secret=MZXW8", TotpParseReason::invalidSecret,
                       "Invalid base32 character"},
        ParseErrorCase{"Md5", "otpauth://totp/x?secret=MZXW6&algorithm=MD5", TotpParseReason::invalidAlgorithm,
                       "Unsupported algorithm \"MD5\""},
        ParseErrorCase{"AlgorithmQuotedAsGiven", "otpauth://totp/x?secret=MZXW6&algorithm=+sha3+",
                       TotpParseReason::invalidAlgorithm, "Unsupported algorithm \" sha3 \""},
        ParseErrorCase{"FiveDigits", "otpauth://totp/x?secret=MZXW6&digits=5", TotpParseReason::invalidDigits,
                       "Unsupported digits \"5\" (must be 6, 7 or 8)"},
        ParseErrorCase{"NineDigits", "otpauth://totp/x?secret=MZXW6&digits=9", TotpParseReason::invalidDigits,
                       "Unsupported digits \"9\" (must be 6, 7 or 8)"},
        ParseErrorCase{"FractionalDigits", "otpauth://totp/x?secret=MZXW6&digits=6.0", TotpParseReason::invalidDigits,
                       nullptr},
        ParseErrorCase{"HexDigits", "otpauth://totp/x?secret=MZXW6&digits=0x6", TotpParseReason::invalidDigits,
                       nullptr},
        ParseErrorCase{"ZeroPeriod", "otpauth://totp/x?secret=MZXW6&period=0", TotpParseReason::invalidPeriod,
                       "Invalid period \"0\""},
        ParseErrorCase{"NegativePeriod", "otpauth://totp/x?secret=MZXW6&period=-30", TotpParseReason::invalidPeriod,
                       "Invalid period \"-30\""},
        ParseErrorCase{"OverflowingPeriod", "otpauth://totp/x?secret=MZXW6&period=99999999999999999999",
                       TotpParseReason::invalidPeriod, nullptr},
        ParseErrorCase{"SecretCheckedBeforeAlgorithm", "otpauth://totp/x?algorithm=MD5&secret=1",
                       TotpParseReason::invalidSecret, nullptr},
        ParseErrorCase{"AlgorithmCheckedBeforeDigits", "otpauth://totp/x?digits=5&algorithm=MD5&secret=MZXW6",
                       TotpParseReason::invalidAlgorithm, nullptr},
        ParseErrorCase{"DigitsCheckedBeforePeriod", "otpauth://totp/x?period=0&digits=5&secret=MZXW6",
                       TotpParseReason::invalidDigits, nullptr}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The expected uri is the stored setup text: a URI stays as written but for the blanks trimmed at
// its ends, while a bare secret is rebuilt as a URI with an empty label, the secret in upper case
// and without blanks, its padding kept.
struct ParseCase {
  const char* name;
  const char* input;
  const char* secret;
  const char* algorithm;
  int digits;
  std::int64_t period;
  std::optional<std::string> issuer;
  std::optional<std::string> account;
  const char* uri;
};

class TotpParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TotpParseTest, ReadsEveryField) {
  const auto& c = GetParam();
  const auto config = TotpConfig::parse(c.input);
  EXPECT_EQ(bytesText(config.secret()), c.secret);
  // The name comes back in capitals whatever the input, so sha256 reads as SHA256, while uri()
  // keeps the spelling it was given.
  EXPECT_EQ(config.algorithm(), c.algorithm);
  EXPECT_EQ(config.digits(), c.digits);
  EXPECT_EQ(config.period(), c.period);
  EXPECT_EQ(config.issuer(), c.issuer);
  EXPECT_EQ(config.account(), c.account);
  EXPECT_EQ(config.uri(), c.uri);
}

// Expected where an issuer or account is missing or empty: the parser then gives no value, not an
// empty string.
const std::optional<std::string> kNoText;

// The label is split at a plain colon before it is decoded, so Acme%3Aalice is one account name. A
// part that does not decode, for a bad escape (%zz) or invalid UTF-8 (caf%E9), is kept as written.
// A + stays a plus in the label but is a space in the query, where digits=+7 becomes " 7" and is
// trimmed to 7. An issuer parameter beats the label's unless it is blank. A repeated parameter
// takes its last value, so MZXW6 replaces AAAA and 7 replaces 8.
INSTANTIATE_TEST_SUITE_P(
    Table, TotpParseTest,
    ::testing::Values(
        ParseCase{"BareSecretLowerCaseWithSpaces", "  jbsw y3dp\tehpk 3pxp \n", "Hello!\xDE\xAD\xBE\xEF", "SHA1", 6, 30,
                  kNoText, kNoText, "otpauth://totp/?secret=JBFHX9CSUMMI2IFV"},
        ParseCase{"BareSecretKeepsPadding", "mzxw6===", "foo", "SHA1", 6, 30, kNoText, kNoText,
                  "otpauth://totp/?secret=MZXW6==="},
        ParseCase{"UriWithPadding", "otpauth://totp/x?secret=MZXW6===", "foo", "SHA1", 6, 30, kNoText, "x",
                  "otpauth://totp/x?secret=MZXW6==="},
        ParseCase{"UriWithEncodedPadding", "otpauth://totp/x?secret=MZXW6%3D%3D%3D", "foo", "SHA1", 6, 30, kNoText, "x",
                  "otpauth://totp/x?secret=MZXW6%3D%3D%3D"},
        ParseCase{"UriSecretLowerCaseWithSpaces", "otpauth://totp/x?secret=jbsw+y3dp%20ehpk 3pxp",
                  "Hello!\xDE\xAD\xBE\xEF", "SHA1", 6, 30, kNoText, "x",
                  "otpauth://totp/x?secret=jbsw+y3dp%20ehpk 3pxp"},
        ParseCase{"TypeAndSchemeInCapitals", " OTPAUTH://TOTP/Acme:alice?secret=MZXW6 ", "foo", "SHA1", 6, 30, "Acme",
                  "alice", "OTPAUTH://TOTP/Acme:alice?secret=MZXW6"},
        ParseCase{"AllParameters",
                  "otpauth://totp/Acme:alice?secret=MZXW6&algorithm=sha256&digits=8&period=60&issuer=Acme", "foo",
                  "SHA256", 8, 60, "Acme", "alice",
                  "otpauth://totp/Acme:alice?secret=MZXW6&algorithm=sha256&digits=8&period=60&issuer=Acme"},
        ParseCase{"TrimmedValuesAndSigns", "otpauth://totp/x?secret=MZXW6&algorithm=%20Sha512%20&digits=+7&period=+15",
                  "foo", "SHA512", 7, 15, kNoText, "x",
                  "otpauth://totp/x?secret=MZXW6&algorithm=%20Sha512%20&digits=+7&period=+15"},
        ParseCase{"BlankParametersTakeDefaults", "otpauth://totp/x?secret=MZXW6&algorithm=&digits=%20&period=", "foo",
                  "SHA1", 6, 30, kNoText, "x", "otpauth://totp/x?secret=MZXW6&algorithm=&digits=%20&period="},
        ParseCase{"DigitsSix", "otpauth://totp/x?secret=MZXW6&digits=6", "foo", "SHA1", 6, 30, kNoText, "x",
                  "otpauth://totp/x?secret=MZXW6&digits=6"},
        ParseCase{"LastRepeatedParameterWins", "otpauth://totp/x?secret=AAAA&secret=MZXW6&digits=8&digits=7", "foo",
                  "SHA1", 7, 30, kNoText, "x", "otpauth://totp/x?secret=AAAA&secret=MZXW6&digits=8&digits=7"},
        ParseCase{"LabelGivesIssuerAndAccount", "otpauth://totp/Acme:alice?secret=MZXW6", "foo", "SHA1", 6, 30, "Acme",
                  "alice", "otpauth://totp/Acme:alice?secret=MZXW6"},
        ParseCase{"IssuerParameterWins", "otpauth://totp/Acme:alice?secret=MZXW6&issuer=Other+Co", "foo", "SHA1", 6, 30,
                  "Other Co", "alice", "otpauth://totp/Acme:alice?secret=MZXW6&issuer=Other+Co"},
        ParseCase{"BlankIssuerParameterFallsBackToLabel", "otpauth://totp/Acme:alice?secret=MZXW6&issuer=+", "foo",
                  "SHA1", 6, 30, "Acme", "alice", "otpauth://totp/Acme:alice?secret=MZXW6&issuer=+"},
        ParseCase{"LabelWithoutIssuer", "otpauth://totp/:alice?secret=MZXW6", "foo", "SHA1", 6, 30, kNoText, "alice",
                  "otpauth://totp/:alice?secret=MZXW6"},
        ParseCase{"EmptyLabel", "otpauth://totp/?secret=MZXW6", "foo", "SHA1", 6, 30, kNoText, kNoText,
                  "otpauth://totp/?secret=MZXW6"},
        ParseCase{"NoPathAtAll", "otpauth://totp?secret=MZXW6&issuer=Acme", "foo", "SHA1", 6, 30, "Acme", kNoText,
                  "otpauth://totp?secret=MZXW6&issuer=Acme"},
        ParseCase{"EncodedLabelDecodedAndTrimmed", "otpauth://totp/Acme%20Co%20:%20alice%40example.com?secret=MZXW6",
                  "foo", "SHA1", 6, 30, "Acme Co", "alice@example.com",
                  "otpauth://totp/Acme%20Co%20:%20alice%40example.com?secret=MZXW6"},
        ParseCase{"EncodedColonDoesNotSplit", "otpauth://totp/Acme%3Aalice?secret=MZXW6", "foo", "SHA1", 6, 30, kNoText,
                  "Acme:alice", "otpauth://totp/Acme%3Aalice?secret=MZXW6"},
        ParseCase{"PlusStaysInLabel", "otpauth://totp/a+b:c+d?secret=MZXW6", "foo", "SHA1", 6, 30, "a+b", "c+d",
                  "otpauth://totp/a+b:c+d?secret=MZXW6"},
        ParseCase{"UndecodableLabelPartsKeptAsGiven", "otpauth://totp/%zz:caf%E9?secret=MZXW6", "foo", "SHA1", 6, 30,
                  "%zz", "caf%E9", "otpauth://totp/%zz:caf%E9?secret=MZXW6"},
        ParseCase{"RawSpacesInLabel", "otpauth://totp/ACME Co:john doe?secret=MZXW6", "foo", "SHA1", 6, 30, "ACME Co",
                  "john doe", "otpauth://totp/ACME Co:john doe?secret=MZXW6"},
        ParseCase{"Utf8Label", "otpauth://totp/Caf%C3%A9:z%C3%BC?secret=MZXW6", "foo", "SHA1", 6, 30, "Caf\xC3\xA9",
                  "z\xC3\xBC", "otpauth://totp/Caf%C3%A9:z%C3%BC?secret=MZXW6"},
        ParseCase{"FragmentIgnored", "otpauth://totp/x?secret=MZXW6#digits=8", "foo", "SHA1", 6, 30, kNoText, "x",
                  "otpauth://totp/x?secret=MZXW6#digits=8"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The secret's text passes through the parser's working strings and the
// stored setup text: none of them is freed unwiped, when the parse fails
// halfway either.
TEST(TotpParseTest, TheSecretsTextIsWipedOnReleaseWhetherOrNotTheParseSucceeds) {
  if (!testing::FreedSecretWatch::available()) GTEST_SKIP() << "needs the AddressSanitizer build (OSTREL_SANITIZE=ON)";
  // 32 characters are more than common std::string implementations keep inside the object, so the
  // text lands on the heap, where its release can be observed.
  static constexpr std::string_view kSecret = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";
  struct Case {
    const char* name;
    std::string input;
    bool parses;
  };
  // The array outlives each watch below, so the plain inputs in it are not themselves released
  // while hits are counted. The two failing rows stop at different stages: one at a bad character
  // in the secret, the other at the digits, which are checked after the secret.
  const Case cases[] = {
      {"bare secret", std::string(kSecret), true},
      {"bare secret in lower case with blanks", "jbswy3dp ehpk3pxp jbswy3dp ehpk3pxp", true},
      {"otpauth URI", "otpauth://totp/Acme:ada?secret=" + std::string(kSecret) + "&issuer=Acme&digits=8", true},
      {"bare secret with a bad character", std::string(kSecret) + "1", false},
      {"URI failing after the secret", "otpauth://totp/x?secret=" + std::string(kSecret) + "&digits=9", false},
  };
  for (const Case& c : cases) {
    // Made before the parse and outside the try block, so that config, copy and a thrown error are
    // gone by the time the hits are read, and what they release is counted too.
    const testing::FreedSecretWatch watch(kSecret);
    try {
      const TotpConfig config = TotpConfig::parse(c.input);
      const TotpConfig copy = config;  // NOLINT: copies share what they hold
      EXPECT_TRUE(c.parses) << c.name;
      EXPECT_EQ(copy.codeAt(0), config.codeAt(0)) << c.name;
    } catch (const TotpParseError&) {
      EXPECT_FALSE(c.parses) << c.name;
    }
    EXPECT_EQ(watch.hits(), 0) << c.name << ": the secret was freed unwiped";
  }
}

TEST(TotpParseTest, ConfigurationsShareTheirSecretOnCopy) {
  const auto a = TotpConfig::parse("MZXW6");
  const TotpConfig b = a;  // NOLINT: copies are cheap and share one wiped buffer
  // Compares addresses and not contents: equal bytes could also come from two separate buffers,
  // each of which would need its own wipe.
  EXPECT_EQ(a.secret().data(), b.secret().data());
  EXPECT_EQ(b.codeAt(0), a.codeAt(0));
}

}  // namespace
}  // namespace ostrel
