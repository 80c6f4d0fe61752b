#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "core/controllers/item_listing.h"
#include "core/vault/vault_item.h"

namespace ostrel {

class ItemLinesView;
class SelectedItemNotifier;

// The item tree inside the pickers: the main tree's rows over a listing the
// dialog prepared, with a selection of its own so that picking a row never
// moves the main screen's selection. A tap selects; a double tap on an item
// (not a vault root) asks the dialog to take it at once.
class ItemsTreeForDialog : public QWidget {
  Q_OBJECT
 public:
  using Callback = std::function<void(const VaultItem& item)>;

  ItemsTreeForDialog(std::shared_ptr<const ItemListing> items, VaultItem selected, Callback onSelect, Callback onOpen,
                     QWidget* parent = nullptr);
  ~ItemsTreeForDialog() override;

  // A new listing; the selection and the open branches stay.
  void setItems(std::shared_ptr<const ItemListing> items);
  VaultItem selectedItem() const;
  ItemLinesView* list() const { return list_; }

 private:
  void onSelectItem(const VaultItem& item);
  void onOpenItem(const VaultItem& item);

  Callback onSelect_;
  Callback onOpen_;
  SelectedItemNotifier* selection_;
  ItemLinesView* list_ = nullptr;
};

}  // namespace ostrel
