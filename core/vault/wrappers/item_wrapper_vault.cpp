// The item view's operations that need the item's open vault.

#include "core/controllers/controller.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

Vault* ItemWrapper::vault() const {
  const auto hash = optInt64(object(), doc::kVaultIdKey);
  return hash ? Controller::instance().openVaultList().byIdHash(*hash) : nullptr;
}

std::optional<std::string> ItemWrapper::vaultName() const {
  const Vault* open = vault();
  if (open == nullptr) return std::nullopt;
  return open->name();
}

bool ItemWrapper::isInTrash() const {
  const Vault* open = vault();
  return open != nullptr && isItemInBin(*open, id());
}

bool ItemWrapper::isChildOf(std::int64_t itemId) const {
  const Vault* open = vault();
  return open != nullptr && isItemChildOf(*open, id(), itemId);
}

}  // namespace ostrel
