#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace ostrel {

// A spinning arc that says "working" without telling how far: the circular
// busy indicator of the splash and of buttons that wait.
class CircularProgressIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit CircularProgressIndicator(int diameter = 36, int strokeWidth = 4,
                                     QColor color = QColor::fromRgba(0xFF6092FF), QWidget* parent = nullptr);

  QSize sizeHint() const override { return {diameter_, diameter_}; }
  // Whether the arc is turning (it turns only while shown).
  bool isSpinning() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int diameter_;
  int strokeWidth_;
  QColor color_;
  QVariantAnimation* spin_;
  qreal phase_ = 0;  // 0..1 of one turn
};

}  // namespace ostrel
