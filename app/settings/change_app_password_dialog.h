#pragma once

#include <QCoro/QCoroTask>

class QWidget;

namespace ostrel {

// Asks for the current application password, a new one and its
// confirmation, and stores the new one through the app lock. True once it is
// stored; false when cancelled or dismissed. Every field is wiped when the
// dialog closes.
QCoro::Task<bool> showChangeAppPasswordDialog(QWidget* context);

}  // namespace ostrel
