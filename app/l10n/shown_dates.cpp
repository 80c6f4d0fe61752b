/*
 * Turns millisecond timestamps into the dates, times and ages shown to the user, in the language
 * of the catalogue it was given. Dates and times of day go through whole seconds and the supplied
 * local-time converter, while ages compare the timestamp with the supplied clock and leave the
 * choice of word to shownCount(). date() and age() throw ArgumentError beyond the converter's
 * range, and the combined forms do so too because they call date().
 */
#include "app/l10n/shown_dates.h"

#include <QDate>
#include <QLocale>
#include <cmath>
#include <ctime>

#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_counts.h"
#include "core/errors.h"
#include "core/utils/clock.h"

namespace ostrel {
namespace {

constexpr std::int64_t kMsPerMinute = 60'000;
constexpr std::int64_t kMsPerHour = 3'600'000;
constexpr std::int64_t kMsPerDay = 86'400'000;

// Rounds down before the epoch as well, where integer division rounds towards zero: -1500 gives -1
// with a remainder and so becomes -2, while -2000 divides evenly and stays -2.
std::int64_t floorSeconds(std::int64_t milliseconds) {
  std::int64_t q = milliseconds / 1000;
  if (milliseconds % 1000 != 0 && milliseconds < 0) --q;
  return q;
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

ShownDates::ShownDates(const AppLocalizations& texts, const Clock& clock, DateConverter::LocalTime localTime)
    : texts_(texts), clock_(clock), localTime_(std::move(localTime)) {}

QString ShownDates::date(std::int64_t milliseconds) const {
  if (milliseconds > DateConverter::kMaxTimestampMs || milliseconds < -DateConverter::kMaxTimestampMs)
    throw ArgumentError("milliseconds", "out of range");
  const std::tm tm = localTime_(floorSeconds(milliseconds));
  // tm_mon counts from 0. A value outside 0..11 falls back to January, so QLocale is always asked
  // for a month in 1..12.
  const int month = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon + 1 : 1;
  // tm_year counts from 1900 and is widened before the addition, so a far year cannot overflow
  // int.
  const QString year = QString::number(static_cast<long long>(tm.tm_year) + 1900);
  // The month's name from the language's own calendar data, as the window's
  // language writes a long date: "December 24, 2026", "24 décembre 2026".
  if (texts_.isFrench()) {
    const QString name = QLocale(QLocale::French, QLocale::France).standaloneMonthName(month, QLocale::LongFormat);
    return QString::number(tm.tm_mday) + u' ' + name.toLower() + u' ' + year;
  }
  const QString name = QLocale(QLocale::English, QLocale::UnitedStates).monthName(month, QLocale::LongFormat);
  return name + u' ' + QString::number(tm.tm_mday) + QStringLiteral(", ") + year;
}

QString ShownDates::time(std::int64_t milliseconds) const {
  const std::tm tm = localTime_(floorSeconds(milliseconds));
  return twoDigits(tm.tm_hour) + u':' + twoDigits(tm.tm_min) + u':' + twoDigits(tm.tm_sec);
}

QString ShownDates::shortTime(std::int64_t milliseconds) const {
  const std::tm tm = localTime_(floorSeconds(milliseconds));
  return twoDigits(tm.tm_hour) + u':' + twoDigits(tm.tm_min);
}

QString ShownDates::dateTime(std::int64_t milliseconds) const { return date(milliseconds) + u' ' + time(milliseconds); }

QString ShownDates::dateShortTime(std::int64_t milliseconds) const {
  return date(milliseconds) + u' ' + shortTime(milliseconds);
}

QString ShownDates::age(std::optional<std::int64_t> milliseconds) const {
  if (!milliseconds) return {};
  if (*milliseconds > DateConverter::kMaxTimestampMs || *milliseconds < -DateConverter::kMaxTimestampMs)
    throw ArgumentError("milliseconds", "out of range");
  // Negative for a time in the future: every threshold below then fails and the last line answers.
  const std::int64_t d = clock_.nowMs() - *milliseconds;
  const std::int64_t days = d / kMsPerDay;
  // 365 days still count as months, and 365 / 30 = 12.17 gives 12. Rounding is to the nearest
  // whole, so 548 days are 1 year and 549 days (exactly 1.5) are 2.
  if (days >= 366) return shownCount(texts_, std::llround(double(days) / 366.0), counts::ageYears);
  if (days >= 30) return shownCount(texts_, std::llround(double(days) / 30.0), counts::ageMonths);
  if (days >= 1) return shownCount(texts_, days, counts::ageDays);
  const std::int64_t hours = d / kMsPerHour;
  if (hours >= 1) return shownCount(texts_, hours, counts::ageHours);
  const std::int64_t minutes = d / kMsPerMinute;
  if (minutes >= 1) return shownCount(texts_, minutes, counts::ageMinutes);
  return texts_.ageJustNow();
}

QString ShownDates::count(std::int64_t n, bool french, const QString& one, const QString& many) {
  return (countTakesSingular(n, french) ? one : many).arg(n);
}

}  // namespace ostrel
