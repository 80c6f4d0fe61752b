/*
 * Wraps a widget in a scroll area that asks for the content's own size, so scrolling starts when
 * the layout can't grant that height.
 */
#include "app/item/fitting_scroll_area.h"

namespace ostrel {

FittingScrollArea::FittingScrollArea(QWidget* content, int minimumHeight) : minimumHeight_(minimumHeight) {
  setWidget(content);
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
}

QSize FittingScrollArea::sizeHint() const { return widget()->sizeHint(); }

QSize FittingScrollArea::minimumSizeHint() const {
  // A negative minimum, the default -1, means no limit was given.
  if (minimumHeight_ < 0) return QScrollArea::minimumSizeHint();
  return {widget()->sizeHint().width(), minimumHeight_};
}

}  // namespace ostrel
