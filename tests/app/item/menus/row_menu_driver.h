#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStringList>

#include "tests/support/qt_wait.h"

namespace ostrel::testing {

// The shown popup menu of that name, once it is up; none after the wait.
inline QMenu* openMenu(const QString& name) {
  QMenu* found = nullptr;
  waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->objectName() == name && menu->isVisible()) found = menu;
    }
    return found != nullptr;
  });
  return found;
}

inline QStringList labelsOf(const QMenu* menu) {
  QStringList labels;
  for (const QAction* action : menu->actions()) labels << action->text();
  return labels;
}

inline void choose(QMenu* menu, const QString& label) {
  for (QAction* action : menu->actions()) {
    if (action->text() == label) {
      // As a click does: the menu hides, then the entry fires.
      menu->hide();
      action->trigger();
      return;
    }
  }
  ADD_FAILURE() << "no entry " << label.toStdString();
}

}  // namespace ostrel::testing
