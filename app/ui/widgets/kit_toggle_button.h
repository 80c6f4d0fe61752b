#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QRectF>
#include <QSize>
#include <QString>

#include "app/ui/widgets/focus_ring.h"

class QPainter;

namespace ostrel {

// What the kit's check box and radio button share: an 18 px mark at the left
// with room around it for the kit's focus ring, and the label beside it,
// wrapping between words rather than being cut ("&&" stands for one
// ampersand, as in buttons). The whole row takes a click; the mark takes the
// ring once the keyboard brought the focus. Each draws its own mark.
template <class Button>
class KitToggleButton : public Button {
 public:
  // Where the label starts: a line under it (a subtitle) lines up there.
  static constexpr int kLabelIndent = 31;
  static constexpr int kMarkSize = 18;

  explicit KitToggleButton(const QString& text, QWidget* parent);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // The mark in the widget's coordinates.
  QRectF indicatorRect() const;

 protected:
  // Draws the mark into `mark`, over the ring when it shows; `hovered` while
  // the pointer is over an enabled row.
  virtual void paintMark(QPainter& p, const QRectF& mark, bool hovered) const = 0;
  // The corner radius of the mark, which the ring follows.
  virtual qreal markRadius() const = 0;

  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  int textHeight(int width) const;

  bool keyboardFocus_ = false;
};

extern template class KitToggleButton<QCheckBox>;
extern template class KitToggleButton<QRadioButton>;

}  // namespace ostrel
