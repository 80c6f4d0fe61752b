/*
 * Holds the selected node and the ids above it, worked out in update() so that isChildOf() only
 * searches a stored list. A later move of the item shows up here only after another update().
 */
#include "app/main_screen/selected_item_notifier.h"

#include <algorithm>

#include "core/vault/open_vaults.h"
#include "core/vault/vault.h"

namespace ostrel {

SelectedItemNotifier::SelectedItemNotifier(const OpenVaults& openVaults, QObject* parent)
    : QObject(parent), openVaults_(openVaults) {}

std::optional<VaultItem> SelectedItemNotifier::vaultItem() const {
  if (vaultIdHash_ == VaultItem::kNoVault) return std::nullopt;
  return VaultItem{itemId_, vaultIdHash_};
}

void SelectedItemNotifier::update(std::int64_t itemId, std::int64_t vaultIdHash) {
  itemId_ = itemId;
  vaultIdHash_ = vaultIdHash;
  std::vector<std::int64_t> ancestors;
  if (const Vault* vault = openVaults_.byIdHash(vaultIdHash); vault != nullptr) {
    ancestors = vault->getItemParents(itemId);
    ancestors.push_back(0);
  }
  // Stored before the signal, so listeners read the new selection whole; a vault that is not open
  // leaves the list empty.
  ancestors_ = std::move(ancestors);
  emit changed();
}

bool SelectedItemNotifier::isChildOf(std::int64_t itemId, std::int64_t vaultIdHash) const {
  return ancestors_ && vaultIdHash == vaultIdHash_ &&
         std::find(ancestors_->begin(), ancestors_->end(), itemId) != ancestors_->end();
}

}  // namespace ostrel

#include "moc_selected_item_notifier.cpp"
