/*
 * Animates the change from an old picture to a new widget by painting both pictures, scaled, on an
 * overlay above their area. play() ends a running switch, then builds and starts the next. The
 * constructor lays out and pictures the new widget, then makes it transparent. Each animation step
 * repaints, and finish(), called at the end or earlier, removes the transparency and the overlay.
 */
#include "app/ui/widgets/scale_switch.h"

#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QPainter>
#include <QVariantAnimation>
#include <vector>

namespace ostrel {

namespace {

const char* const kObjectName = "scaleSwitchOverlay";

// A picture drawn at `scale` of its size about the centre of where it sits.
void drawScaled(QPainter& painter, const QPixmap& picture, const QRect& at, double scale) {
  if (picture.isNull() || scale <= 0) return;
  // A 100 x 40 rectangle at (10, 20) has its centre at (60, 40); at scale 0.5 the picture is drawn
  // 50 x 20 from (35, 30).
  const QPointF centre = QRectF(at).center();
  const QSizeF size = QSizeF(at.size()) * scale;
  painter.drawPixmap(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size), picture,
                     QRectF(picture.rect()));
}

}  // namespace

ScaleSwitchOverlay* ScaleSwitchOverlay::of(const QWidget* area) {
  // Only direct children count, so a switch playing in a nested area is not taken for this one's.
  return area ? area->findChild<ScaleSwitchOverlay*>(QString::fromLatin1(kObjectName), Qt::FindDirectChildrenOnly)
              : nullptr;
}

ScaleSwitchOverlay* ScaleSwitchOverlay::play(QWidget* area, const QPixmap& from, const QRect& fromRect, QWidget* to,
                                             std::chrono::milliseconds duration) {
  // Must come before the constructor: if the same widget is the target again, it would otherwise
  // be pictured while still transparent.
  if (ScaleSwitchOverlay* playing = of(area)) playing->finish();
  auto* overlay = new ScaleSwitchOverlay(area, from, fromRect, to);
  overlay->animation_->setDuration(static_cast<int>(duration.count()));
  overlay->animation_->start();
  return overlay;
}

ScaleSwitchOverlay::ScaleSwitchOverlay(QWidget* area, const QPixmap& from, const QRect& fromRect, QWidget* to)
    : QWidget(area), from_(from), fromRect_(fromRect), target_(to), animation_(new QVariantAnimation(this)) {
  setObjectName(QString::fromLatin1(kObjectName));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(area->rect());
  if (to) {
    // Laid out now, from the area down (a layout skips a child not shown
    // yet), and pictured before it turns transparent; nothing paints between.
    to->show();
    std::vector<QWidget*> chain;
    // The walk stops past the area, so the area's own layout is in the chain too.
    for (QWidget* w = to->parentWidget(); w != nullptr && w != area->parentWidget(); w = w->parentWidget())
      chain.push_back(w);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      if (QLayout* layout = (*it)->layout()) layout->activate();
    toRect_ = QRect(to->mapTo(area, QPoint(0, 0)), to->size());
    to_ = to->grab();
    // An opacity effect, unlike hide(), leaves the widget its place in the layout and its input.
    hiding_ = new QGraphicsOpacityEffect(to);
    hiding_->setOpacity(0);
    to->setGraphicsEffect(hiding_);
  }
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toDouble();
    update();
  });
  connect(animation_, &QVariantAnimation::finished, this, &ScaleSwitchOverlay::finish);
  raise();
  show();
}

void ScaleSwitchOverlay::finish() {
  animation_->stop();
  // Setting no effect deletes the current one, so this happens only if it is still the overlay's
  // own.
  if (target_ && hiding_ && target_->graphicsEffect() == hiding_) target_->setGraphicsEffect(nullptr);
  hide();
  // deleteLater() acts only later; giving up the name now keeps of() from finding a finished
  // overlay.
  setObjectName(QString());
  deleteLater();
}

void ScaleSwitchOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // At progress 0.25 the old picture is at 75 % and the new one at 25 %.
  drawScaled(painter, from_, fromRect_, 1.0 - progress_);
  drawScaled(painter, to_, toRect_, progress_);
}

}  // namespace ostrel

#include "moc_scale_switch.cpp"
