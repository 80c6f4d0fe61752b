#pragma once

#include <QCheckBox>
#include <QString>

namespace ostrel {

// A check box in the kit's look: a rounded box with a grey outline, filled
// with the accent and a white tick when checked (a white dash when partly
// checked), its label beside it wrapping onto more lines rather than being
// cut. It draws the kit's ring around its box once the keyboard brought the
// focus. A QCheckBox in all else, so its signals and states stay the same.
class OstrelCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit OstrelCheckBox(const QString& text = {}, QWidget* parent = nullptr);

  // Where the label starts: a line under it (a subtitle) lines up there.
  static constexpr int kLabelIndent = 31;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // The box in the widget's coordinates.
  QRectF indicatorRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  int textHeight(int width) const;

  bool keyboardFocus_ = false;
};

}  // namespace ostrel
