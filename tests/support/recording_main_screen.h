/*
 * Appends the arguments of the calls it gets to public vectors, which a test reads after driving
 * the code that holds the screen. Nothing here empties them, so entries pile up over the object's
 * life. The coroutine overrides never suspend, and QCoro tasks start at once, so an entry is there
 * when the call returns, awaited or not.
 */
#pragma once

#include <QObject>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/controllers/main_screen_state.h"
#include "app/item/item_open_mode.h"
#include "core/vault/vault.h"

namespace ostrel::testing {

// Stands in for the main screen and records what it was asked to do. The
// item and vault operations also go into one log, in the order they ran.
class RecordingMainScreen : public QObject, public MainScreenState {
 public:
  void refreshPage(bool force) override { refreshes.push_back(force); }
  void notifyItemsListChanged(std::int64_t itemId, std::int64_t vaultIdHash) override {
    listChanges.push_back(std::to_string(itemId) + " " + std::to_string(vaultIdHash));
  }
  void selectItemInMainView(const VaultItem& item) override { selected.push_back(item); }
  QCoro::Task<> focusOpenVault(std::int64_t) override { co_return; }
  void onCollapseAll() override {}
  void clearSearch(bool restoreSelection) override { cleared.push_back(restoreSelection); }
  QCoro::Task<> onOpenItem(VaultItem item, std::optional<ItemOpenMode> mode) override {
    opened.emplace_back(item, mode);
    // An empty mode compares unequal to history, so item 7 opened without one logs "edit 7"; only
    // opened tells it from an explicit edit.
    calls.push_back(std::string(mode == ItemOpenMode::history ? "history " : "edit ") + idOf(item));
    co_return;
  }
  QCoro::Task<> onMoveItemToTrash(QWidget*, VaultItem item) override {
    calls.push_back("toBin " + idOf(item));
    co_return;
  }
  QCoro::Task<> onRemoveItem(QWidget*, VaultItem item) override {
    calls.push_back("remove " + idOf(item));
    co_return;
  }
  QCoro::Task<> onShareItem(QWidget*, VaultItem item) override {
    calls.push_back("share " + idOf(item));
    co_return;
  }
  void onCloseVault(std::int64_t hash) override { calls.push_back("closed " + std::to_string(hash)); }
  QCoro::Task<> onUpdateVaultProperties(Vault& vault) override {
    calls.push_back("properties " + std::to_string(vault.idHash()));
    co_return;
  }

  std::vector<bool> refreshes;
  std::vector<VaultItem> selected;
  std::vector<bool> cleared;
  std::vector<std::pair<VaultItem, std::optional<ItemOpenMode>>> opened;
  std::vector<std::string> calls;
  // Item id, then vault hash, as in "7 42". Kept apart from calls, so the order between the two is
  // lost.
  std::vector<std::string> listChanges;

 private:
  // An item without an id logs as "root", as in "share root".
  static std::string idOf(const VaultItem& item) { return item.itemId ? std::to_string(*item.itemId) : "root"; }
};

}  // namespace ostrel::testing
