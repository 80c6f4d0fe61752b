#pragma once

#include <QDir>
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

}  // namespace ostrel::testing
