/*
 * Supplies the square mark for the check box; size, label and focus ring come from
 * KitToggleButton, which calls paintMark() while painting. The mark is an outline when unchecked,
 * and a filled box with a tick or a dash otherwise.
 */
#include "app/ui/widgets/ostrel_check_box.h"

#include <QPainter>
#include <QPainterPath>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr qreal kCheckBoxRadius = 4;

}  // namespace

OstrelCheckBox::OstrelCheckBox(const QString& text, QWidget* parent) : KitToggleButton(text, parent) {}

qreal OstrelCheckBox::markRadius() const { return kCheckBoxRadius; }

void OstrelCheckBox::paintMark(QPainter& p, const QRectF& box, bool hovered) const {
  const Qt::CheckState state = checkState();
  const QColor accent = QColor::fromRgba(style::kAccent);
  if (state == Qt::Unchecked) {
    // The hint ink keeps the empty box's outline at 3:1 or more on white.
    p.setPen(QPen(hovered ? accent : style::Palette::of(this).muted, 1.5));
    p.setBrush(style::Palette::of(this).surface);
    // Inset by half of the 1.5 px pen, so the outline stays within the box.
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), kCheckBoxRadius, kCheckBoxRadius);
    return;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(isDown() ? accent.darker(115) : accent);
  p.drawRoundedRect(box, kCheckBoxRadius, kCheckBoxRadius);
  QPen mark(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(mark);
  p.setBrush(Qt::NoBrush);
  const QPointF o = box.topLeft();
  if (state == Qt::Checked) {
    QPainterPath tick;
    // The points are offsets within the 18 px mark and need adjusting if kMarkSize changes.
    tick.moveTo(o + QPointF(4.5, 9.5));
    tick.lineTo(o + QPointF(7.5, 12.5));
    tick.lineTo(o + QPointF(13.5, 5.5));
    p.drawPath(tick);
  } else {
    // The partially checked state: a dash at half the height, 9 of 18 px.
    p.drawLine(o + QPointF(5, 9), o + QPointF(13, 9));
  }
}

}  // namespace ostrel

#include "moc_ostrel_check_box.cpp"
