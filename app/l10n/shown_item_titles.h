#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

namespace ostrel {

class AppLocalizations;
class Vault;

// The title an item shows in the window. The Bin is a system folder: its
// stored title ("Bin") is data that other devices and files rely on, so it
// stays as stored and the window names the folder in its own language.
QString shownItemTitle(std::int64_t itemId, const std::string& storedTitle, const AppLocalizations& texts);

// The shown titles of the items above `itemId` in `vault`, from the top down.
QStringList shownParentTitles(const Vault& vault, std::int64_t itemId, const AppLocalizations& texts);

}  // namespace ostrel
