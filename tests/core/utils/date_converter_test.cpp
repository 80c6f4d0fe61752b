/*
 * Checks how timestamps become text, both as an age relative to now and as absolute dates. A
 * manual clock and fixed zone offsets keep the expected texts independent of the machine; only the
 * last test uses the system's own clock and zone.
 */
#include "core/utils/date_converter.h"

#include "core/errors.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/support/manual_clock.h"

namespace ostrel {
namespace {

// Milliseconds, like the timestamps under test.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// `timegm` reads the fields as UTC, where `mktime` would apply the machine's zone. `tm` counts
// years from 1900 and months from 0.
std::int64_t utcMillis(int year, int month, int day, int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

const testing::ManualClock epoch{0};

class TimeToNow : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared: the clock needs `nowMs_` and the
  // converter needs the clock, so this order must stay.
  const std::int64_t nowMs_ = utcMillis(2026, 12, 15, 12, 0, 0);
  testing::ManualClock clock_{nowMs_};
  DateConverter dates_{clock_, DateConverter::fixedOffset(0)};
  // A positive `ms` lies in the past, a negative one in the future.
  std::string ago(std::int64_t ms, TextLanguage lang = TextLanguage::English) const {
    return dates_.timeToNow(nowMs_ - ms, lang);
  }
};

TEST_F(TimeToNow, GivesAgeAsNumberAndPluralUnit) {
  // Minutes, hours and days are cut down, while months (30 days) and years (366 days) round: 44 /
  // 30 = 1.47 gives 1, 45 / 30 = 1.5 gives 2, 549 / 366 = 1.5 gives 2. The unit stays plural even
  // for 1, and a future time stays in minutes however far off it is.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 minutes"},
      {59 * kMinute, "59 minutes"},
      {61 * kMinute, "1 hours"},
      {23 * kHour + 59 * kMinute, "23 hours"},
      {24 * kHour, "1 days"},
      {29 * kDay, "29 days"},
      {30 * kDay, "1 months"},
      {44 * kDay, "1 months"},
      {45 * kDay, "2 months"},  // 1.5 rounds up
      {365 * kDay, "12 months"},
      {366 * kDay, "1 years"},
      {548 * kDay, "1 years"},
      {549 * kDay, "2 years"},  // 1.5 rounds up
      {-10 * kMinute, "-10 minutes"},
      {-2 * kDay, "-2880 minutes"},
  };
  for (const auto& [ms, expected] : cases) EXPECT_EQ(ago(ms), expected) << ms;
}

TEST_F(TimeToNow, UsesFrenchUnitsInTheFrenchInterface) {
  EXPECT_EQ(ago(3 * kDay, TextLanguage::French), "3 jours");
  EXPECT_EQ(ago(5 * kMinute, TextLanguage::French), "5 minutes");
  EXPECT_EQ(ago(2 * kHour, TextLanguage::French), "2 heures");
  EXPECT_EQ(ago(60 * kDay, TextLanguage::French), "2 mois");
  EXPECT_EQ(ago(800 * kDay, TextLanguage::French), "2 ans");
}

TEST_F(TimeToNow, GivesEmptyTextForNone) { EXPECT_EQ(dates_.timeToNow(std::nullopt, TextLanguage::English), ""); }

TEST(AbsoluteDates, UseUsEnglishPatternsInTheLocalZone) {
  // The extra 999 ms must be dropped, not rounded up to second 10.
  const auto instant = utcMillis(2026, 12, 15, 14, 5, 9) + 999;
  const DateConverter utc(epoch, DateConverter::fixedOffset(0));
  EXPECT_EQ(utc.timestampToDate(instant), "December 15, 2026");
  EXPECT_EQ(utc.timestampToTime(instant), "14:05:09");
  EXPECT_EQ(utc.timestampToDatetime(instant), "December 15, 2026 14:05:09");

  // Ten hours east the same instant is already the next day.
  const DateConverter east(epoch, DateConverter::fixedOffset(10 * 3600));
  EXPECT_EQ(east.timestampToDatetime(instant), "December 16, 2026 00:05:09");

  EXPECT_EQ(utc.timestampToDate(utcMillis(2001, 3, 5, 0, 0, 0)), "March 5, 2001");
  // Division that truncates toward zero would give 00:00:00 here.
  EXPECT_EQ(utc.timestampToTime(-1), "23:59:59");  // before the epoch rounds down
}

TEST(AbsoluteDates, RejectTimestampsOutsideTheDateRange) {
  const DateConverter dates(epoch, DateConverter::fixedOffset(0));
  // The limit itself is still valid, and one millisecond past it is refused at either end, for
  // ages as well as dates.
  EXPECT_THROW(dates.timestampToDate(DateConverter::kMaxTimestampMs + 1), ArgumentError);
  EXPECT_THROW(dates.timeToNow(-DateConverter::kMaxTimestampMs - 1, TextLanguage::English), ArgumentError);
  EXPECT_NO_THROW(dates.timestampToDate(DateConverter::kMaxTimestampMs));
}

TEST(AbsoluteDates, SystemZoneConverterWorks) {
  const DateConverter dates;
  // The machine's zone is unknown here, so the text can only be checked for being there.
  EXPECT_FALSE(dates.timestampToDatetime(0).empty());
}

}  // namespace
}  // namespace ostrel
