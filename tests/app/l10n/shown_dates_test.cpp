/*
 * Checks the texts that ShownDates makes of points in time, ages and counts, in English and
 * French. Each test runs on a manual clock set to one fixed moment, and that same moment less some
 * span is the date shown, so results depend on neither the day nor the machine's time zone. Dates
 * and ages go through an object tied to a language, clock and zone, while counts use a static
 * function that needs none of them.
 */
#include "app/l10n/shown_dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "tests/support/manual_clock.h"

namespace ostrel {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
// 24 December 2026, 18:38:26 UTC.
constexpr std::int64_t kChristmasEve = 1'798'137'506'000;

ShownDates shownIn(const char* language, const Clock& clock) {
  return ShownDates(AppLocalizations::lookup(language), clock, DateConverter::fixedOffset(0));
}

TEST(ShownDatesTest, DatesNameTheMonthInTheWindowsLanguage) {
  testing::ManualClock clock(kChristmasEve);
  EXPECT_EQ(shownIn("en", clock).date(kChristmasEve), "December 24, 2026");
  EXPECT_EQ(shownIn("fr", clock).date(kChristmasEve), "24 décembre 2026");
  // 24 December is day 358 of 2026, and 358 - 351 = 7, so this lands on 7 January and shows the
  // day without a leading zero.
  EXPECT_EQ(shownIn("fr", clock).date(kChristmasEve - 351 * kDay), "7 janvier 2026");
  EXPECT_EQ(shownIn("en", clock).time(kChristmasEve), "18:38:26");
  EXPECT_EQ(shownIn("en", clock).dateTime(kChristmasEve), "December 24, 2026 18:38:26");
  EXPECT_EQ(shownIn("fr", clock).dateTime(kChristmasEve), "24 décembre 2026 18:38:26");
  EXPECT_EQ(shownIn("fr", clock).dateShortTime(kChristmasEve), "24 décembre 2026 18:38");
  // The zone the caller gives decides the day and the hour.
  const ShownDates east(AppLocalizations::lookup("en"), clock, DateConverter::fixedOffset(6 * 3600));
  EXPECT_EQ(east.dateTime(kChristmasEve), "December 25, 2026 00:38:26");
}

TEST(ShownDatesTest, AgesSayAgoWithTheSingularOrPluralOfTheirLanguage) {
  testing::ManualClock clock(kChristmasEve);
  struct Case {
    std::int64_t ago;
    const char* english;
    const char* french;
  };
  // Minutes, hours and days are cut down: 23 h 59 min is 23 hours. Months and years go to the
  // nearest: 45 / 30 = 1.5 gives 2 months, 549 / 365 = 1.504 gives 2 years. Day 365 still counts
  // in months, and years begin at 366.
  const std::vector<Case> cases = {
      {0, "just now", "à l'instant"},
      {59'999, "just now", "à l'instant"},
      {-10 * kMinute, "just now", "à l'instant"},  // another device's clock ahead of ours
      {kMinute, "1 minute ago", "il y a 1 minute"},
      {3 * kMinute, "3 minutes ago", "il y a 3 minutes"},
      {59 * kMinute, "59 minutes ago", "il y a 59 minutes"},
      {61 * kMinute, "1 hour ago", "il y a 1 heure"},
      {23 * kHour + 59 * kMinute, "23 hours ago", "il y a 23 heures"},
      {kDay, "1 day ago", "il y a 1 jour"},
      {29 * kDay, "29 days ago", "il y a 29 jours"},
      {30 * kDay, "1 month ago", "il y a 1 mois"},
      {45 * kDay, "2 months ago", "il y a 2 mois"},
      {365 * kDay, "12 months ago", "il y a 12 mois"},
      {366 * kDay, "1 year ago", "il y a 1 an"},
      {549 * kDay, "2 years ago", "il y a 2 ans"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ago);
    EXPECT_EQ(shownIn("en", clock).age(kChristmasEve - c.ago), c.english);
    EXPECT_EQ(shownIn("fr", clock).age(kChristmasEve - c.ago), c.french);
  }
  EXPECT_EQ(shownIn("fr", clock).age(std::nullopt), "");
}

TEST(ShownDatesTest, CountsTakeTheSingularForOneAndInFrenchForNone) {
  const QString one = QStringLiteral("%1 item");
  const QString many = QStringLiteral("%1 items");
  EXPECT_EQ(ShownDates::count(1, false, one, many), "1 item");
  EXPECT_EQ(ShownDates::count(0, false, one, many), "0 items");
  // Only the flag differs from the line before: the language rule picks the pattern, whatever
  // language the pattern is written in.
  EXPECT_EQ(ShownDates::count(0, true, one, many), "0 item");
  EXPECT_EQ(ShownDates::count(2, true, one, many), "2 items");
}

}  // namespace
}  // namespace ostrel
