/*
 * Paints a pill-shaped toggle over QAbstractButton, which keeps the checked state and sends
 * toggled; the painting only reads that state. A helper sets such a toggle beside one or two
 * labels and passes later changes to a callback.
 */
#include "app/ui/widgets/ostrel_switch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/ui/widgets/focus_ring.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {
constexpr QRgb kOnTrack = style::kAccent;
constexpr QRgb kOffTrack = style::kControlEdge;
}  // namespace

OstrelSwitch::OstrelSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  drawsOwnFocusRing(this);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize OstrelSwitch::sizeHint() const { return {44, 26}; }

void OstrelSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // At the hinted 44 by 26 px the track is 40 by 22 with radius 11; the margin gives the focus
  // ring its room.
  const QRectF track = QRectF(rect()).adjusted(2, 2, -2, -2);
  const qreal radius = track.height() / 2;
  if (hasFocus()) {
    p.setPen(QPen(QColor::fromRgba(kFocusRingColor), kFocusRingWidth));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius + 1, radius + 1);
  }
  QColor fill = style::themedInk(this, QColor::fromRgba(isChecked() ? kOnTrack : kOffTrack));
  if (!isEnabled()) fill.setAlphaF(0.4f);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(track, radius, radius);
  // The thumb keeps 2 px from the track's edge: at the hinted size it is 18 px wide and starts at
  // x = 4 when off, 22 when on.
  const qreal d = track.height() - 4;
  const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

OstrelSwitch* layOutSwitchRow(QWidget* row, QLabel* title, QLabel* subtitle, bool on,
                              std::function<void(bool)> onToggled) {
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(title);
  if (subtitle != nullptr) texts->addWidget(subtitle);
  line->addLayout(texts, 1);
  auto* toggle = new OstrelSwitch();
  // Set before the connection below, so the starting state does not reach onToggled; a later
  // setChecked that changes the state does.
  toggle->setChecked(on);
  line->addWidget(toggle, 0, Qt::AlignVCenter);
  QObject::connect(toggle, &OstrelSwitch::toggled, row, [onToggled = std::move(onToggled)](bool value) {
    if (onToggled) onToggled(value);
  });
  return toggle;
}

}  // namespace ostrel

#include "moc_ostrel_switch.cpp"
