#pragma once

#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QMap>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel::testing {

// Whether `after` is no brighter than the scrim lets `before` through: each
// channel at most (255 - alpha) / 255 of what it was, give or take rounding.
inline bool dimmedByScrim(QRgb before, QRgb after) {
  const int keep = 255 - qAlpha(style::kScrim);
  const auto dimmed = [keep](int was, int is) { return is <= (was * keep + 254) / 255 + 1; };
  return dimmed(qRed(before), qRed(after)) && dimmed(qGreen(before), qGreen(after)) &&
         dimmed(qBlue(before), qBlue(after));
}

// The places of `window` outside the panel of `layer` that its scrim leaves
// brighter than it lets through: whatever paints above the scrim (a bar raised
// over it, a widget in a native window of its own, which the desktop draws
// above the scrim whatever the stacking). Each as "name: n px in x,y w×h",
// named by the nearest named widget there. The window is grabbed twice, with
// the scrim and with the dialog's layer made see-through, so what lies under
// it is the same page in both. What stands above the dialogs by design (the
// on-screen keyboard, the lock screen, toasts, a dialog over this one) is left
// out.
inline QStringList placesLeftBrightByScrim(QWidget* window, ModalLayer* layer) {
  QStringList found;
  if (window == nullptr || layer == nullptr || layer->panel() == nullptr) return {QStringLiteral("no dialog")};
  QRegion excluded(QRect(layer->panel()->mapTo(window, QPoint(0, 0)), layer->panel()->size()));
  if (OverlayHost* host = OverlayHost::of(layer)) {
    bool aboveLayer = false;
    for (const OverlayLayer above :
         {OverlayLayer::Dialogs, OverlayLayer::Keyboard, OverlayLayer::LockScreen, OverlayLayer::Toasts}) {
      for (QWidget* entry : host->entries(above)) {
        if (entry == layer) {
          aboveLayer = true;
          continue;
        }
        if ((above != OverlayLayer::Dialogs || aboveLayer) && entry->isVisible())
          excluded += QRect(entry->mapTo(window, QPoint(0, 0)), entry->size());
      }
    }
  }
  const auto nameAt = [window](QWidget* at) {
    for (QWidget* up = at; up != nullptr && up != window; up = up->parentWidget())
      if (!up->objectName().isEmpty()) return up->objectName();
    return QStringLiteral("?");
  };

  const QImage after = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  auto* seeThrough = new QGraphicsOpacityEffect;
  seeThrough->setOpacity(0);
  layer->setGraphicsEffect(seeThrough);
  const QImage before = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  layer->setGraphicsEffect(nullptr);

  struct Place {
    int pixels = 0;
    QRect box;
  };
  QMap<QString, Place> places;
  const qreal ratio = after.devicePixelRatio();
  for (int y = 0; y < after.height(); ++y) {
    const auto* was = reinterpret_cast<const QRgb*>(before.constScanLine(y));
    const auto* is = reinterpret_cast<const QRgb*>(after.constScanLine(y));
    for (int x = 0; x < after.width(); ++x) {
      if (dimmedByScrim(was[x], is[x])) continue;
      const QPoint at(int(x / ratio), int(y / ratio));
      if (excluded.contains(at)) continue;
      Place& place = places[nameAt(window->childAt(at))];
      ++place.pixels;
      place.box |= QRect(at, QSize(1, 1));
    }
  }
  for (auto place = places.cbegin(); place != places.cend(); ++place)
    found << QStringLiteral("%1: %2 px in %3,%4 %5×%6")
                 .arg(place.key())
                 .arg(place->pixels)
                 .arg(place->box.x())
                 .arg(place->box.y())
                 .arg(place->box.width())
                 .arg(place->box.height());

  // A native child is composed by the desktop above the window's own
  // pixels, so the grab cannot show it: name it whatever it paints.
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (!child->isVisible() || !child->testAttribute(Qt::WA_NativeWindow) || layer->isAncestorOf(child)) continue;
    const QRect shown(child->mapTo(window, QPoint(0, 0)), child->size());
    if (excluded.intersected(shown) == QRegion(shown)) continue;
    found << QStringLiteral("%1: a native window of its own").arg(nameAt(child));
  }
  return found;
}

}  // namespace ostrel::testing
