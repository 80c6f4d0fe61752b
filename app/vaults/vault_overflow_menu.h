#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPoint>
#include <cstdint>
#include <functional>

#include "core/vault/vault_item.h"

class QAction;
class QObject;
class QWidget;

namespace ostrel {

class Vault;

// The vault menu's entries, in menu order.
enum class VaultOverflowAction { backup, restore, importData, exportVault, manageAccess, properties, close };

// What the vault pane gives in place of the main screen's operations.
struct VaultOverflowCallbacks {
  std::function<QCoro::Task<>(Vault& vault)> onUpdateVaultProperties;
  std::function<void(std::int64_t vaultIdHash)> onCloseVault;
};

QList<QAction*> buildVaultOverflowMenuItems(const QWidget* context, QObject* parent);

// Shows the vault menu of a vault root's row at the pointer and runs the
// chosen entry.
QCoro::Task<> showVaultOverflowMenuAt(QWidget* context, QPoint globalPos, VaultItem vaultRoot);

// Runs one entry; nothing when the vault of the root is no longer open.
QCoro::Task<> handleVaultOverflowAction(QWidget* context, VaultOverflowAction action, VaultItem vaultRoot,
                                        VaultOverflowCallbacks callbacks = {});

// Asks "Close <name> vault?" and on Yes closes the vault; with no vault left
// open the shell shows the vault list, else onClose gets the vault id hash.
QCoro::Task<> confirmCloseVault(QWidget* context, VaultItem vaultRoot,
                                std::function<void(std::int64_t vaultIdHash)> onClose);

}  // namespace ostrel
