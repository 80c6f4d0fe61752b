#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>

#include "core/vault/vault_item.h"

namespace ostrel {

// What other parts of the App reach on the main screen through the
// controller's main-screen key. The main screen implements it and registers
// itself under ControllerKeys::mainScreenKey while it is built.
class MainScreenState {
 public:
  virtual ~MainScreenState() = default;

  // Rebuilds the screen; with force the tree's lists load again.
  virtual void refreshPage(bool force = false) = 0;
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
};

}  // namespace ostrel
