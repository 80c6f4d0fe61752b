#pragma once

#include <QByteArray>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

#include "core/vault/vault_item.h"

class QMimeData;

namespace ostrel {

class Controller;
class ItemLinesView;

// Moving an item by dragging its row onto another row of the Items tab's
// tree: onto an item it becomes its child, onto a vault root a top-level
// item of that vault.
class ItemRowDragAndDrop : public QObject {
  Q_OBJECT
 public:
  using MoveAction = std::function<void(const VaultItem& dragged, const VaultItem& target)>;
  static constexpr int kLongPressMs = 500;
  static constexpr int kDragImageInset = 50;
  static constexpr int kDragImageAbovePointer = 25;
  static constexpr const char* kMimeType = "application/x-ostrel-tree-item";

  ItemRowDragAndDrop(ItemLinesView* view, Controller& controller, MoveAction move);

  // The payload of a dragged row. It carries a token of this process, so a
  // drag from another program never passes for one of our rows.
  static QByteArray encodePayload(const VaultItem& item);
  // None for anything but a payload of this process with exactly its fields.
  static std::optional<VaultItem> decodePayload(const QMimeData* data);

  // Whether dropping the dragged item on the target row's entry is allowed.
  static bool acceptsDrop(Controller& controller, const VaultItem& dragged, const VaultItem& target);

  // The row at a point of the list's viewport, and what dropping there hands
  // to the move action; none when the row refuses the dragged item.
  std::optional<VaultItem> dropTargetAt(const QPoint& viewportPos, const VaultItem& dragged) const;
  bool isDragSource(const QModelIndex& index) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool enabled() const;
  void startDrag();

  ItemLinesView* view_;
  const QObject* viewport_;
  Controller& controller_;
  MoveAction move_;
  QTimer longPress_;
  QPersistentModelIndex pressed_;
  QPoint pressedAt_;
};

}  // namespace ostrel
