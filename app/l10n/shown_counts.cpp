/*
 * Picks the singular or plural text of a counted thing and fills in the number. Each pair holds
 * pointers to virtual accessors, so one table serves both languages: the catalogue passed in
 * supplies the wording, and its language decides which of the two is called.
 */
#include "app/l10n/shown_counts.h"

#include <array>

#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace counts {
// The extern declarations in the header give these constants external linkage; a plain const at
// namespace scope would be private to this file.
const CountTexts importItems{&AppLocalizations::importOneItem, &AppLocalizations::importItemCount};
const CountTexts importedItems{&AppLocalizations::importedOneItem, &AppLocalizations::importedItems};
const CountTexts importedVaults{&AppLocalizations::importedOneVault, &AppLocalizations::importedVaults};
const CountTexts menuItems{&AppLocalizations::menusOneItem, &AppLocalizations::menusItemCount};
const CountTexts trustedDevices{&AppLocalizations::syncOneTrustedDevice, &AppLocalizations::syncTrustedDeviceCount};
const CountTexts ageMinutes{&AppLocalizations::ageMinute, &AppLocalizations::ageMinutes};
const CountTexts ageHours{&AppLocalizations::ageHour, &AppLocalizations::ageHours};
const CountTexts ageDays{&AppLocalizations::ageDay, &AppLocalizations::ageDays};
const CountTexts ageMonths{&AppLocalizations::ageMonth, &AppLocalizations::ageMonths};
const CountTexts ageYears{&AppLocalizations::ageYear, &AppLocalizations::ageYears};
}  // namespace counts

// The languages differ at zero: 0 is singular in French and plural in English. Negative counts
// such as -1 are plural in both.
bool countTakesSingular(std::int64_t n, bool french) { return french ? (n == 0 || n == 1) : n == 1; }

QString shownCount(const AppLocalizations& texts, std::int64_t n, const CountTexts& words) {
  const CountText chosen = countTakesSingular(n, texts.isFrench()) ? words.one : words.many;
  return (texts.*chosen)(QString::number(n));
}

std::span<const CountTexts> catalogueCountTexts() {
  // Static, because the returned span only points at the array and must stay valid after the call.
  static const std::array all{counts::importItems,    counts::importedItems, counts::importedVaults, counts::menuItems,
                              counts::trustedDevices, counts::ageMinutes,    counts::ageHours,       counts::ageDays,
                              counts::ageMonths,      counts::ageYears};
  return all;
}

}  // namespace ostrel
