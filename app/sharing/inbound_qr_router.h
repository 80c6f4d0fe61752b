#pragma once

// What the program does with a scanned or pasted QR text that nobody asked
// for as such: a sync join code opens its sync screen, anything else is
// shown in a preview from which it can be copied. Nothing is stored.

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace ostrel {

// Completes when the preview or the opened sync screen has closed, or after
// a toast; never throws. A join code that does not parse gets its
// invalid-code toast.
QCoro::Task<> handleInboundQrPayload(QWidget* context, QString text);

}  // namespace ostrel
