#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

#include "app/vaults/vault_overflow_menu.h"

#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

class Vault;

// The item pane for the root of an open vault: its name, the vault actions
// and its creation time. It holds its own copy of the root's map.
class ItemVaultWidget : public QWidget {
  Q_OBJECT
 public:
  ItemVaultWidget(ItemWrapper item, std::function<QCoro::Task<>(Vault& vault)> onUpdateVaultProperties,
                  std::function<void(std::int64_t vaultIdHash)> onCloseVault, QWidget* parent = nullptr);

 private:
  void runAction(VaultOverflowAction action);

  ItemWrapper item_;
  VaultOverflowCallbacks callbacks_;
};

}  // namespace ostrel
