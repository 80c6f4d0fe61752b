#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <optional>

#include "core/vault/vault_item.h"

class QWidget;

namespace ostrel {

class Vault;
// view, edit, history (app/item/item_open_mode.h); the item layer lies above
// this one, so the mode only passes through here.
enum class ItemOpenMode;

// What other parts of the App reach on the main screen through the
// controller's main-screen key. The main screen implements it and registers
// itself under ControllerKeys::mainScreenKey while it is built.
class MainScreenState {
 public:
  virtual ~MainScreenState() = default;

  // Rebuilds the screen; with force the tree's lists load again.
  virtual void refreshPage(bool force = false) = 0;
  // The tree's lists of the newest load are not all in yet.
  virtual bool listsBuilding() const { return false; }
  // While the screen is shown: the lists load again and the pair is selected.
  virtual void notifyItemsListChanged(std::int64_t itemId, std::int64_t vaultIdHash) = 0;
  // Selects the address (none: the vault root) and loads the lists again.
  virtual void selectItemInMainView(const VaultItem& item) = 0;
  // Selects the vault's root and, once drawn, has the tree scroll to it.
  virtual QCoro::Task<> focusOpenVault(std::int64_t vaultIdHash) = 0;
  // The tree starts over with every row's expansion decided afresh, and
  // the default item is selected.
  virtual void onCollapseAll() = 0;
  // Empties the search; by default the selection of that moment comes back
  // 500 ms later.
  virtual void clearSearch(bool restoreSelection = true) = 0;

  // ---- item operations ----
  // Each change goes through the vault core, which writes the vault file;
  // the tree's lists then load again. `context` is the widget that asked
  // (the question is shown over it). The main screen implements them all;
  // the defaults do nothing, for stand-ins that need only some.

  // Opens the item in the item screen (none: edit mode); completes when the
  // screen has closed. Its Save stores the edits, moving the item when
  // another parent was chosen, also into another open vault.
  virtual QCoro::Task<> onOpenItem(VaultItem /*item*/, std::optional<ItemOpenMode> /*mode*/ = std::nullopt) {
    co_return;
  }
  // A new item under the selection (nothing selected: the root of the first
  // open vault) with the settings' new-item blocks, in the item screen.
  virtual QCoro::Task<> onAddItem(QWidget* /*context*/) { co_return; }
  // Asks, then moves the dragged item under the target (no item id: the
  // target vault's root), within a vault or into another one.
  virtual QCoro::Task<> onItemMove(VaultItem /*dragged*/, VaultItem /*target*/) { co_return; }
  // Asks, then moves the item to its vault's Bin; its parent is selected.
  virtual QCoro::Task<> onMoveItemToTrash(QWidget* /*context*/, VaultItem /*item*/) { co_return; }
  // Asks, then deletes an item of the Bin for good; its parent is selected.
  virtual QCoro::Task<> onRemoveItem(QWidget* /*context*/, VaultItem /*item*/) { co_return; }
  // Takes an item of the Bin out again, back where it was binned from
  // (Vault::restoreItemFromTrash), and selects it there; true when it was
  // restored. Nothing is asked: nothing is lost.
  virtual bool onRestoreFromTrash(QWidget* /*context*/, VaultItem /*item*/) { return false; }
  // Shares one ordinary item of an open vault (never a vault root, the Bin
  // or a tag) after the user chose how; completes when the share is done.
  virtual QCoro::Task<> onShareItem(QWidget* /*context*/, VaultItem /*item*/) { co_return; }
  // Empties the vault's Bin (already confirmed); none only reloads the lists.
  virtual void onCleanTrash(Vault* /*vault*/) {}
  // A vault was closed: nothing is selected and the lists load again.
  virtual void onCloseVault(std::int64_t /*vaultIdHash*/) {}
  // Shows the vault's settings; the lists load again once they are closed.
  virtual QCoro::Task<> onUpdateVaultProperties(Vault& /*vault*/) {
    return []() -> QCoro::Task<> { co_return; }();
  }
  // An item was pinned or unpinned: the lists load again.
  virtual void onPinnedChanged() {}
};

}  // namespace ostrel
