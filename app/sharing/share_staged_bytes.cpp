#include "app/sharing/share_staged_bytes.h"

#include <exception>
#include <filesystem>
#include <memory>

#include <QPointer>

#include "app/app/app_services.h"
#include "app/sharing/share_sheet.h"
#include "app/utils/worker_task.h"
#include "core/crypto/encryption.h"
#include "core/sharing/share_file_names.h"
#include "core/sharing/share_staging.h"

namespace ostrel {

namespace {

struct StageFile {
  std::string name;
  std::shared_ptr<const SecureBytes> bytes;
  std::filesystem::path operator()() const {
    const std::filesystem::path folder = createHandOffFolder(privateStagingDirectory());
    try {
      writeStagedFile(folder, name, bytes->view());
    } catch (...) {
      secureDeleteDirectory(folder);
      throw;
    }
    return folder;
  }
};

struct DeleteFolder {
  std::filesystem::path folder;
  void operator()() const { secureDeleteDirectory(folder); }
};

}  // namespace

QCoro::Task<> shareStagedBytes(QWidget* context, SecureBytes bytes, QString fileName, QString subject,
                               StagedShareOptions options) {
  const std::shared_ptr<ShareSheet> sheet = AppServices::of(context).shareSheetHandle();
  const std::string name = securedShareSafeOriginalFileName(fileName.toStdString());
  // Writing (up to the size cap) and deleting run on a worker; the sheet that
  // shows the file needs no copy in between, so nothing else is left behind.
  StageFile stage{name, std::make_shared<const SecureBytes>(std::move(bytes))};
  QPointer<QWidget> caller(context);
  const std::filesystem::path folder = co_await runOnWorker(std::move(stage));
  std::exception_ptr failure;
  // The page that shares may have closed while the file was written: no
  // sheet for it then, only the clean-up.
  if (caller) {
    try {
      ShareSheetRequest request;
      request.filePath = QString::fromStdString((folder / name).string());
      request.mimeType = options.mimeType;
      request.subject = subject;
      request.text = options.text;
      co_await sheet->share(caller.data(), std::move(request));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  DeleteFolder cleanUp{folder};
  co_await runOnWorker(std::move(cleanUp));
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> shareText(QWidget* context, QString text) {
  const std::shared_ptr<ShareSheet> sheet = AppServices::of(context).shareSheetHandle();
  ShareSheetRequest request;
  request.text = text;
  co_await sheet->share(context, std::move(request));
}

}  // namespace ostrel
