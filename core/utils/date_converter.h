#pragma once

// Date, time and age texts of the millisecond timestamps of the vault
// document. Absolute dates always use the US English patterns "MMMM d, y"
// and "HH:mm:ss" (in the French interface too); ages are a number and a
// plural unit in the interface language.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "core/utils/clock.h"

namespace ostrel {

// The language of the interface texts the core writes.
enum class TextLanguage { English, French };

class DateConverter {
 public:
  // Breaks an instant (seconds since the epoch) into local calendar fields.
  using LocalTime = std::function<std::tm(std::int64_t secondsSinceEpoch)>;

  // The system clock and the process's local time zone.
  DateConverter();
  // The clock must outlive the converter.
  DateConverter(const Clock& clock, LocalTime localTime);

  static std::tm systemLocalTime(std::int64_t secondsSinceEpoch);
  // A fixed offset east of UTC, for tests and callers that pin a zone.
  static LocalTime fixedOffset(std::int64_t offsetSeconds);

  // "December 15, 2026"
  std::string timestampToDate(std::int64_t milliseconds) const;
  // "14:05:09"
  std::string timestampToTime(std::int64_t milliseconds) const;
  // Date, one space, time.
  std::string timestampToDatetime(std::int64_t milliseconds) const;

  // Age of the instant: "59 minutes", "1 hours", "2 months", "1 years"
  // (French "heures", "jours", "mois", "ans"); always plural, negative for a
  // time in the future; "" for none.
  std::string timeToNow(std::optional<std::int64_t> milliseconds, TextLanguage language) const;

  // Largest magnitude of a timestamp in ms (about 273,790 years); beyond it
  // the conversions raise ArgumentError.
  static constexpr std::int64_t kMaxTimestampMs = 8'640'000'000'000'000;

 private:
  std::tm local(std::int64_t milliseconds) const;

  const Clock* clock_;
  LocalTime localTime_;
};

}  // namespace ostrel
