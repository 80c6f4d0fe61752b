#include "app/item/field_row_controls.h"

#include <QEnterEvent>
#include <QPainter>
#include <QToolTip>

#include "app/icon_picker/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

namespace {
constexpr int kTooltipDelayMs = 400;
}

FieldRowButton::FieldRowButton(const QString& tooltip, const QString& glyph, std::function<void()> action,
                               QColor iconColor, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph), color_(iconColor) {
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(28, 40);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

void FieldRowButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse()) {
    p.setPen(Qt::NoPen);
    p.setBrush(style::withOpacity(color_, 0.10));
    p.drawRoundedRect(QRectF(2, 8, 24, 24), 6, 6);
  }
  p.drawPixmap(5, 11, materialGlyphPixmap(glyph_, color_, 18, devicePixelRatioF()));
}

void FieldRowButton::enterEvent(QEnterEvent* event) {
  update();
  QAbstractButton::enterEvent(event);
}

void FieldRowButton::leaveEvent(QEvent* event) {
  update();
  QAbstractButton::leaveEvent(event);
}

FieldRowSlot::FieldRowSlot(const QString& tooltip, QWidget* control, QWidget* parent)
    : QWidget(parent), tooltip_(tooltip) {
  setFixedSize(28, 40);
  setAccessibleName(tooltip);
  control->setParent(this);
  control->move((width() - control->sizeHint().width()) / 2, (height() - control->sizeHint().height()) / 2);
  control->resize(control->sizeHint());
  control->installEventFilter(this);
  delay_.setSingleShot(true);
  delay_.setInterval(kTooltipDelayMs);
  connect(&delay_, &QTimer::timeout, this, [this] { showTip(); });
}

bool FieldRowSlot::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
      delay_.start();
      break;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
      delay_.stop();
      QToolTip::hideText();
      break;
    case QEvent::ToolTip:
      return true;  // shown by our own timer and placement
    default:
      break;
  }
  return QWidget::event(event);
}

bool FieldRowSlot::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip) return true;
  if (event->type() == QEvent::MouseButtonPress) delay_.stop();
  return QWidget::eventFilter(watched, event);
}

void FieldRowSlot::showTip() {
  QWidget* top = window();
  if (!top || !underMouse()) return;
  const QFontMetrics metrics(QToolTip::font());
  const QSize tip = metrics.size(0, tooltip_) + QSize(16, 10);
  TooltipPlacement placement;
  placement.target = mapTo(top, rect().center());
  placement.targetSize = size();
  placement.tooltipSize = tip;
  placement.overlaySize = top->size();
  const QPointF at = copyFieldTooltipPosition(placement);
  QToolTip::showText(top->mapToGlobal(at.toPoint()), tooltip_, this);
}

OstrelConfirmIconButton::OstrelConfirmIconButton(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
  setFixedSize(24, 24);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

void OstrelConfirmIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(style::withOpacity(style::kAccent, underMouse() ? 0.22 : 0.12));
  p.drawRoundedRect(rect(), 6, 6);
  p.drawPixmap(3, 3,
               materialGlyphPixmap(QStringLiteral("check"), QColor::fromRgba(style::kAccent), 18, devicePixelRatioF()));
}

}  // namespace ostrel
