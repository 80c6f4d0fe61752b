/*
 * Places two panes and a strip between them from a stored ratio, and turns drags of the strip into
 * a new ratio. SplitDivider passes pointer movement to SplitView::dragBy, which stores the new
 * length as a ratio; relayout turns the ratio back into pixels. A resize runs relayout without
 * touching the ratio, so a view made small and then large again regains its split.
 */
#include "app/main_screen/split_views.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr QRgb kGripInk = style::kGlyph;
constexpr int kGripLength = 32;
constexpr int kGripThickness = 4;

// The strip between the panes: the main screen's background with a grip.
class SplitDivider : public QWidget {
 public:
  SplitDivider(Qt::Orientation axis, SplitView* view) : QWidget(view), axis_(axis), view_(view) {
    setObjectName("splitDivider");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), ostrelMainScreenBackground(this));
    QColor grip = QColor::fromRgba(kGripInk);
    grip.setAlphaF(0.35);
    // Stacked panes get a grip lying flat, 32 wide and 4 high; panes side by side get it upright.
    const QSizeF size =
        axis_ == Qt::Vertical ? QSizeF(kGripLength, kGripThickness) : QSizeF(kGripThickness, kGripLength);
    QRectF box(QPointF(0, 0), size);
    box.moveCenter(QRectF(rect()).center());
    p.setPen(Qt::NoPen);
    p.setBrush(grip);
    p.drawRoundedRect(box, 2, 2);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Global coordinates, because the strip moves under the pointer and local ones would move with
    // it.
    last_ = along(event->globalPosition());
    dragging_ = true;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    const double now = along(event->globalPosition());
    const double delta = now - last_;
    last_ = now;
    if (delta != 0) view_->dragBy(delta);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QWidget::mouseReleaseEvent(event);
  }

 private:
  double along(const QPointF& point) const { return axis_ == Qt::Vertical ? point.y() : point.x(); }

  Qt::Orientation axis_;
  SplitView* view_;
  double last_ = 0;
  bool dragging_ = false;
};

}  // namespace

// With 1000 available and minimums 300 and 400, a ratio of 0.2 gives 300, and 0.8 gives 600 so
// that the second pane keeps its 400. With only 500 available the first gets 500 * 300 / 700,
// about 214.
double splitFirstLength(double available, double ratio, double minFirst, double minSecond, bool hasSecond) {
  if (!hasSecond) return available;
  if (available < minFirst + minSecond) return available * minFirst / (minFirst + minSecond);
  double first = std::max(ratio * available, minFirst);
  if (available - first < minSecond) first = available - minSecond;
  return first;
}

// With the same 1000, 300 and 400, dragging by 100 from 550 stops at 600. When both minimums do
// not fit, only 0 and the available length bound the result.
double splitDraggedLength(double available, double current, double delta, double minFirst, double minSecond) {
  double length = current + delta;
  if (available < minFirst + minSecond) return std::clamp(length, 0.0, std::max(available, 0.0));
  length = std::max(length, minFirst);
  if (available - length < minSecond) length = available - minSecond;
  return length;
}

SplitView::SplitView(Qt::Orientation axis, Params params, QWidget* parent)
    : QWidget(parent),
      axis_(axis),
      params_(std::move(params)),
      inputRatio_(params_.ratio),
      ratio_(params_.ratio),
      divider_(new SplitDivider(axis, this)) {
  setObjectName(axis == Qt::Vertical ? "horizontalSplitView" : "verticalSplitView");
  if (params_.firstPane) params_.firstPane->setParent(this);
  if (params_.secondPane) params_.secondPane->setParent(this);
  relayout();
}

void SplitView::setInputRatio(double ratio) {
  // Compared with the last input, not with ratio_, which drags change: given 0.5, dragged to 0.7
  // and given 0.5 again, the view stays at 0.7.
  const bool same = ratio == inputRatio_;  // false whenever either is NaN
  inputRatio_ = ratio;
  if (same) return;
  ratio_ = ratio;
  relayout();
}

void SplitView::setSecondPane(QWidget* pane) {
  if (pane == params_.secondPane) return;
  // The old pane is only hidden; it stays a child of this view and is not deleted.
  if (params_.secondPane) params_.secondPane->hide();
  params_.secondPane = pane;
  if (pane) {
    pane->setParent(this);
    // Needed because setParent hides a widget.
    pane->show();
  }
  relayout();
}

// Starts from first_, the length on screen, so a drag begins where the strip is seen even if a
// minimum holds it there. The callback hears the ratio before the panes move.
void SplitView::dragBy(double delta) {
  const double length = splitDraggedLength(available_, first_, delta, params_.minFirst, params_.minSecond);
  ratio_ = available_ > 0 ? length / available_ : 0;
  if (params_.onRatioChanged) params_.onRatioChanged(ratio_);
  relayout();
}

void SplitView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void SplitView::relayout() {
  const bool hasSecond = params_.secondPane != nullptr;
  const double full = axis_ == Qt::Vertical ? height() : width();
  available_ = std::max(0.0, hasSecond ? full - params_.dividerSize : full);
  first_ = splitFirstLength(available_, ratio_, params_.minFirst, params_.minSecond, hasSecond);
  // Both edges are rounded once and shared by neighbours, so no gap or overlap appears. For a
  // length of 1000, a divider of 15, a ratio of 0.5 and no minimums: 985 available, first pane 0
  // to 493, divider to 508, second pane to 1000.
  const int firstEnd = static_cast<int>(std::lround(first_));
  const int dividerEnd = firstEnd + (hasSecond ? static_cast<int>(std::lround(params_.dividerSize)) : 0);
  const auto span = [this](int from, int to) {
    return axis_ == Qt::Vertical ? QRect(0, from, width(), std::max(0, to - from))
                                 : QRect(from, 0, std::max(0, to - from), height());
  };
  if (params_.firstPane) params_.firstPane->setGeometry(span(0, firstEnd));
  divider_->setVisible(hasSecond);
  if (hasSecond) {
    divider_->setGeometry(span(firstEnd, dividerEnd));
    divider_->raise();
    params_.secondPane->setGeometry(span(dividerEnd, static_cast<int>(full)));
  }
}

}  // namespace ostrel

#include "moc_split_views.cpp"
