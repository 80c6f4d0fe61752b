#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "core/utils/date_converter.h"

namespace ostrel {

class AppLocalizations;
class Clock;

// Dates, times, ages and counts as the window's language writes them, the
// one place every screen takes them from: "December 24, 2026" / "24 décembre
// 2026", "18:38:26", "3 minutes ago" / "il y a 3 minutes", "1 day ago" /
// "il y a 1 jour". Ages step as the vault core's (years of 366 days and months
// of 30, rounded; then days, hours, minutes truncated); under a minute, and
// for a time in the future (another device's clock), "just now".
class ShownDates {
 public:
  // The texts and the clock must outlive the object.
  ShownDates(const AppLocalizations& texts, const Clock& clock,
             DateConverter::LocalTime localTime = &DateConverter::systemLocalTime);

  QString date(std::int64_t milliseconds) const;
  QString time(std::int64_t milliseconds) const;
  // Hours and minutes only: "18:41".
  QString shortTime(std::int64_t milliseconds) const;
  // The date, one space, the time.
  QString dateTime(std::int64_t milliseconds) const;
  // The date, one space, hours and minutes.
  QString dateShortTime(std::int64_t milliseconds) const;
  // "" for none.
  QString age(std::optional<std::int64_t> milliseconds) const;

  // A count and its word: `one` for a single thing (French also for none),
  // `many` otherwise, each holding "%1".
  static QString count(std::int64_t n, bool french, const QString& one, const QString& many);

 private:
  const AppLocalizations& texts_;
  const Clock& clock_;
  DateConverter::LocalTime localTime_;
};

}  // namespace ostrel
