#pragma once

// The desktop's share sheet. Linux has no system share sheet, so sharing
// shows what is shared in a dialog and lets the user save a copy of the file
// where they choose (then show it in the file manager), or copy a text. The
// program reaches it through AppServices::shareSheet(); tests put their own.

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace ostrel {

struct ShareSheetRequest {
  QString filePath;  // empty: the text alone is shared
  QString mimeType;
  QString subject;
  QString text;  // a message offered with the file, or the text shared
};

class ShareSheet {
 public:
  virtual ~ShareSheet() = default;
  // Completes when the user is done (shared or not); throws ostrel::Error
  // when the sheet could not be shown or the file could not be read.
  virtual QCoro::Task<> share(QWidget* context, ShareSheetRequest request) = 0;
};

// The dialog: the file's name or the text, the accompanying message, and
// "Save a copy…" (then "Show in file manager") or "Copy".
class SaveCopyShareSheet : public ShareSheet {
 public:
  QCoro::Task<> share(QWidget* context, ShareSheetRequest request) override;
};

// What a host without a share-sheet plug-in gets: every share fails.
class UnavailableShareSheet : public ShareSheet {
 public:
  QCoro::Task<> share(QWidget* context, ShareSheetRequest request) override;
};

}  // namespace ostrel
