#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace ostrel {

// The first pane's length for an available length (the view's length minus
// the divider when a second pane shows): the ratio's share, held at both
// minimum lengths, or a proportional share when both minimums do not fit.
double splitFirstLength(double available, double ratio, double minFirst, double minSecond, bool hasSecond);
// The first pane's length after dragging the divider by delta from current.
double splitDraggedLength(double available, double current, double delta, double minFirst, double minSecond);

// Two panes with a draggable divider between them, keeping the first pane's
// share of the length. Each ratio set by dragging goes to onRatioChanged.
class SplitView : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    QWidget* firstPane = nullptr;   // required
    QWidget* secondPane = nullptr;  // may be left out of a stacked view
    double ratio = 0.5;
    double dividerSize = 15;
    double minFirst = 0;
    double minSecond = 0;
    std::function<void(double)> onRatioChanged;  // required
  };

  // axis: Qt::Vertical stacks the panes, Qt::Horizontal puts them side by side.
  SplitView(Qt::Orientation axis, Params params, QWidget* parent = nullptr);

  // The owner's ratio on a rebuild: taken only when it differs from the last
  // one given (NaN always differs), so an unchanged input keeps a drag.
  void setInputRatio(double ratio);
  void setSecondPane(QWidget* pane);

  double ratio() const { return ratio_; }
  // The lengths of the last layout.
  double firstLength() const { return first_; }
  double availableLength() const { return available_; }
  QWidget* divider() const { return divider_; }

  // A drag of the divider by delta along the axis, as the pointer does.
  void dragBy(double delta);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();

  Qt::Orientation axis_;
  Params params_;
  double inputRatio_;
  double ratio_;
  double first_ = 0;
  double available_ = 0;
  QWidget* divider_;
};

// The first pane above the second.
class HorizontalSplitView : public SplitView {
  Q_OBJECT
 public:
  explicit HorizontalSplitView(Params params, QWidget* parent = nullptr)
      : SplitView(Qt::Vertical, std::move(params), parent) {}
};

// The first pane left of the second.
class VerticalSplitView : public SplitView {
  Q_OBJECT
 public:
  explicit VerticalSplitView(Params params, QWidget* parent = nullptr)
      : SplitView(Qt::Horizontal, std::move(params), parent) {}
};

}  // namespace ostrel
