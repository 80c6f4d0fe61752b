/*
 * Writes item addresses as one line of text, with an absent item id as null, so that it can be
 * told from id 0.
 */
#include "core/vault/vault_item.h"

namespace ostrel {

namespace {
std::string idText(const std::optional<std::int64_t>& id) { return id ? std::to_string(*id) : "null"; }
}  // namespace

std::string VaultItem::toString() const {
  return "VaultItem: itemId: " + idText(itemId) + ", vaultIdHash: " + std::to_string(vaultIdHash);
}

std::string ParentItem::toString() const {
  return "ParentItem: name: " + name + ", vaultIdHash: " + std::to_string(vaultIdHash) + ", itemId: " + idText(itemId);
}

}  // namespace ostrel
