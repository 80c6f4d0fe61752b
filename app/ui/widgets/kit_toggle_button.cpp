/*
 * Lays out and paints the parts shared by check boxes and radio buttons, leaving the mark itself
 * to the subclass. The size methods and paintEvent() use the same text flags, indent and top
 * offset, so a change to one has to be made in the others or labels get cut. focusInEvent()
 * records whether the focus ring is due, and paintEvent() draws ring, mark and label in that
 * order.
 */
#include "app/ui/widgets/kit_toggle_button.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

// Room around the mark for the focus ring (its width and a 1 px gap).
constexpr int kToggleRingRoom = kFocusRingWidth + 1;
constexpr int kToggleGap = 10;
// The assertion below fixes the ring room at 31 - 18 - 10 = 3 px, so the row is 18 + 2 * 3 = 24 px
// high.
constexpr int kToggleRowHeight = KitToggleButton<QCheckBox>::kMarkSize + 2 * kToggleRingRoom;
static_assert(kToggleRingRoom + KitToggleButton<QCheckBox>::kMarkSize + kToggleGap ==
              KitToggleButton<QCheckBox>::kLabelIndent);

constexpr int kToggleTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextHideMnemonic;

// The first line sits centred on the mark.
int toggleTextTop(const QFontMetrics& metrics) { return std::max(0, (kToggleRowHeight - metrics.height()) / 2); }

}  // namespace

template <class Button>
KitToggleButton<Button>::KitToggleButton(const QString& text, QWidget* parent) : Button(text, parent) {
  this->setFont(style::font(14));
  this->setCursor(Qt::PointingHandCursor);
  this->setAttribute(Qt::WA_Hover);
  drawsOwnFocusRing(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  this->setSizePolicy(policy);
}

template <class Button>
int KitToggleButton<Button>::textHeight(int width) const {
  if (this->text().isEmpty()) return 0;
  const QFontMetrics metrics(this->font());
  // At least 1 px, so a widget narrower than the indent still gives a valid rectangle to measure
  // in.
  const int room = std::max(1, width - kLabelIndent);
  return metrics.boundingRect(QRect(0, 0, room, 100000), kToggleTextFlags, this->text()).height();
}

template <class Button>
int KitToggleButton<Button>::heightForWidth(int width) const {
  const QFontMetrics metrics(this->font());
  // The top offset is counted twice to leave equal space below the text. With a font height of 17
  // the offset is 3: one line needs 23 and gets the minimum of 24, two lines of 34 need 40.
  return std::max(kToggleRowHeight, textHeight(width) + 2 * toggleTextTop(metrics));
}

template <class Button>
QSize KitToggleButton<Button>::sizeHint() const {
  const QFontMetrics metrics(this->font());
  const int line =
      metrics.boundingRect(QRect(0, 0, 100000, 1000), kToggleTextFlags & ~Qt::TextWordWrap, this->text()).width();
  // The spare pixel keeps the single line from wrapping when heightForWidth() measures it in this
  // width.
  const int width = this->text().isEmpty() ? kToggleRowHeight : kLabelIndent + line + 1;
  return {width, heightForWidth(width)};
}

// As narrow as the longest word: the label wraps between words.
template <class Button>
QSize KitToggleButton<Button>::minimumSizeHint() const {
  const QFontMetrics metrics(this->font());
  int widest = 0;
  for (const QString& word : this->text().split(u' ', Qt::SkipEmptyParts))
    widest = std::max(widest, metrics.horizontalAdvance(word));
  const int width = this->text().isEmpty() ? kToggleRowHeight : kLabelIndent + widest + 1;
  return {width, kToggleRowHeight};
}

template <class Button>
QRectF KitToggleButton<Button>::indicatorRect() const {
  return {qreal(kToggleRingRoom), qreal(kToggleRingRoom), qreal(kMarkSize), qreal(kMarkSize)};
}

template <class Button>
bool KitToggleButton<Button>::hitButton(const QPoint& pos) const {
  // Replaces the check box's and radio button's own hit area, which is limited to the mark and the
  // label.
  return this->rect().contains(pos);
}

template <class Button>
bool KitToggleButton<Button>::event(QEvent* event) {
  if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) this->update();
  return Button::event(event);
}

template <class Button>
void KitToggleButton<Button>::focusInEvent(QFocusEvent* event) {
  keyboardFocus_ = ringAfterFocusIn(event->reason(), keyboardFocus_);
  Button::focusInEvent(event);
}

template <class Button>
void KitToggleButton<Button>::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!this->isEnabled()) p.setOpacity(0.4);
  const QRectF mark = indicatorRect();
  if (this->hasFocus() && keyboardFocus_) {
    const qreal half = kFocusRingWidth / 2.0;
    // Centres the pen 2 px outside the mark. Being 2 px wide, it covers 1 to 3 px from the mark,
    // which leaves the 1 px gap and ends exactly at the widget's edge.
    const qreal out = kToggleRingRoom - half;
    p.setPen(QPen(QColor::fromRgba(kFocusRingColor), kFocusRingWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(mark.adjusted(-out, -out, out, out), markRadius() + out, markRadius() + out);
  }
  paintMark(p, mark, this->underMouse() && this->isEnabled());
  if (this->text().isEmpty()) return;
  const QFontMetrics metrics(this->font());
  p.setFont(this->font());
  p.setPen(style::Palette::of(this).title);
  const int top = toggleTextTop(metrics);
  p.drawText(QRect(kLabelIndent, top, std::max(1, this->width() - kLabelIndent), this->height() - top),
             kToggleTextFlags, this->text());
}

// The template's members are defined in this source file and the header declares these instances
// extern, so another button type needs its own line here.
template class KitToggleButton<QCheckBox>;
template class KitToggleButton<QRadioButton>;

}  // namespace ostrel
