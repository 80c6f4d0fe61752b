/*
 * Supplies the titles the window shows for an item and for the folders above it, replacing the
 * Bin's stored title with the language's own name.
 */
#include "app/l10n/shown_item_titles.h"

#include "app/l10n/app_localizations.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"

namespace ostrel {

QString shownItemTitle(std::int64_t itemId, const std::string& storedTitle, const AppLocalizations& texts) {
  return itemId == doc::kBinItemId ? texts.binFolderName() : QString::fromStdString(storedTitle);
}

QStringList shownParentTitles(const Vault& vault, std::int64_t itemId, const AppLocalizations& texts) {
  const std::vector<std::int64_t> ids = vault.getItemParents(itemId);
  const std::vector<std::string> titles = vault.getItemParentsTitles(itemId);
  QStringList shown;
  // Walks the ids from last to first. An id without a matching title shows as empty, unless it is
  // the Bin.
  for (std::size_t i = ids.size(); i-- > 0;) shown << shownItemTitle(ids[i], i < titles.size() ? titles[i] : "", texts);
  return shown;
}

}  // namespace ostrel
