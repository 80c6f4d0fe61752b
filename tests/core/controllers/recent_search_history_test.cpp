/*
 * Pins the order, replacement and size rules of the recent search list through remember() and
 * terms(). The result of remember() tells whether the list changed.
 */
#include "core/controllers/recent_search_history.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Terms = std::vector<std::string>;

TEST(RecentSearchHistory, NewestFirstTrimmedAndBlankIgnored) {
  RecentSearchHistory history;
  EXPECT_FALSE(history.remember("   "));
  EXPECT_TRUE(history.remember("  mail "));
  EXPECT_TRUE(history.remember("bank"));
  EXPECT_EQ(history.terms(), (Terms{"bank", "mail"}));
}

TEST(RecentSearchHistory, OtherLetterCaseReplacesTheOlderSpelling) {
  RecentSearchHistory history;
  history.remember("mail");
  history.remember("Bank");
  // The stored "Bank" matches when letter case is ignored, so the list stays at two terms.
  EXPECT_TRUE(history.remember("bank"));
  EXPECT_EQ(history.terms(), (Terms{"bank", "mail"}));
  // An older term moves to the front.
  EXPECT_TRUE(history.remember("MAIL"));
  EXPECT_EQ(history.terms(), (Terms{"MAIL", "bank"}));
}

TEST(RecentSearchHistory, RepeatingTheFirstTermExactlyChangesNothing) {
  RecentSearchHistory history;
  history.remember("bank");
  // Trimming comes before the comparison, so this equals the front term; a new spelling still
  // counts as a change.
  EXPECT_FALSE(history.remember(" bank "));
  EXPECT_TRUE(history.remember("Bank"));
  EXPECT_EQ(history.terms(), Terms{"Bank"});
}

TEST(RecentSearchHistory, KeepsTheTwelveNewest) {
  RecentSearchHistory history;
  // Thirteen terms exceed the limit by one, so term1 is dropped.
  for (int i = 1; i <= 13; ++i) history.remember("term" + std::to_string(i));
  ASSERT_EQ(history.terms().size(), 12u);
  EXPECT_EQ(history.terms().front(), "term13");
  EXPECT_EQ(history.terms().back(), "term2");
}

}  // namespace
}  // namespace ostrel
