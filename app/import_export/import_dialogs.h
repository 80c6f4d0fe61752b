#pragma once

// The dialogs of the import flows: the progress dialog that cannot be
// dismissed, the unknown-format dialog and the import report.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "core/import_export/import_detect.h"

class QWidget;

namespace ostrel {

class ModalLayer;

struct ImportReport {
  ImportSource source = ImportSource::unknown;
  int scanned = 0;
  int imported = 0;
  int duplicates = 0;
  int failed = 0;
  QStringList errors;
  // One-time-password values kept as hidden fields because they make no code.
  int unusableTotp = 0;
  // Rows of the file that could not be read; the rest was imported.
  int leftOutRows = 0;
};

// A spinner and "Loading..."; closed by the flow that opened it.
class ImportProgress {
 public:
  // Shows the dialog and lets it draw once before the work starts.
  static QCoro::Task<ImportProgress> show(QWidget* context);
  void close();

 private:
  QPointer<ModalLayer> layer_;
};

QCoro::Task<> showImportUnknownDialog(QWidget* context, std::uint64_t fileSize, QString preview);
QCoro::Task<> showImportReportDialog(QWidget* context, ImportReport report);

// "1 item" / "<n> items" in the context's language.
QString importItemCountText(const QWidget* context, int count);

}  // namespace ostrel
