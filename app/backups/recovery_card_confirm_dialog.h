#pragma once

#include <QCoro/QCoroTask>

class QWidget;

namespace ostrel {

// Before a card is printed for a password that already exists: the user
// confirms with device-owner authentication (when the app lock offers it) or
// with the application password. True only when confirmed; without an
// application password nothing can be confirmed.
QCoro::Task<bool> confirmExistingRecoveryCardPrint(QWidget* context);

}  // namespace ostrel
