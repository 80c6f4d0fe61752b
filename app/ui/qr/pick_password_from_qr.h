#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace ostrel {

// Asks for the text of a QR code, for a password field: the text, or none
// when the user closes the dialog or no dialog can be shown. The code's text
// is pasted (reading codes from a camera comes with the scan screen).
QCoro::Task<std::optional<QString>> pickPasswordFromQr(QWidget* context);

}  // namespace ostrel
