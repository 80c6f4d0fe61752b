/*
 * Shows a prepared listing as a tree with a private selection and reports selecting and opening
 * through two callbacks. The list view calls the two handlers here, and each moves the private
 * selection before telling the owner. Later listings go to the same view and selection object.
 */
#include "app/item/pickers/items_tree_for_dialog.h"

#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/main_screen/item_lines_view.h"
#include "app/main_screen/selected_item_notifier.h"
#include "core/vault/vault_document.h"

namespace ostrel {

ItemsTreeForDialog::ItemsTreeForDialog(std::shared_ptr<const ItemListing> items, VaultItem selected, Callback onSelect,
                                       Callback onOpen, QWidget* parent)
    : QWidget(parent), onSelect_(std::move(onSelect)), onOpen_(std::move(onOpen)) {
  setObjectName("itemsTreeForDialog");
  AppServices& services = AppServices::of(parent != nullptr ? parent : this);
  const OpenVaultList& openVaults = services.controller().openVaultList();
  // A selection of its own: the main screen's stays where it is. Set before
  // the rows are built, so the branches above it start open.
  selection_ = new SelectedItemNotifier(openVaults, this);
  selection_->update(selected.itemId.value_or(0), selected.vaultIdHash);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ItemLinesView::Actions actions;
  actions.select = [this](const VaultItem& item) { onSelectItem(item); };
  actions.open = [this](const VaultItem& item) { onOpenItem(item); };
  // The view takes the selection by reference, so the selection has to exist first; setItems comes
  // last because it needs the view.
  list_ = new ItemLinesView(ItemLineWidgetType::forSelectDialog, *selection_, openVaults, services.clock(),
                            std::move(actions), this);
  list_->setObjectName("itemsTreeForDialogList");
  layout->addWidget(list_);
  setItems(std::move(items));
}

ItemsTreeForDialog::~ItemsTreeForDialog() = default;

void ItemsTreeForDialog::setItems(std::shared_ptr<const ItemListing> items) {
  // No open vault: an empty area, not an empty list's message.
  const bool anyVaultOpen = AppServices::of(this).controller().openVaultList().isNotEmpty();
  list_->setListing(anyVaultOpen ? std::move(items) : nullptr);
  list_->setVisible(anyVaultOpen);
}

VaultItem ItemsTreeForDialog::selectedItem() const { return {selection_->itemId(), selection_->vaultIdHash()}; }

// The selection moves before the callback runs, so an owner that calls selectedItem() from it gets
// the new row. A missing item id is passed to the selection as 0.
void ItemsTreeForDialog::onSelectItem(const VaultItem& item) {
  selection_->update(item.itemId.value_or(0), item.vaultIdHash);
  if (onSelect_) onSelect_(item);
}

void ItemsTreeForDialog::onOpenItem(const VaultItem& item) {
  const bool exists = AppServices::of(this).controller().getItemWrapper(item).has_value();
  selection_->update(item.itemId.value_or(0), item.vaultIdHash);
  // The row is highlighted in any case, but an item that no longer exists, or the Bin, is not
  // passed on to the owner.
  if (exists && item.itemId.value_or(0) != doc::kBinItemId && onOpen_) onOpen_(item);
}

}  // namespace ostrel

#include "moc_items_tree_for_dialog.cpp"
