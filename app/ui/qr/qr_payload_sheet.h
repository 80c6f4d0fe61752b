#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace ostrel {

struct QrPayloadSheetOptions {
  QString subtitle;
  // Warns that whoever scans the code gets the secret.
  bool treatAsSensitive = false;
};

// Shows `text` as a QR code with its title, optional subtitle and a button
// that copies the text. A blank text shows nothing; a text too long for one
// code shows the error toast instead. Completes when the sheet closes.
QCoro::Task<> showQrPayloadSheet(QWidget* context, QString text, QString title, QrPayloadSheetOptions options = {});

}  // namespace ostrel
