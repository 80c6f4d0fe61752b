#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPoint>
#include <QString>
#include <QVariant>
#include <optional>

class QAction;
class QWidget;

namespace ostrel {

// The danger colour of destructive menu entries, pane rows and their icons.
inline constexpr QRgb kOverflowMenuDangerColor = 0xFFAE1313;
// The property that marks an entry as destructive (drawn in the danger colour).
inline constexpr char kDestructiveEntryProperty[] = "ostrelDestructive";

// Pops a menu of the overflow look up with its panel's corner at the
// pointer and waits until it closes: the chosen entry's value, or none when
// it was dismissed. The menu (named `objectName`) takes the entries.
QCoro::Task<std::optional<QVariant>> popUpOverflowMenu(QWidget* context, const QPoint& globalPos,
                                                       QList<QAction*> entries, const QString& objectName);

// Where a menu's action runs: the main screen while it exists, else the row
// that opened the menu; none when neither is shown any more.
QWidget* overflowActionContext(QWidget* rowContext);

}  // namespace ostrel
