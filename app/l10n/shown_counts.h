#pragma once

#include <QString>
#include <cstdint>
#include <span>

namespace ostrel {

class AppLocalizations;

// A catalogue text holding a count as "%1".
using CountText = QString (AppLocalizations::*)(const QString& count) const;

// One counted thing's two texts. English takes `one` for a single thing only;
// French also for none ("0 élément"), so no screen may choose with `n == 1`.
struct CountTexts {
  CountText one;
  CountText many;
};

// True where `n` takes the singular in the language.
bool countTakesSingular(std::int64_t n, bool french);

// `n` and its word as the language of `texts` writes it.
QString shownCount(const AppLocalizations& texts, std::int64_t n, const CountTexts& words);

// Every pair of count texts in the catalogue (ages included), so one sweep
// checks them all; a new pair goes here.
std::span<const CountTexts> catalogueCountTexts();

namespace counts {
extern const CountTexts importItems;
extern const CountTexts importedItems;
extern const CountTexts importedVaults;
extern const CountTexts menuItems;
extern const CountTexts trustedDevices;
extern const CountTexts ageMinutes;
extern const CountTexts ageHours;
extern const CountTexts ageDays;
extern const CountTexts ageMonths;
extern const CountTexts ageYears;
}  // namespace counts

}  // namespace ostrel
