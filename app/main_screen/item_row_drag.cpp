/*
 * Turns a long press on a tree row into a drag, and a drop on another row into a request to move
 * the item. The event filter on the view's viewport starts a timer on a left press, and its
 * timeout runs startDrag, which packs the row's address into a JSON payload. Drag and drop events
 * decode that payload and check it against the row under the pointer. An accepted drop hands both
 * addresses to the move callback from the event loop.
 */
#include "app/main_screen/item_row_drag.h"

#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>

#include "app/main_screen/item_lines_view.h"
#include "core/controllers/controller.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"

namespace ostrel {
namespace {

// Random per run: only payloads made by this process carry it.
const QString& processToken() {
  static const QString token = [] {
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
  }();
  return token;
}

// The longest payload encodePayload makes is 109 bytes: a 32-character token, two ids of up to 20
// characters and the JSON around them. Longer keys or further fields must still fit.
constexpr qsizetype kMaxPayloadBytes = 256;

// A decimal integer in its one canonical text form, else none.
std::optional<std::int64_t> canonicalInteger(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  bool ok = false;
  const QString text = value.toString();
  const qlonglong parsed = text.toLongLong(&ok);
  // Printing the number again must give the same text, so "007" and "+7" are refused although both
  // parse as 7.
  if (!ok || QString::number(parsed) != text) return std::nullopt;
  return parsed;
}

VaultItem addressOf(const ItemRow& row) {
  if (row.isVaultRoot()) return {std::nullopt, row.address.vaultIdHash};
  return {row.itemId(), row.address.vaultIdHash};
}

}  // namespace

// The view is the QObject parent and so deletes this object.
ItemRowDragAndDrop::ItemRowDragAndDrop(ItemLinesView* view, Controller& controller, MoveAction move)
    : QObject(view), view_(view), viewport_(view->viewport()), controller_(controller), move_(std::move(move)) {
  longPress_.setSingleShot(true);
  longPress_.setInterval(kLongPressMs);
  connect(&longPress_, &QTimer::timeout, this, &ItemRowDragAndDrop::startDrag);
  view_->viewport()->setAcceptDrops(true);
  view_->viewport()->installEventFilter(this);
}

// An item without an id is written as 0, which decodePayload refuses, so a vault root never
// survives the round trip.
QByteArray ItemRowDragAndDrop::encodePayload(const VaultItem& item) {
  // Ids travel as text: JSON numbers would round ids beyond 2^53.
  QJsonObject object{{"token", processToken()},
                     {"id", QString::number(item.itemId.value_or(0))},
                     {"vaultIdHash", QString::number(item.vaultIdHash)}};
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<VaultItem> ItemRowDragAndDrop::decodePayload(const QMimeData* data) {
  if (data == nullptr || !data->hasFormat(kMimeType)) return std::nullopt;
  const QByteArray bytes = data->data(kMimeType);
  if (bytes.size() > kMaxPayloadBytes) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  // Exactly three fields are allowed, so a field added in encodePayload must be counted here too.
  if (object.size() != 3 || object.value("token").toString() != processToken()) return std::nullopt;
  const std::optional<std::int64_t> id = canonicalInteger(object.value("id"));
  const std::optional<std::int64_t> vaultIdHash = canonicalInteger(object.value("vaultIdHash"));
  if (!id || !vaultIdHash || *id == 0 || *vaultIdHash == VaultItem::kNoVault || *vaultIdHash == VaultItem::kTagVault)
    return std::nullopt;
  return VaultItem{*id, *vaultIdHash};
}

// Judges a move by the vaults as they are now, without changing them. A missing item id counts as
// 0 here.
bool ItemRowDragAndDrop::acceptsDrop(Controller& controller, const VaultItem& dragged, const VaultItem& target) {
  const std::int64_t draggedId = dragged.itemId.value_or(0);
  const std::int64_t targetId = target.itemId.value_or(0);
  if (draggedId == targetId && dragged.vaultIdHash == target.vaultIdHash) return false;
  OpenVaultList& open = controller.openVaultList();
  Vault* source = open.byIdHash(dragged.vaultIdHash);
  Vault* destination = open.byIdHash(target.vaultIdHash);
  // Both vaults must still be open.
  if (source == nullptr || destination == nullptr) return false;
  if (dragged.namesVaultRoot() || draggedId == doc::kBinItemId) return false;
  const std::optional<ItemWrapper> targetItem = controller.getItemWrapper(target);
  if (!targetItem) return false;
  // Item ids are compared only within one vault. Moves that would change nothing are refused: a
  // top-level item onto its own vault's root, or item 7 with parent 3 onto item 3. So is a target
  // below the dragged item, which would hang the branch from itself.
  if (source == destination) {
    const std::optional<ItemWrapper> parent = source->getItemParentWrapper(draggedId);
    if (!parent && target.namesVaultRoot()) return false;
    if (parent && !target.namesVaultRoot() && parent->id() == targetId) return false;
    if (!target.namesVaultRoot() && targetItem->isChildOf(draggedId, controller.openVaults())) return false;
  }
  // Neither the Bin nor anything inside it takes a drop.
  if (targetId == doc::kBinItemId || targetItem->isInTrash(controller.openVaults())) return false;
  return true;
}

// Asked on each use, because a new listing can change the view's type while the filter stays
// installed.
bool ItemRowDragAndDrop::enabled() const { return view_->type() == ItemLineWidgetType::forTree; }

bool ItemRowDragAndDrop::isDragSource(const QModelIndex& index) const {
  if (!enabled() || !index.isValid()) return false;
  const ItemRow& row = view_->lineModel()->row(index);
  return !row.isVaultRoot() && !row.isTag() && row.itemId() != doc::kBinItemId;
}

std::optional<VaultItem> ItemRowDragAndDrop::dropTargetAt(const QPoint& viewportPos, const VaultItem& dragged) const {
  if (!enabled()) return std::nullopt;
  const QModelIndex index = view_->indexAt(viewportPos);
  if (!index.isValid()) return std::nullopt;
  const ItemRow& row = view_->lineModel()->row(index);
  if (row.isTag()) return std::nullopt;
  const VaultItem target = addressOf(row);
  if (!acceptsDrop(controller_, dragged, target)) return std::nullopt;
  return target;
}

bool ItemRowDragAndDrop::eventFilter(QObject* watched, QEvent* event) {
  // Kept apart from the view: the viewport still sends events while the view is being torn down.
  if (watched != viewport_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Any new press, with whatever button, cancels a long press still being timed.
      longPress_.stop();
      const QModelIndex index = view_->indexAt(mouse->position().toPoint());
      if (mouse->button() == Qt::LeftButton && isDragSource(index)) {
        // The index is persistent: it follows its row through model changes during the wait and
        // turns invalid if the row is removed.
        pressed_ = index;
        pressedAt_ = mouse->position().toPoint();
        longPress_.start();
      }
      // Returning false lets the view handle the press too, so ordinary clicks keep working.
      return false;
    }
    case QEvent::MouseButtonRelease:
      longPress_.stop();
      return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      const std::optional<VaultItem> dragged = decodePayload(drag->mimeData());
      // Rows show no highlight: the event never reaches the view.
      if (dragged && dropTargetAt(drag->position().toPoint(), *dragged)) {
        drag->setDropAction(Qt::MoveAction);
        drag->accept();
      } else if (event->type() == QEvent::DragEnter && dragged) {
        drag->accept();  // keeps the moves coming; each row is asked again
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::DragLeave:
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const std::optional<VaultItem> dragged = decodePayload(drop->mimeData());
      // The target is worked out afresh from the drop position, as no result of the earlier moves
      // is kept.
      const std::optional<VaultItem> target =
          dragged ? dropTargetAt(drop->position().toPoint(), *dragged) : std::nullopt;
      if (!target) {
        drop->ignore();
        return true;
      }
      drop->setDropAction(Qt::MoveAction);
      drop->accept();
      // After the drag has ended, so the confirmation gets the focus.
      QMetaObject::invokeMethod(
          this,
          [this, d = *dragged, t = *target] {
            if (move_) move_(d, t);
          },
          Qt::QueuedConnection);
      return true;
    }
    default:
      return false;
  }
}

void ItemRowDragAndDrop::startDrag() {
  // The row or the view's type may have changed during the wait, and the button may already be up,
  // so all three are checked again.
  if (!pressed_.isValid() || !isDragSource(pressed_) || !(QGuiApplication::mouseButtons() & Qt::LeftButton)) return;
  const ItemRow& row = view_->lineModel()->row(pressed_);
  auto* data = new QMimeData();
  data->setData(kMimeType, encodePayload({row.itemId(), row.address.vaultIdHash}));

  // A copy of the row, as wide as the window less 50, from the window's left
  // edge, its top 25 above the pointer.
  QWidget* window = view_->window();
  const QRect rowRect = view_->visualRect(pressed_);
  // At least 1 px wide, so a window no wider than the inset still gives a valid width.
  const int width = std::max(1, window->width() - kDragImageInset);
  // The pixmap is sized in device pixels: 400 px wide at a ratio of 2 makes 800. Setting the ratio
  // afterwards lets the painter work in the view's own units.
  QPixmap image(QSize(width, rowRect.height()) * view_->devicePixelRatioF());
  image.setDevicePixelRatio(view_->devicePixelRatioF());
  image.fill(Qt::transparent);
  {
    // The block ends the painter before the pixmap is handed to the drag.
    QPainter painter(&image);
    painter.setOpacity(0.9);
    // The region's top lands at y 0 of the image, and the x offset is the viewport's distance from
    // the window's left edge, so the row keeps its horizontal place.
    view_->viewport()->render(&painter, QPoint(view_->viewport()->mapTo(window, QPoint(0, 0)).x(), 0),
                              QRegion(QRect(0, rowRect.top(), width, rowRect.height())));
  }
  // The image begins at the window's left edge, so the hot spot needs the pointer's x in the
  // window: a press at 30 in a viewport that starts at 200 gives 230.
  const QPoint pointerInWindow = view_->viewport()->mapTo(window, pressedAt_);
  auto* drag = new QDrag(view_);
  // The drag takes ownership of the mime data.
  drag->setMimeData(data);
  drag->setPixmap(image);
  drag->setHotSpot(QPoint(pointerInWindow.x(), kDragImageAbovePointer));
  // Cleared before exec, which returns only when the drag is over while events still reach the
  // filter.
  pressed_ = QPersistentModelIndex();
  drag->exec(Qt::MoveAction);
}

}  // namespace ostrel

#include "moc_item_row_drag.cpp"
