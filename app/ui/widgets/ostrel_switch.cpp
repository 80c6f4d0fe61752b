#include "app/ui/widgets/ostrel_switch.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrel {
namespace {
constexpr QRgb kOnTrack = 0xFF6092FF;
constexpr QRgb kOffTrack = 0xFFC5CBE0;
constexpr QRgb kFocusRing = 0x556092FF;
}  // namespace

OstrelSwitch::OstrelSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize OstrelSwitch::sizeHint() const { return {44, 26}; }

void OstrelSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(2, 2, -2, -2);
  const qreal radius = track.height() / 2;
  if (hasFocus()) {
    p.setPen(QPen(QColor::fromRgba(kFocusRing), 2));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius + 1, radius + 1);
  }
  QColor fill = QColor::fromRgba(isChecked() ? kOnTrack : kOffTrack);
  if (!isEnabled()) fill.setAlphaF(0.4f);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(track, radius, radius);
  const qreal d = track.height() - 4;
  const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

}  // namespace ostrel
