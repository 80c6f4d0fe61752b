#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPoint>
#include <QString>
#include <QVariant>
#include <optional>

#include "app/ui/widgets/ostrel_overflow_menu.h"

class QAction;
class QWidget;

namespace ostrel {

// Pops a menu of the overflow look up with its panel's corner at the
// pointer and waits until it closes: the chosen entry's value, or none when
// it was dismissed. The menu (named `objectName`) takes the entries.
QCoro::Task<std::optional<QVariant>> popUpOverflowMenu(QWidget* context, QPoint globalPos, QList<QAction*> entries,
                                                       QString objectName);

// A row menu's chosen entry and the widget its action runs on.
struct RowMenuChoice {
  int action = 0;
  QWidget* context = nullptr;
};

// Pops a row's menu up and waits: the chosen entry with where its action
// runs, none when dismissed. The action runs on the main screen while it
// exists, else on the row; none when neither is shown any more. The context
// is good until the caller's next suspension.
QCoro::Task<std::optional<RowMenuChoice>> chooseFromRowMenu(QWidget* row, QPoint globalPos, QList<QAction*> entries,
                                                            QString objectName);

}  // namespace ostrel
