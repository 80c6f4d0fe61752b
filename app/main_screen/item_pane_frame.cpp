/*
 * Draws a rounded card on the main screen's background and keeps one content widget inside it.
 * Resizes and setters that change something go through relayout, which recomputes the card, places
 * the content and asks for a repaint; painting only reads the stored card.
 */
#include "app/main_screen/item_pane_frame.h"

#include <QPainter>
#include <QPainterPath>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr int kGutter = 15;
constexpr int kCardRadius = 20;

// Two gutters never exceed the length: 100 gives 15, 20 gives 10, 9 gives 4.
int outer(int length) { return length >= 2 * kGutter ? kGutter : length / 2; }

}  // namespace

QMargins itemPaneOuterMargins(QSize pane, bool stacked) {
  const int a = outer(pane.width());
  const int b = outer(pane.height());
  return stacked ? QMargins(a, 0, a, b) : QMargins(0, b, a, b);
}

int itemPaneInnerSpace(QSize pane, bool stacked) {
  const int a = outer(pane.width());
  const int w = pane.width() - a - (stacked ? a : 0);
  // Two insets of 16 just fit into 32; below that each side takes half, so a width of 20 gives 10
  // and the content's width stays at zero or more.
  if (w >= 32) return 16;
  return w > 0 ? w / 2 : 0;
}

ItemPaneFrame::ItemPaneFrame(QWidget* parent) : QWidget(parent) { setObjectName("itemPane"); }

void ItemPaneFrame::setStacked(bool stacked) {
  if (stacked == stacked_) return;
  stacked_ = stacked;
  relayout();
}

void ItemPaneFrame::setContentHidden(bool hidden) {
  if (hidden == contentHidden_) return;
  contentHidden_ = hidden;
  relayout();
}

void ItemPaneFrame::setContent(QWidget* content) {
  if (content == content_) return;
  if (content_) content_->deleteLater();
  content_ = content;
  // setParent hides the widget; relayout makes it visible again unless the content is hidden.
  if (content_) content_->setParent(this);
  relayout();
}

void ItemPaneFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void ItemPaneFrame::relayout() {
  card_ = rect().marginsRemoved(itemPaneOuterMargins(size(), stacked_));
  if (content_) {
    const int inner = itemPaneInnerSpace(size(), stacked_);
    content_->setGeometry(card_.adjusted(inner, 0, -inner, 0));
    content_->setVisible(!contentHidden_);
  }
  update();
}

void ItemPaneFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), ostrelMainScreenBackground(this));
  if (card_.isEmpty()) return;
  QPainterPath shape;
  shape.addRoundedRect(QRectF(card_), kCardRadius, kCardRadius);
  p.fillPath(shape, ostrelScaffoldBackground(this));
}

}  // namespace ostrel

#include "moc_item_pane_frame.cpp"
