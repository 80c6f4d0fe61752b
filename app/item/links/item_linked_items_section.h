#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/item/item_open_mode.h"
#include "core/vault/wrappers/item_wrapper.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace ostrel {

class ItemSearchableText;
class Vault;

// One row of the linked-items card.
class LinkedItemRow : public QWidget {
  Q_OBJECT
 public:
  LinkedItemRow(std::int64_t id, QString label, bool available, ItemOpenMode mode, QWidget* parent = nullptr);

  std::int64_t id() const { return id_; }
  bool available() const { return available_; }
  ItemSearchableText* label() const { return label_; }
  // "Show in main view" (view mode, available target) or remove (edit mode); else none.
  QToolButton* trailingButton() const { return trailing_; }

  // A click on an available row in view mode; the row is a link only with it.
  void setOnOpen(std::function<void()> open);
  std::function<void()> onOpen;
  std::function<void()> onTrailing;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::int64_t id_;
  bool available_;
  bool tappable_;
  ItemSearchableText* label_;
  QToolButton* trailing_ = nullptr;
};

// The item page's "Linked items" card: one row per id of "linkedItemIds", and
// in edit mode "+ Link to another item". It changes only the item map the
// page works on. The item must outlive the section (the page owns both).
class ItemLinkedItemsSection : public QWidget {
  Q_OBJECT
 public:
  // Chooses an item to link for the item; none when nothing was chosen.
  using LinkedItemPicker = std::function<QCoro::Task<std::optional<std::int64_t>>(QWidget*, ItemWrapper)>;

  // `vault` is the item's open vault, or null when it is not open.
  ItemLinkedItemsSection(ItemWrapper item, ItemOpenMode mode, std::function<void()> onChanged, Vault* vault,
                         QWidget* parent = nullptr);

  // Whether the page shows the card: the item has links, or edit mode.
  static bool isShown(const ItemWrapper& item, ItemOpenMode mode);

  // Replaces the picker of "Link to another item" (by default the linked-item
  // dialog).
  void setLinkedItemPicker(LinkedItemPicker picker);

  const std::vector<LinkedItemRow*>& rows() const { return rows_; }
  QPushButton* addButton() const { return add_; }

  // "(unavailable)" for an id the vault does not have, else its path label.
  QString labelForLinkedId(std::int64_t id) const;
  QCoro::Task<> addLink();
  void removeLink(std::int64_t id);
  void openLinkedItemInSeparateView(std::int64_t id);
  void switchToLinkedItem(std::int64_t id);

 private:
  Vault* currentVault() const;
  bool hasTarget(std::int64_t id) const;

  ItemWrapper item_;
  ItemOpenMode mode_;
  std::function<void()> onChanged_;
  std::optional<std::int64_t> vaultIdHash_;
  LinkedItemPicker picker_;
  std::vector<LinkedItemRow*> rows_;
  QPushButton* add_ = nullptr;
};

}  // namespace ostrel
