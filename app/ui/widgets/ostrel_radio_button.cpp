/*
 * Draws the round mark of a radio button and reports its corner radius; text and parent go on to
 * the shared toggle base.
 */
#include "app/ui/widgets/ostrel_radio_button.h"

#include <QPainter>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr qreal kRadioDot = 8;

}  // namespace

OstrelRadioButton::OstrelRadioButton(const QString& text, QWidget* parent) : KitToggleButton(text, parent) {}

qreal OstrelRadioButton::markRadius() const { return kMarkSize / 2.0; }

void OstrelRadioButton::paintMark(QPainter& p, const QRectF& mark, bool hovered) const {
  const QColor accent = QColor::fromRgba(style::kAccent);
  if (!isChecked()) {
    // The hint ink keeps the empty mark's outline at 3:1 or more on white.
    p.setPen(QPen(hovered ? accent : style::Palette::of(this).muted, 1.5));
    p.setBrush(style::Palette::of(this).surface);
    // Half of the 1.5 px pen falls outside the path, so pulling the ellipse in by 0.75 keeps the
    // whole stroke within the mark; the chosen ring's 2 px pen needs 1.
    p.drawEllipse(mark.adjusted(0.75, 0.75, -0.75, -0.75));
    return;
  }
  const QColor ink = isDown() ? accent.darker(115) : accent;
  p.setPen(QPen(ink, 2));
  p.setBrush(Qt::white);
  p.drawEllipse(mark.adjusted(1, 1, -1, -1));
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  const qreal inset = (kMarkSize - kRadioDot) / 2;
  p.drawEllipse(mark.adjusted(inset, inset, -inset, -inset));
}

}  // namespace ostrel

#include "moc_ostrel_radio_button.cpp"
