/*
 * Shrinks the right margin of a scroll area's content while the vertical bar shows and restores it
 * when the bar goes. barStandsInRightMargin() creates a keeper, owned by the scroll area, that
 * filters the events of the bar's box and recomputes the margin on each show or hide.
 */
#include "app/ui/widgets/scroll_bar_margin.h"

#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

namespace ostrel {
namespace {

// Watches the box the scroll area shows or hides its vertical bar in: the
// bar itself is never hidden, its box is.
class BarMarginKeeper : public QObject {
 public:
  BarMarginKeeper(QScrollArea* scroll, QLayout* layout)
      : QObject(scroll), scroll_(scroll), layout_(layout), fullMargin_(layout->contentsMargins().right()) {
    scroll->verticalScrollBar()->parentWidget()->installEventFilter(this);
    update();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) update();
    return false;
  }

 private:
  void update() {
    if (!scroll_ || !layout_) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    // isHidden() tells whether the box itself was hidden; isVisible() would also be false while
    // the page is not on screen.
    const bool shown = !bar->parentWidget()->isHidden();
    // With a margin of 24 and a bar 10 wide, 14 remain; a margin of 8 becomes 0, not negative.
    const int right = shown ? std::max(0, fullMargin_ - bar->sizeHint().width()) : fullMargin_;
    QMargins margins = layout_->contentsMargins();
    if (margins.right() == right) return;
    margins.setRight(right);
    layout_->setContentsMargins(margins);
  }

  QPointer<QScrollArea> scroll_;
  QPointer<QLayout> layout_;
  // Read before the first update() reduces the margin, so a second keeper on the same layout could
  // start from too small a value.
  int fullMargin_;
};

}  // namespace

void barStandsInRightMargin(QScrollArea* scroll) {
  QWidget* content = scroll->widget();
  if (content == nullptr || content->layout() == nullptr) return;
  new BarMarginKeeper(scroll, content->layout());
}

}  // namespace ostrel
