#pragma once

#include <QAction>
#include <QColor>
#include <QImage>
#include <QMenu>
#include <utility>

namespace ostrel::testing {

// How many pixels of an entry's label (right of its icon) are in the danger
// red, and how many in a dark ink.
inline std::pair<int, int> redAndDarkLabelPixels(QMenu* menu, QAction* entry) {
  const QImage shot = menu->grab().toImage();
  const qreal dpr = shot.devicePixelRatio();
  const QRect row = menu->actionGeometry(entry);
  int red = 0, dark = 0;
  for (int y = row.top(); y <= row.bottom(); ++y) {
    for (int x = row.left() + 40; x < row.right() - 8; ++x) {
      const QColor c = shot.pixelColor(QPoint(x, y) * dpr);
      if (c.red() > 120 && c.green() < 100 && c.blue() < 100) ++red;
      if (c.red() < 90 && c.green() < 90 && c.blue() < 120 && c.alpha() > 200) ++dark;
    }
  }
  return {red, dark};
}

}  // namespace ostrel::testing
