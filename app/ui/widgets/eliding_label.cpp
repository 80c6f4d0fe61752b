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
  const int room = contentsRect().width();
  const QString shown = room > 0 ? fontMetrics().elidedText(full_, Qt::ElideRight, room) : full_;
  if (shown != text()) QLabel::setText(shown);
  const bool tip = tip_ == Tip::always || (tip_ == Tip::whenCut && shown != full_);
  setToolTip(tip ? plainToolTip(full_) : QString());
}

}  // namespace ostrel

#include "moc_eliding_label.cpp"
