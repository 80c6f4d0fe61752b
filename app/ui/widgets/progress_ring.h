#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace ostrel {

// A small spinning ring that stands in for a button's label while its work runs.
class ProgressRing : public QWidget {
  Q_OBJECT
 public:
  explicit ProgressRing(int diameter = 18, QColor color = Qt::white, qreal strokeWidth = 2, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {diameter_, diameter_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int diameter_;
  QColor color_;
  qreal strokeWidth_;
  int angle_ = 0;
  QVariantAnimation* spin_;
};

}  // namespace ostrel
