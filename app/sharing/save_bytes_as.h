#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/crypto/secure_bytes.h"
#include "platform/api/file_picker.h"

class QWidget;

namespace ostrel {

// Asks where to save (the save dialog, proposing `suggestedName`) and writes
// the bytes there on a worker, atomically and readable by the user only. The
// saved path; none when the user cancelled, or after the error toast "Could
// not save the file".
QCoro::Task<std::optional<QString>> saveBytesAs(QWidget* context, SecureBytes bytes, QString title,
                                                QString suggestedName, QStringList nameFilters);

// The same with a copy of the file at `source`, read on the worker.
QCoro::Task<std::optional<QString>> copyFileAs(QWidget* context, QString source, QString title, QString suggestedName,
                                               QStringList nameFilters);

// The file dialog's answer, awaited; none when cancelled or empty.
QCoro::Task<std::optional<QString>> pickFilePath(QWidget* context, platform::FilePickerRequest request);

}  // namespace ostrel
