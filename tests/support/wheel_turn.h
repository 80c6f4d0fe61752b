#pragma once

#include <QApplication>
#include <QRectF>
#include <QWheelEvent>
#include <QWidget>

namespace ostrel::testing {

// A wheel turn as a mouse over the middle of the widget gives it (negative:
// downwards; 120 is one notch).
inline void turnWheel(QWidget* target, int delta) {
  const QPointF local = QRectF(target->rect()).center();
  QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &event);
}

}  // namespace ostrel::testing
