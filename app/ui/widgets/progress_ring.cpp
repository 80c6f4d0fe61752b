/*
 * Paints a three-quarter ring that turns once a second while the widget is shown. A looping
 * animation changes the angle and asks for a repaint, and paintEvent draws the arc from that
 * angle. The show and hide events start and stop the animation, so a hidden ring causes no timer
 * work.
 */
#include "app/ui/widgets/progress_ring.h"

#include <QPainter>
#include <QVariantAnimation>

namespace ostrel {

ProgressRing::ProgressRing(int diameter, QColor color, qreal strokeWidth, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(std::move(color)), strokeWidth_(strokeWidth) {
  setObjectName("progressRing");
  setFixedSize(diameter, diameter);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  spin_ = new QVariantAnimation(this);
  spin_->setStartValue(0);
  // 0 and 360 degrees draw the same picture, so the endless loop has no visible jump.
  spin_->setEndValue(360);
  spin_->setDuration(1000);
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    angle_ = value.toInt();
    update();
  });
}

void ProgressRing::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  spin_->start();
}

void ProgressRing::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  spin_->stop();
}

void ProgressRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(color_, strokeWidth_);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // The pen straddles the arc's line, so half its width plus a pixel for smoothing stays free:
  // with an 18 px ring and a 2 px stroke the box is 14 px wide. Angles below are in sixteenths of
  // a degree, with 90 at twelve o'clock and negative spans running clockwise.
  const qreal inset = strokeWidth_ / 2 + 1;
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  // A three-quarter arc turning clockwise.
  painter.drawArc(box, (90 - angle_) * 16, -270 * 16);
}

}  // namespace ostrel

#include "moc_progress_ring.cpp"
