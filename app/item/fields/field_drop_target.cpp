/*
 * Filters a widget's drag events, asks the accept callback about each enter, move and drop, and
 * animates the highlight value the widget paints with.
 */
#include "app/item/fields/field_drop_target.h"

#include <QDropEvent>
#include <QVariantAnimation>
#include <QWidget>

#include "app/item/field_edit_label_mode.h"

namespace ostrel {
namespace {

constexpr int kFadeMs = 120;

}  // namespace

FieldDropTarget::FieldDropTarget(QWidget* widget, double full, Accepts accepts,
                                 std::function<void(std::int64_t dragged)> onDrop)
    : QObject(widget),
      widget_(widget),
      full_(full),
      accepts_(std::move(accepts)),
      onDrop_(std::move(onDrop)),
      fade_(new QVariantAnimation(this)) {
  fade_->setDuration(kFadeMs);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    highlight_ = v.toDouble();
    widget_->update();
  });
  widget->installEventFilter(this);
}

void FieldDropTarget::setHighlighted(bool on) {
  if (highlighted_ == on) return;
  highlighted_ = on;
  fade_->stop();
  // Starts from the present value, so a fade reversed halfway does not jump: leaving at 0.4 fades
  // from 0.4 to 0.
  fade_->setStartValue(highlight_);
  fade_->setEndValue(on ? full_ : 0.0);
  fade_->start();
}

bool FieldDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != widget_) return false;
  const QEvent::Type type = event->type();
  if (type == QEvent::DragLeave) {
    setHighlighted(false);
    return false;
  }
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
  // Enter and move events derive from QDropEvent, so one cast serves all three types.
  auto* drag = static_cast<QDropEvent*>(event);
  // Cleared before the accept test, so a refused drop ends the highlight too.
  if (type == QEvent::Drop) setHighlighted(false);
  if (!accepts_(drag->mimeData(), drag->source())) {
    drag->ignore();
    return true;
  }
  drag->acceptProposedAction();
  if (type == QEvent::DragEnter) setHighlighted(true);
  if (type == QEvent::Drop && onDrop_) onDrop_(fieldIdFromMime(drag->mimeData()));
  // Returning true keeps the event from the widget's own drag handlers.
  return true;
}

}  // namespace ostrel
