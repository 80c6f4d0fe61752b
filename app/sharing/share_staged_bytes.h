#pragma once

// Hands bytes that exist only in memory (a share file, a decrypted
// attachment) to the share sheet: they are written to a private folder of
// their own inside the staging folder for the time of the hand-off, and that
// folder is securely deleted afterwards, whether the share succeeded, was
// cancelled or failed.

#include <QCoro/QCoroTask>
#include <QString>

#include "core/crypto/secure_bytes.h"

class QWidget;

namespace ostrel {

struct StagedShareOptions {
  QString mimeType;  // announced for the file
  QString text;      // a message offered with the file
};

// The file is named by securedShareSafeOriginalFileName(fileName). A failure
// to create the folder reaches the caller before anything is written; a
// failure of the write or the sheet reaches it after the clean-up.
QCoro::Task<> shareStagedBytes(QWidget* context, SecureBytes bytes, QString fileName, QString subject,
                               StagedShareOptions options = {});

// Shares a text alone (no file, no subject).
QCoro::Task<> shareText(QWidget* context, QString text);

}  // namespace ostrel
