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

QSize ElidingLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidingLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidingLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

void ElidingLabel::elide() {
  const int room = contentsRect().width();
  const QString shown = room > 0 ? fontMetrics().elidedText(full_, Qt::ElideRight, room) : full_;
  if (shown != text()) QLabel::setText(shown);
  setToolTip(shown == full_ ? QString() : plainToolTip(full_));
}

}  // namespace ostrel

#include "moc_eliding_label.cpp"
