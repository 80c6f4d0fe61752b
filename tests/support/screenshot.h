#pragma once

#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace ostrel::testing {

// Renders a widget (usually a whole test window) to
// OSTREL_SCREENSHOT_DIR/<name>.png so people can look at it.
inline bool saveScreenshot(QWidget* widget, const QString& name) {
  QDir().mkpath(QStringLiteral(OSTREL_SCREENSHOT_DIR));
  return widget->grab().save(QStringLiteral(OSTREL_SCREENSHOT_DIR) + "/" + name + ".png");
}

// The window with a popup of its own (a menu, a tooltip) drawn where it
// shows: a popup is a window of its own, which the window's grab leaves out.
inline bool saveScreenshotWithPopup(QWidget* window, QWidget* popup, const QString& name) {
  QDir().mkpath(QStringLiteral(OSTREL_SCREENSHOT_DIR));
  QPixmap shot = window->grab();
  {
    QPainter painter(&shot);
    painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)), popup->grab());
  }
  return shot.save(QStringLiteral(OSTREL_SCREENSHOT_DIR) + "/" + name + ".png");
}

}  // namespace ostrel::testing
