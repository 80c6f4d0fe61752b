#include "app/ui/widgets/ostrel_check_box.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/ui/widgets/focus_ring.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr int kBox = 18;
constexpr qreal kBoxRadius = 4;
// Room around the box for the focus ring (its width and a 1 px gap).
constexpr int kRingRoom = kFocusRingWidth + 1;
constexpr int kGap = 10;
constexpr int kTextLeft = kRingRoom + kBox + kGap;
static_assert(kTextLeft == OstrelCheckBox::kLabelIndent);
constexpr int kRowHeight = kBox + 2 * kRingRoom;
// The empty box's outline: the hint ink keeps it at 3:1 or more on white.
constexpr QRgb kOutline = style::kHintInk;

// "&&" stands for one ampersand, as in every button's text.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextHideMnemonic;

// The first line sits centred on the box.
int textTop(const QFontMetrics& metrics) { return std::max(0, (kRowHeight - metrics.height()) / 2); }

}  // namespace

OstrelCheckBox::OstrelCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  setFont(style::font(14));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  drawsOwnFocusRing(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int OstrelCheckBox::textHeight(int width) const {
  if (text().isEmpty()) return 0;
  const QFontMetrics metrics(font());
  const int room = std::max(1, width - kTextLeft);
  return metrics.boundingRect(QRect(0, 0, room, 100000), kTextFlags, text()).height();
}

int OstrelCheckBox::heightForWidth(int width) const {
  const QFontMetrics metrics(font());
  return std::max(kRowHeight, textHeight(width) + 2 * textTop(metrics));
}

QSize OstrelCheckBox::sizeHint() const {
  const QFontMetrics metrics(font());
  const int line = metrics.boundingRect(QRect(0, 0, 100000, 1000), kTextFlags & ~Qt::TextWordWrap, text()).width();
  const int width = text().isEmpty() ? kRowHeight : kTextLeft + line + 1;
  return {width, heightForWidth(width)};
}

// As narrow as the longest word: the label wraps between words.
QSize OstrelCheckBox::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  int widest = 0;
  for (const QString& word : text().split(u' ', Qt::SkipEmptyParts))
    widest = std::max(widest, metrics.horizontalAdvance(word));
  const int width = text().isEmpty() ? kRowHeight : kTextLeft + widest + 1;
  return {width, kRowHeight};
}

QRectF OstrelCheckBox::indicatorRect() const { return {qreal(kRingRoom), qreal(kRingRoom), qreal(kBox), qreal(kBox)}; }

bool OstrelCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

bool OstrelCheckBox::event(QEvent* event) {
  if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
  return QCheckBox::event(event);
}

void OstrelCheckBox::focusInEvent(QFocusEvent* event) {
  keyboardFocus_ = ringAfterFocusIn(event->reason(), keyboardFocus_);
  QCheckBox::focusInEvent(event);
}

void OstrelCheckBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.4);
  const QRectF box = indicatorRect();
  if (hasFocus() && keyboardFocus_) {
    const qreal half = kFocusRingWidth / 2.0;
    const QRectF ring = box.adjusted(-kRingRoom + half, -kRingRoom + half, kRingRoom - half, kRingRoom - half);
    p.setPen(QPen(QColor::fromRgba(kFocusRingColor), kFocusRingWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(ring, kBoxRadius + kRingRoom - half, kBoxRadius + kRingRoom - half);
  }
  const Qt::CheckState state = checkState();
  const QColor accent = QColor::fromRgba(style::kAccent);
  if (state == Qt::Unchecked) {
    const bool hovered = underMouse() && isEnabled();
    p.setPen(QPen(hovered ? accent : QColor::fromRgba(kOutline), 1.5));
    p.setBrush(Qt::white);
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), kBoxRadius, kBoxRadius);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(isDown() ? accent.darker(115) : accent);
    p.drawRoundedRect(box, kBoxRadius, kBoxRadius);
    QPen mark(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    const QPointF o = box.topLeft();
    if (state == Qt::Checked) {
      QPainterPath tick;
      tick.moveTo(o + QPointF(4.5, 9.5));
      tick.lineTo(o + QPointF(7.5, 12.5));
      tick.lineTo(o + QPointF(13.5, 5.5));
      p.drawPath(tick);
    } else {
      p.drawLine(o + QPointF(5, 9), o + QPointF(13, 9));
    }
  }
  if (text().isEmpty()) return;
  const QFontMetrics metrics(font());
  p.setFont(font());
  p.setPen(QColor::fromRgba(style::kTitleInk));
  const int top = textTop(metrics);
  p.drawText(QRect(kTextLeft, top, std::max(1, width() - kTextLeft), height() - top), kTextFlags, text());
}

}  // namespace ostrel
