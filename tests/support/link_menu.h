#pragma once

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPoint>
#include <QString>

#include "tests/support/qt_wait.h"

namespace ostrel::testing {

// What a rich label's own context menu copies with "Copy Link Location" for
// the link at `at` (label coordinates): the menu is opened as a right click
// does and the entry chosen. Empty when the menu has no such entry.
inline QString copiedLinkLocation(QLabel* label, QPoint at) {
  QGuiApplication::clipboard()->clear();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, label->mapToGlobal(at));
  QApplication::sendEvent(label, &event);
  QMenu* menu = nullptr;
  if (!waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }))
    return {};
  bool copied = false;
  for (QAction* action : menu->actions())
    if (!copied && action->text().remove(QLatin1Char('&')).contains(QLatin1String("Link Location"))) {
      action->trigger();
      copied = true;
    }
  menu->close();
  processPendingEvents();
  return copied ? QGuiApplication::clipboard()->text() : QString();
}

}  // namespace ostrel::testing
