/*
 * Turns millisecond timestamps into English date and time texts and into ages in English or
 * French. The absolute texts all pass through local(), which checks the range, floors to whole
 * seconds and hands them to the injected LocalTime function. Ages need no time zone: timeToNow()
 * subtracts the timestamp from the injected clock and picks a unit by size.
 */
#include "core/utils/date_converter.h"

#include "core/errors.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace ostrel {

namespace {

constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

constexpr std::int64_t kMicrosPerMinute = 60'000'000;
constexpr std::int64_t kMicrosPerHour = 3'600'000'000;
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// Rounds toward negative infinity where plain division truncates toward zero: -1 ms gives second
// -1, so it shows as 23:59:59 UTC of the day before the epoch, not 00:00:00.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

DateConverter::DateConverter() : DateConverter(Clock::system(), &systemLocalTime) {}

DateConverter::DateConverter(const Clock& clock, LocalTime localTime)
    : clock_(&clock), localTime_(std::move(localTime)) {}

std::tm DateConverter::systemLocalTime(std::int64_t secondsSinceEpoch) {
  const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm out{};
  if (!localtime_r(&t, &out)) throw ArgumentError("milliseconds", "out of range");
  return out;
}

DateConverter::LocalTime DateConverter::fixedOffset(std::int64_t offsetSeconds) {
  return [offsetSeconds](std::int64_t secondsSinceEpoch) {
    // Shifting the instant first lets the UTC breakdown yield the zone's wall time: second 0 with
    // offset 3600 reads 01:00:00.
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch + offsetSeconds);
    std::tm out{};
    if (!gmtime_r(&t, &out)) throw ArgumentError("milliseconds", "out of range");
    return out;
  };
}

std::tm DateConverter::local(std::int64_t milliseconds) const {
  if (milliseconds > kMaxTimestampMs || milliseconds < -kMaxTimestampMs)
    throw ArgumentError("milliseconds", "out of range");
  return localTime_(floorDiv(milliseconds, 1000));
}

std::string DateConverter::timestampToDate(std::int64_t milliseconds) const {
  const std::tm tm = local(milliseconds);
  // localTime_ may be any callable, so a month outside 0 to 11 falls back to January instead of
  // indexing past the table.
  const int month = (tm.tm_mon >= 0 && tm.tm_mon < 12) ? tm.tm_mon : 0;
  return std::string(kMonthNames[month]) + " " + std::to_string(tm.tm_mday) + ", " +
         std::to_string(static_cast<long long>(tm.tm_year) + 1900);
}

std::string DateConverter::timestampToTime(std::int64_t milliseconds) const {
  const std::tm tm = local(milliseconds);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string DateConverter::timestampToDatetime(std::int64_t milliseconds) const {
  return timestampToDate(milliseconds) + " " + timestampToTime(milliseconds);
}

std::string DateConverter::timeToNow(std::optional<std::int64_t> milliseconds, TextLanguage language) const {
  if (!milliseconds) return "";
  // This bound also keeps the microsecond product below in range: 8.64e15 ms times 1000 is
  // 8.64e18, under the int64 limit of about 9.22e18.
  if (*milliseconds > kMaxTimestampMs || *milliseconds < -kMaxTimestampMs)
    throw ArgumentError("milliseconds", "out of range");
  const bool french = language == TextLanguage::French;
  const std::int64_t d = (clock_->nowMs() - *milliseconds) * 1000;
  const std::int64_t days = d / kMicrosPerDay;  // truncated toward zero
  const auto rounded = [](std::int64_t value, double per) { return static_cast<long long>(std::llround(value / per)); };

  // Halves round up: 548 days give "1 years", 549 give "2 years".
  if (days >= 366) return std::to_string(rounded(days, 366.0)) + (french ? " ans" : " years");
  if (days >= 30) return std::to_string(rounded(days, 30.0)) + (french ? " mois" : " months");
  // Future times land here too, since their day count is zero or negative: three days ahead gives
  // "-4320 minutes".
  if (days < 1) {
    const std::int64_t hours = d / kMicrosPerHour;
    if (hours < 1) return std::to_string(d / kMicrosPerMinute) + " minutes";
    return std::to_string(hours) + (french ? " heures" : " hours");
  }
  return std::to_string(days) + (french ? " jours" : " days");
}

}  // namespace ostrel
