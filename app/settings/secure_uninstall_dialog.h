#pragma once

#include <QCoro/QCoroTask>

#include "app/settings/secure_uninstall.h"

class QWidget;

namespace ostrel {

// "Erase all data?": true only for "Erase and uninstall"; "No", a click
// outside and Esc give false.
QCoro::Task<bool> showSecureUninstallDialog(QWidget* context);

// The Security tab's button: the confirmation, then the erase; what could not
// be removed is listed before the program ends (with a non-zero exit code).
QCoro::Task<> confirmAndEraseAllData(QWidget* context, SecureUninstall::Options options = {});

}  // namespace ostrel
