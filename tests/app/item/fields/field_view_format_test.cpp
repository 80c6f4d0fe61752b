/*
 * Checks three text helpers: laying a value out by an X pattern, cutting a text into link and
 * non-link pieces, and recognising a single http link. The pattern cases run as a table of value,
 * pattern and expected result. The splitting cases mostly share one helper, which compares piece
 * by piece and then joins the pieces again, so a lost or moved character fails even if the
 * expected list has the same mistake.
 */
#include <gtest/gtest.h>

#include "app/item/fields/field_view_mode.h"

namespace ostrel {
namespace {

struct PatternCase {
  const char* value;
  const char* pattern;
  const char* expected;
};

class FormatByPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FormatByPattern, LaysOutLettersAndDigits) {
  const PatternCase& c = GetParam();
  EXPECT_EQ(formatStringByPattern(QString::fromUtf8(c.value), QString::fromUtf8(c.pattern)),
            QString::fromUtf8(c.expected));
}

// Only letters and digits fill an X: "1 (555) 123-4567" holds eleven digits for the eleven X of
// the phone pattern, and its own signs are dropped.
INSTANTIATE_TEST_SUITE_P(Cases, FormatByPattern,
                         ::testing::Values(
                             // A card number written with dashes, regrouped by blanks.
                             PatternCase{"1234-5678-9012-3456", "XXXX XXXX XXXX XXXX", "1234 5678 9012 3456"},
                             // A short value stops at the last X used: trailing literals are not written.
                             PatternCase{"123456", "XXXX XXXX XXXX XXXX", "1234 56"},
                             // A phone pattern keeps plus, parentheses, blank and dashes.
                             PatternCase{"1 (555) 123-4567", "+X (XXX) XXX-XX-XX", "+1 (555) 123-45-67"},
                             // More characters than X: the rest is appended without separators.
                             PatternCase{"ABCDEFGH", "XX-XX", "AB-CDEFGH"},
                             // A lower-case x is a literal.
                             PatternCase{"12", "xX-X", "x1-2"}, PatternCase{"", "XXX", ""},
                             // An empty pattern only cleans the value.
                             PatternCase{"a-b c", "", "abc"}));

struct Piece {
  const char* text;
  bool link;
};

void expectPieces(const QString& text, const std::vector<Piece>& expected) {
  const auto pieces = splitStringToLinks(text);
  // Stops here on a different count, since the loop indexes both lists by the same i.
  ASSERT_EQ(pieces.size(), expected.size()) << text.toStdString();
  QString joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].text, QString::fromUtf8(expected[i].text)) << i;
    EXPECT_EQ(pieces[i].isLink, expected[i].link) << i;
    joined += pieces[i].text;
  }
  EXPECT_EQ(joined, text);
}

// A closing parenthesis stays in the link, and an empty text gives one empty piece, not an empty
// list.
TEST(SplitStringToLinks, KeepsEveryCharacterInOrder) {
  expectPieces("see www.example.com now", {{"see ", false}, {"www.example.com", true}, {" now", false}});
  expectPieces("(https://example.org/a)", {{"(", false}, {"https://example.org/a)", true}});
  expectPieces("no links here", {{"no links here", false}});
  expectPieces("", {{"", false}});
}

TEST(SplitStringToLinks, OrdersEmailAndUrlByPosition) {
  expectPieces("mail a@b.com or www.x.org ok",
               {{"mail ", false}, {"a@b.com", true}, {" or ", false}, {"www.x.org", true}, {" ok", false}});
}

TEST(SplitStringToLinks, UrlWithAtSignIsOnePiece) {
  const auto pieces = splitStringToLinks("https://user@host.com/x");
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_TRUE(pieces[0].isLink);
}

// Outer blanks and upper case are accepted; a missing scheme or whitespace inside is not.
TEST(IsAbsoluteHttpUrl, AcceptsOneLineWebLinksOnly) {
  EXPECT_TRUE(isAbsoluteHttpUrl("  https://example.com/path  "));
  EXPECT_TRUE(isAbsoluteHttpUrl("HTTP://EXAMPLE.COM"));
  EXPECT_FALSE(isAbsoluteHttpUrl("www.example.com"));
  EXPECT_FALSE(isAbsoluteHttpUrl("https://a.com\nhttps://b.com"));
  EXPECT_FALSE(isAbsoluteHttpUrl("https://a.com b"));
  EXPECT_FALSE(isAbsoluteHttpUrl("   "));
}

}  // namespace
}  // namespace ostrel
