/*
 * Draws a round-capped arc that turns and changes length, driven by one endless animation. Each
 * tick stores the cycle's fraction in phase_ and requests a repaint, and paintEvent derives the
 * arc from that fraction alone. The show and hide events start and stop the animation, so a hidden
 * indicator asks for no repaints.
 */
#include "app/ui/widgets/circular_progress_indicator.h"

#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace ostrel {

CircularProgressIndicator::CircularProgressIndicator(int diameter, int strokeWidth, QColor color, QWidget* parent)
    : QWidget(parent),
      diameter_(diameter),
      strokeWidth_(strokeWidth),
      color_(std::move(color)),
      spin_(new QVariantAnimation(this)) {
  setObjectName("circularProgressIndicator");
  setFixedSize(diameter, diameter);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  spin_->setStartValue(0.0);
  spin_->setEndValue(1.0);
  spin_->setDuration(1400);
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    phase_ = value.toReal();
    update();
  });
}

bool CircularProgressIndicator::isSpinning() const { return spin_->state() == QAbstractAnimation::Running; }

void CircularProgressIndicator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  spin_->start();
}

void CircularProgressIndicator::hideEvent(QHideEvent* event) {
  spin_->stop();
  QWidget::hideEvent(event);
}

void CircularProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A pen strokes half its width outside its path: a stroke of 4 gives an inset of 2.5, leaving
  // half a pixel for the smoothed edge.
  const qreal inset = strokeWidth_ / 2.0 + 0.5;
  const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  QPen pen(color_, strokeWidth_);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  // The arc turns once per cycle while its length breathes between a quarter
  // and three quarters of the ring.
  const qreal length = 90 + 180 * (0.5 - 0.5 * std::cos(phase_ * 2 * M_PI));
  // A whole number of turns, so phases 1 and 0 draw the same arc and the loop restarts without a
  // jump.
  const qreal start = -phase_ * 720;
  p.drawArc(ring, int(start * 16), int(-length * 16));
}

}  // namespace ostrel
