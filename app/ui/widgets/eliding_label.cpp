#include "app/ui/widgets/eliding_label.h"

#include <QEvent>
#include <QResizeEvent>

#include "app/ui/widgets/plain_tool_tip.h"

namespace ostrel {

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Its width comes from the layout, never from the text.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setFullText(text);
}

void ElidingLabel::setFullText(const QString& text) {
  full_ = text;
  updateGeometry();  // its size hint is the whole text's
  elide();
}

void ElidingLabel::setTip(Tip tip) {
  tip_ = tip;
  elide();
}

QSize ElidingLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  return {fontMetrics().horizontalAdvance(full_) + margins.left() + margins.right() + 2 * margin(),
          QLabel::sizeHint().height()};
}

QSize ElidingLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidingLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidingLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    updateGeometry();
    elide();
  }
}

void ElidingLabel::elide() {
  // Whole until a layout has given it a width: its first, default one means nothing.
  const int room = testAttribute(Qt::WA_Resized) ? contentsRect().width() : 0;
  // elidedText can cut a text exactly as wide as the room (its size hint).
  const bool fits = room <= 0 || fontMetrics().horizontalAdvance(full_) <= room;
  const QString shown = fits ? full_ : fontMetrics().elidedText(full_, Qt::ElideRight, room);
  if (shown != text()) QLabel::setText(shown);
  const bool tip = tip_ == Tip::always || (tip_ == Tip::whenCut && shown != full_);
  setToolTip(tip ? plainToolTip(full_) : QString());
}

}  // namespace ostrel

#include "moc_eliding_label.cpp"
