#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "app/main_screen/selected_item_notifier.h"
#include "core/controllers/item_listing.h"
#include "core/vault/vault_item.h"

namespace ostrel {

// The main screen's operations that the tree calls.
struct ItemsTreeCallbacks {
  std::function<void(const VaultItem& item)> onOpenItem;
  std::function<void(int tab)> onTabChanged;
  std::function<void()> onCollapseAll;
  std::function<void()> onSearchResultChosen;
  std::function<void(const VaultItem& dragged, const VaultItem& target)> onItemMove;
};

// What the tree shows: the newest lists (snapshots, shared with the box that
// loaded them), the main screen's operations, the shared selection, and
// whether a search is on.
struct ItemsTreeInputs {
  std::shared_ptr<const ItemListing> items;
  std::shared_ptr<const ItemListing> pinned;
  std::shared_ptr<const ItemListing> tags;
  ItemsTreeCallbacks callbacks;
  SelectedItemNotifier* selection = nullptr;
  bool searchMode = false;
};

// The tree that the items list box shows once its lists are in.
class ItemsTreeWidget : public QWidget {
 public:
  using QWidget::QWidget;
  // Newer lists or inputs; the tree keeps its own state (expansion, scroll).
  virtual void setInputs(const ItemsTreeInputs& inputs) = 0;
};

}  // namespace ostrel
