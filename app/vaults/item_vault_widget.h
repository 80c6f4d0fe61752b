#pragma once

#include <QLabel>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/vaults/vault_overflow_menu.h"

#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

class PaneActionRow;
class Vault;

// The item pane for the root of an open vault: its name, the vault actions
// and its creation time. It holds its own copy of the root's map.
class ItemVaultWidget : public QWidget {
  Q_OBJECT
 public:
  ItemVaultWidget(ItemWrapper item, std::function<QCoro::Task<>(Vault& vault)> onUpdateVaultProperties,
                  std::function<void(std::int64_t vaultIdHash)> onCloseVault, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void runAction(VaultOverflowAction action);
  void retranslate();

  ItemWrapper item_;
  VaultOverflowCallbacks callbacks_;
  PaneActionRow* backup_ = nullptr;
  PaneActionRow* restore_ = nullptr;
  PaneActionRow* import_ = nullptr;
  PaneActionRow* export_ = nullptr;
  PaneActionRow* syncRights_ = nullptr;
  PaneActionRow* properties_ = nullptr;
  PaneActionRow* close_ = nullptr;
  QLabel* createdLine_ = nullptr;
  std::optional<std::int64_t> created_;
};

}  // namespace ostrel
