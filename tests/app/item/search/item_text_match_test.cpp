/*
 * Checks two pure functions that turn a text into ranges: findMatchRanges for the hits of a query
 * and linkRanges for web links and mail addresses. Both give offsets that can be passed to
 * QString::mid once the end is turned into a length. Tables of cases hold the rules, and a last
 * test puts a text together again from its link ranges and the gaps between them.
 */
#include <gtest/gtest.h>

#include "app/item/search/item_text_match.h"

namespace ostrel {
namespace {

using Ranges = QList<ItemTextMatchRange>;

// The expected ranges include their start and exclude their end: "abc" in "xxabcxx" is 2 to 5.
struct MatchCase {
  const char* name;
  QString text;
  QString query;
  Ranges expected;
};

TEST(FindMatchRanges, FindsLiteralCaseInsensitiveHitsWithoutOverlap) {
  // A query is trimmed and then needs three characters. After a hit the search goes on at its end:
  // in "aaaa" the hit 0 to 3 leaves one letter, too few for another "aaa". The emoji takes two
  // UTF-16 units, so the "abc" after it starts at 2, as QString counts.
  const MatchCase cases[] = {
      {"two characters are no search", "abcdef", "ab", {}},
      {"two characters with blanks are no search", "abcdef", "  ab  ", {}},
      {"blank query", "abc", "     ", {}},
      {"three characters with blanks are trimmed", "xxabcxx", " abc ", {{2, 5}}},
      {"empty text", "", "abc", {}},
      {"four equal letters give one hit", "aaaa", "aaa", {{0, 3}}},
      {"six equal letters give two hits", "aaaaaa", "aaa", {{0, 3}, {3, 6}}},
      {"case is ignored", "abc Abc ABC", "ABC", {{0, 3}, {4, 7}, {8, 11}}},
      {"a point is only a point", "axb a.b", "a.b", {{4, 7}}},
      {"brackets and stars are literal", "x[a*] [aa]", "[a*]", {{1, 5}}},
      {"backslash and dollar are literal", "c:\\$x c:$x", "\\$x", {{2, 5}}},
      {"offsets count UTF-16 units", QString::fromUtf8("😀abcabc"), "abc", {{2, 5}, {5, 8}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findMatchRanges(c.text, c.query), c.expected) << c.name;
  }
}

TEST(ItemTextMatchRange, PrintsAndComparesByOffsets) {
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((ItemTextMatchRange{3, 7}).toString(), "ItemTextMatchRange(3, 7)");
  EXPECT_EQ((ItemTextMatchRange{3, 7}), (ItemTextMatchRange{3, 7}));
  EXPECT_NE((ItemTextMatchRange{3, 7}), (ItemTextMatchRange{3, 8}));
}

// Links are compared as text, in the order in which they occur.
struct LinkCase {
  const char* name;
  QString text;
  QStringList links;
};

TEST(LinkRanges, KeepsUrlsAndAddressesDroppingOverlaps) {
  const LinkCase cases[] = {
      {"plain text", "no links here", {}},
      {"a URL", "see https://example.com/a?b=1 now", {"https://example.com/a?b=1"}},
      {"www without scheme", "go to www.example.org.", {"www.example.org"}},
      {"scheme and colon straight before www", "http:www.example.com", {"http:www.example.com"}},
      {"an address alone", "write to jo.doe@mail.example.fr please", {"jo.doe@mail.example.fr"}},
      {"an address inside a URL is dropped",
       "https://host.io/u?mail=a@b.example.com end",
       {"https://host.io/u?mail=a@b.example.com"}},
      // The link covers the whole address, whatever the length of its last name.
      {"a top-level name of seven letters", "https://bank.example", {"https://bank.example"}},
      {"a long top-level name with a path", "see https://my.photography/a/b now", {"https://my.photography/a/b"}},
      {"a long top-level name after www", "www.site.museum, then", {"www.site.museum"}},
      {"several on lines", "a@b.cd\nhttps://x.io\nwww.y.io", {"a@b.cd", "https://x.io", "www.y.io"}},
      {"capital scheme", "HTTPS://EXAMPLE.COM", {"HTTPS://EXAMPLE.COM"}},
      {"no dot, no link", "https://localhost", {}},
  };
  for (const auto& c : cases) {
    QStringList got;
    const auto ranges = linkRanges(c.text);
    for (const auto& r : ranges) got << c.text.mid(r.start, r.end - r.start);
    EXPECT_EQ(got, c.links) << c.name;
    // Kept ranges are ordered and never overlap.
    for (qsizetype i = 1; i < ranges.size(); ++i) EXPECT_LE(ranges[i - 1].end, ranges[i].start) << c.name;
  }
}

TEST(LinkRanges, TextIsRebuiltExactlyFromRangesAndGaps) {
  const QString text = "Mail me@x.org or https://a.example/p_(1)?q=2#f, or www.b.example; ok";
  const auto ranges = linkRanges(text);
  // The address, the URL with its parentheses, query and fragment, and the www name. The comma and
  // semicolon after the last two belong to the gaps.
  ASSERT_EQ(ranges.size(), 3);
  QString rebuilt;
  // End of the range copied last. A range that began before it would bring part of the text in
  // twice, and the comparison would fail.
  int at = 0;
  for (const auto& r : ranges) {
    rebuilt += text.mid(at, r.start - at);
    rebuilt += text.mid(r.start, r.end - r.start);
    at = r.end;
  }
  // The tail after the last link, here "; ok".
  rebuilt += text.mid(at);
  EXPECT_EQ(rebuilt, text);
}

}  // namespace
}  // namespace ostrel
