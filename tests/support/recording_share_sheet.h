#pragma once

#include <QFile>
#include <functional>
#include <vector>

#include "app/sharing/share_sheet.h"
#include "core/errors.h"

namespace ostrel::testing {

// Records each share with the bytes of its file as they were while the sheet
// was open; `failWith` makes the sheet fail.
class RecordingShareSheet : public ShareSheet {
 public:
  struct Shared {
    ShareSheetRequest request;
    QByteArray fileBytes;
    bool fileExisted = false;
  };

  QCoro::Task<> share(QWidget*, ShareSheetRequest request) override {
    Shared shared{request, {}, false};
    if (!request.filePath.isEmpty()) {
      QFile file(request.filePath);
      shared.fileExisted = file.open(QIODevice::ReadOnly);
      if (shared.fileExisted) shared.fileBytes = file.readAll();
    }
    shares.push_back(shared);
    if (!failWith.empty()) throw Error(failWith);
    co_return;
  }

  std::vector<Shared> shares;
  std::string failWith;
};

}  // namespace ostrel::testing
