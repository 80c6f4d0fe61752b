/*
 * Checks the UTF-8 helpers against one table of byte strings, each paired with its repaired form,
 * and holds them to what the JSON reader accepts. The same table feeds the validity, sort key and
 * split-input tests, so a row added there runs through all three. Further tables cover trimming,
 * where trimText returns mended text and the view functions keep malformed bytes. The last test
 * repairs a whole JSON document.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/utils/json_access.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

// A row counts as valid exactly when bytes and repaired are equal, so a malformed row must spell
// out a different repaired text.
struct Utf8Case {
  const char* name;
  std::string bytes;
  std::string repaired;  // what toValidUtf8 gives
};

// U+FFFD in UTF-8. It has to stay above kCases, whose rows are built from it: strings at namespace
// scope in one source file are initialised in the order they are defined. The rows expect one for
// each refused byte, so the three bytes of a surrogate give three.
const std::string kFffd = "\xEF\xBF\xBD";

// Each malformed form the JSON reader refuses, beside the valid ones at the
// edges of each sequence length.
const Utf8Case kCases[] = {
    {"ascii", "plain text", "plain text"},
    {"empty", "", ""},
    {"two bytes", "caf\xC3\xA9", "caf\xC3\xA9"},
    {"three bytes", "\xE2\x9C\x93", "\xE2\x9C\x93"},
    {"four bytes", "\xF0\x9F\x94\x91", "\xF0\x9F\x94\x91"},
    {"last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"latin-1 byte", "caf\xE9!", "caf" + kFffd + "!"},
    {"lone continuation", "a\x80z", "a" + kFffd + "z"},
    {"overlong two bytes", "\xC0\xAF", kFffd + kFffd},
    {"overlong three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
    {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
    {"past U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
    {"cut at the end", "ok\xE2\x9C", "ok" + kFffd + kFffd},
    {"invalid after a long ASCII run", std::string(20, 'a') + "\xFF" + std::string(9, 'b'),
     std::string(20, 'a') + kFffd + std::string(9, 'b')},
};

TEST(Utf8Text, ValidityAgreesWithTheJsonReaderAndRepairKeepsValidText) {
  for (const Utf8Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool valid = c.bytes == c.repaired;
    EXPECT_EQ(utils::isValidUtf8(c.bytes), valid);
    bool readable = true;
    try {
      // The bytes go between the quotes unescaped, so a row must hold no quote, backslash or
      // control character, or the reader would refuse it for a reason other than its UTF-8.
      parseJson("\"" + c.bytes + "\"");
    } catch (const FormatError&) {
      readable = false;
    }
    EXPECT_EQ(readable, valid) << "the reader decides what is valid";
    EXPECT_EQ(utils::toValidUtf8(c.bytes), c.repaired);
    EXPECT_TRUE(utils::isValidUtf8(utils::toValidUtf8(c.bytes)));
  }
}

// Titles are ordered by this key; its ASCII path must give exactly what
// the full case mapping gives, or rows change places.
TEST(Utf8Text, SortKeyIsTheLowerCasedUtf16OfEveryText) {
  // The length 3 keeps the NUL and the B, since building from a plain literal would stop at the
  // NUL. The literal with \x89 is split because a hex escape takes every hex digit that follows,
  // and the c of cole is one.
  std::vector<std::string> texts{"Item 42",
                                 "ZEBRA",
                                 "@[`{ AZaz",
                                 std::string("a\0B", 3),
                                 "\xC3\x89"
                                 "cole Z",
                                 "Zo\xC3\xAB",
                                 "\xCE\xA3\xCE\x91",
                                 "x\x7F\xC2\x80"};
  for (const Utf8Case& c : kCases) texts.push_back(c.bytes);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(utils::lowerCaseSortKey(text), utils::toUtf16(utils::toLowerText(text)));
  }
  EXPECT_EQ(utils::lowerCaseSortKey("Item 42"), u"item 42");
  EXPECT_EQ(utils::lowerCaseSortKey("\xC3\x89"
                                    "cole Z"),
            u"\u00E9cole z");
  // Raw bytes would put B (0x42) before a (0x61); the lower-cased keys compare a with b.
  EXPECT_LT(utils::lowerCaseSortKey("apple"), utils::lowerCaseSortKey("Banana"));
}

TEST(Utf8Text, APieceByPieceCheckAgreesWithTheWholeWhereverThePiecesAreCut) {
  std::vector<Utf8Case> cases(std::begin(kCases), std::end(kCases));
  // Characters of every length around the cuts, and faults just past a cut.
  cases.push_back({"mixed", "a\xC3\xA9\xE2\x9C\x93\xF0\x9F\x94\x91z\xF4\x8F\xBF\xBF", ""});
  // The lead \xE2 still wants one more continuation byte when \xC3 arrives, so the text is
  // malformed although \xC3\xA9 is a whole character. The repaired text is left empty because this
  // test does not read it.
  cases.push_back({"cut character then a new one", "\xE2\x9C\xC3\xA9", ""});
  cases.push_back({"four continuations", "ab\x80\x80\x80\x80", ""});
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool whole = utils::isValidUtf8(c.bytes);
    // Two pieces cut at every place, three pieces cut at every pair of places.
    for (std::size_t i = 0; i <= c.bytes.size(); ++i) {
      // Starting j at i lets the middle piece be empty, which makes the pass a two-piece cut, and
      // the ends of both ranges empty the outer pieces. A text of 4 bytes gives 15 passes.
      for (std::size_t j = i; j <= c.bytes.size(); ++j) {
        utils::Utf8Check check;
        check.add(std::string_view(c.bytes).substr(0, i));
        check.add(std::string_view(c.bytes).substr(i, j - i));
        check.add(std::string_view(c.bytes).substr(j));
        EXPECT_EQ(check.valid(), whole) << "cut at " << i << " and " << j;
      }
    }
    utils::Utf8Check bytewise;
    for (const char byte : c.bytes) bytewise.add(std::string_view(&byte, 1));
    EXPECT_EQ(bytewise.valid(), whole) << "a byte at a time";
  }
}

// The edge must be found by whole code points: \xA0 ends the no-break space \xC2\xA0 but also the
// letter \xC3\xA0, so trimming byte by byte would cut that letter in half.
TEST(Utf8Text, TrimRemovesUnicodeSpaceAtTheEdgesOnlyAndRepairsMalformedText) {
  const struct {
    const char* name;
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"ascii spaces and controls", " \t\r\n\v\fword x\n ", "word x"},
      {"only space", " \xC2\xA0\xE3\x80\x80\t", ""},
      {"no-break, ideographic, line separator, byte-order mark",
       "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xEF\xBB\xBFmid\xC2\xA0"
       "dle\xE2\x80\xAF\xC2\x85",
       "mid\xC2\xA0"
       "dle"},
      {"letters of every length at the edges", "\xC3\xA9\xE2\x9C\x93 \xF0\x9F\x94\x91",
       "\xC3\xA9\xE2\x9C\x93 \xF0\x9F\x94\x91"},
      {"a space's last byte inside a letter is no space", "\xE2\x80\x80x\xC3\xA0", "x\xC3\xA0"},
      {"malformed bytes are mended", " caf\xE9 ", "caf" + kFffd},
      {"malformed bytes at the edge stay", "\xFF \x80", kFffd + " " + kFffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utils::trimText(c.text), c.trimmed);
  }
}

TEST(Utf8Text, TrimViewsCutWholeWhiteSpaceCodePointsAndKeepMalformedBytes) {
  const struct {
    const char* name;
    std::string text;
    std::string start;  // trimTextStart
    std::string end;    // trimTextEnd
  } cases[] = {
      {"empty", "", "", ""},
      {"only space", " \t\xC2\xA0 ", "", ""},
      {"byte-order mark and line separator", "\xEF\xBB\xBF a b \xE2\x80\xA8", "a b \xE2\x80\xA8", "\xEF\xBB\xBF a b"},
      {"a letter whose bytes end like a continuation", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
      {"non-breaking hyphen is no white space", " \xE2\x80\x91 ", "\xE2\x80\x91 ", " \xE2\x80\x91"},
      {"a stray continuation byte stays", "x\xA0", "x\xA0", "x\xA0"},
      {"a cut sequence stays", "\xC2", "\xC2", "\xC2"},
      {"an overlong space is no space", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
      {"malformed bytes inside are kept as they are", " caf\xE9 ", "caf\xE9 ", " caf\xE9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utils::trimTextStart(c.text), c.start);
    EXPECT_EQ(utils::trimTextEnd(c.text), c.end);
    EXPECT_EQ(utils::trimTextView(c.text), utils::trimTextEnd(utils::trimTextStart(c.text)));
  }
  // On well-formed text the view and the copy agree, white space for white space.
  for (char32_t c = 0; c < 0x3100; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // The same code point on both sides of x tests both edges at once: white space leaves x alone,
    // any other code point leaves all three.
    const std::string text = utils::toUtf8(std::u32string{c, U'x', c});
    ASSERT_EQ(utils::trimTextView(text), utils::trimText(text)) << "U+" << std::hex << std::uint32_t(c);
  }
}

TEST(Utf8Text, AsciiTrimLeavesOtherWhiteSpaceAsData) {
  EXPECT_EQ(utils::trimAsciiSpace(" \t\r\n\v\fkey\f\v\n\r\t "), "key");
  EXPECT_EQ(utils::trimAsciiSpace("\xC2\xA0key\xE3\x80\x80"), "\xC2\xA0key\xE3\x80\x80");
  EXPECT_EQ(utils::trimAsciiSpace(" \t "), "");
  // Unlike trimAsciiSpace, trimmedNonBlank also strips the no-break space, and it turns a text
  // with nothing left into no value.
  EXPECT_EQ(utils::trimmedNonBlank(std::nullopt), std::nullopt);
  EXPECT_EQ(utils::trimmedNonBlank(" \xC2\xA0\t"), std::nullopt);
  EXPECT_EQ(utils::trimmedNonBlank(" /home/a\xC2\xA0"), "/home/a");
}

TEST(Utf8Text, RepairReachesEveryStringAndKeyOfADocument) {
  json::value document = json::object{
      {"title", "caf\xE9"}, {"caf\xE9", json::array{"ok", "\xFF", json::object{{"k", "\xC0\xAF"}}}}, {"n", 5}};
  // Mends the document in place. Comparing the whole text afterwards also shows that the number
  // and the member order are untouched.
  utils::replaceInvalidUtf8(document);
  const std::string text = toJsonText(document);
  EXPECT_NO_THROW(parseJson(text));
  // Keys keep their order.
  EXPECT_EQ(text, "{\"title\":\"caf" + kFffd + "\",\"caf" + kFffd + "\":[\"ok\",\"" + kFffd + "\",{\"k\":\"" + kFffd +
                      kFffd + "\"}],\"n\":5}");
}

}  // namespace
}  // namespace ostrel
