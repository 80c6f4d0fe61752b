#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>

#include "core/vault/vault_item.h"

namespace ostrel {

// The item tree's operations that other parts reach through the controller's
// items-tree key while the tree is built.
class ItemsTreeState {
 public:
  virtual ~ItemsTreeState() = default;
  // Nothing for an empty tag; else shows the tag's row in the Tags tab.
  virtual void focusTagInByTagsTab(const QString& tag) = 0;
  // Selects the item and scrolls its row into view.
  virtual void onSelectItem(const VaultItem& item) = 0;
  // Shows the tab: 0 Items, 1 Pinned, 2 Tags.
  virtual void switchToTab(int tab) = 0;
  // Selects the vault's root row; done once it is scrolled into view.
  virtual QCoro::Task<> scrollToVault(std::int64_t vaultIdHash) = 0;
};

}  // namespace ostrel
