#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/controllers/item_listing.h"
#include "core/vault/vault_item.h"

class QStackedLayout;

namespace ostrel {

class ItemWrapper;
class ItemsTreeForDialog;

// The body shared by the two item pickers: a top bar with the title, the
// tree (or "Loading..." until the list arrives, or an empty note) and a
// footer with Close and the confirming button.
class ItemPickerDlgBase : public QWidget {
  Q_OBJECT
 public:
  ItemsTreeForDialog* tree() const { return tree_; }
  const VaultItem& selected() const { return selected_; }
  bool isLoaded() const { return items_ != nullptr; }

 protected:
  ItemPickerDlgBase(const QString& title, const QString& emptyText, const QString& confirmText, VaultItem selected,
                    QWidget* parent);
  void showEvent(QShowEvent* event) override;
  // Called once the list has loaded.
  void setItems(std::shared_ptr<const ItemListing> items);
  void closeWith(std::optional<QVariant> result);
  // The dialog's list, read once after the first paint; none leaves
  // "Loading..." up (the vault was closed meanwhile).
  virtual std::shared_ptr<const ItemListing> loadItems() = 0;
  virtual void onChangeSelectedItem(const VaultItem& item) = 0;
  virtual void onOpenItem(const VaultItem& item) = 0;
  virtual void onConfirm() = 0;

  VaultItem selected_;

 private:
  bool loadStarted_ = false;
  std::shared_ptr<const ItemListing> items_;
  QStackedLayout* body_;
  QWidget* emptyNote_;
  ItemsTreeForDialog* tree_ = nullptr;
};

// Picks the new parent of the item being edited: a vault root or an item of
// any open vault other than the Bin, the item itself and its descendants.
class ParentDlg : public ItemPickerDlgBase {
  Q_OBJECT
 public:
  ParentDlg(std::int64_t itemId, VaultItem currentParent, const QString& title, QWidget* parent = nullptr);

 protected:
  std::shared_ptr<const ItemListing> loadItems() override;
  void onChangeSelectedItem(const VaultItem& item) override;
  void onOpenItem(const VaultItem& item) override;
  void onConfirm() override;

 private:
  std::int64_t itemId_;
};

// What the linked-item picker needs of the item being edited, copied out of
// its map so the dialog never holds on to it.
struct LinkedItemRequest {
  std::int64_t itemId = 0;
  std::int64_t vaultIdHash = 0;
  std::vector<std::int64_t> linkedIds;
};

// Picks an item of the same vault to link to: never the item itself, the
// Bin or what lies in it, a vault root or an item already linked.
class LinkedItemDlg : public ItemPickerDlgBase {
  Q_OBJECT
 public:
  LinkedItemDlg(LinkedItemRequest request, QWidget* parent = nullptr);

  bool isValidSelection(const VaultItem& item) const;

 protected:
  std::shared_ptr<const ItemListing> loadItems() override;
  void onChangeSelectedItem(const VaultItem& item) override;
  void onOpenItem(const VaultItem& item) override;
  void onConfirm() override;

 private:
  void onConfirmItem(const VaultItem& item);

  LinkedItemRequest request_;
};

// The chosen parent, or none (Close, a click outside, Esc).
QCoro::Task<std::optional<VaultItem>> showParentDlg(QWidget* context, std::int64_t itemId, VaultItem currentParent,
                                                    QString title);
// The id of the item to link, or none; none at once when the item's vault is
// not open.
QCoro::Task<std::optional<std::int64_t>> showLinkedItemDlg(QWidget* context, const ItemWrapper& item);

}  // namespace ostrel
