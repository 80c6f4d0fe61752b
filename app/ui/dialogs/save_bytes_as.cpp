/*
 * Asks the user where to save, then writes a copy there, taken either from bytes in memory or from
 * another file. saveBytesAs and copyFileAs only describe the source in a WriteCopy; saveAs awaits
 * the picker, fills in the target path and runs the job on a worker. The caller gets the path once
 * the write is done, and none after a cancel or a reported failure.
 */
#include "app/ui/dialogs/save_bytes_as.h"

#include <QPointer>
#include <memory>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/worker_task.h"
#include "core/log.h"
#include "core/utils/files.h"

namespace ostrel {

namespace {

// Writes the given bytes, or those of `source` (wiped again after the write).
struct WriteCopy {
  std::filesystem::path path;
  // Null selects source instead. Sharing the pointer lets the job be copied without duplicating
  // the bytes.
  std::shared_ptr<const SecureBytes> bytes;
  std::filesystem::path source;
  void operator()() const {
    if (bytes) {
      utils::writeFile(path, bytes->view());
      return;
    }
    Bytes read = utils::readFile(source);
    const SecureBytes copy(read);
    // Wiped before the write, so a write that throws cannot skip it.
    secureWipe(read.data(), read.size());
    utils::writeFile(path, copy.view());
  }
};

QCoro::Task<std::optional<QString>> saveAs(QWidget* context, WriteCopy job, QString title, QString suggestedName,
                                           QStringList nameFilters) {
  // The widget may be destroyed during either wait below, so it is tested again after each.
  QPointer<QWidget> guard = context;
  platform::FilePickerRequest request;
  request.kind = platform::FilePickerRequest::Kind::saveFile;
  request.title = title;
  request.suggestedName = suggestedName;
  request.nameFilters = nameFilters;
  const std::optional<QString> path = co_await pickFilePath(context, request);
  if (!path || !guard) co_return std::nullopt;
  job.path = path->toStdString();
  try {
    co_await runOnWorker(std::move(job));
  } catch (const Error& error) {
    log::warn("share", std::string("saving a copy failed: ") + error.what());
    // The failure is logged in any case, but shown only if the widget still exists. Exceptions
    // other than Error pass on to the caller.
    if (guard) showErrorSnackBar(guard.data(), appTextsOrEnglish(guard.data()).shareCouldNotSaveFile());
    co_return std::nullopt;
  }
  co_return path;
}

}  // namespace

QCoro::Task<std::optional<QString>> pickFilePath(QWidget* context, platform::FilePickerRequest request) {
  PendingResult picked;
  // Turns the picker's callback into something to await: the callback completes its copy of
  // picked, and the coroutine resumes with that result.
  AppServices::of(context).filePicker().pick(context, request, [picked](std::optional<QString> path) mutable {
    picked.complete(path ? std::optional<QVariant>(*path) : std::nullopt);
  });
  std::optional<QString> path = resultAs<QString>(co_await picked);
  // An empty path counts as a cancel, so callers need to test only for none.
  if (path && path->isEmpty()) path.reset();
  co_return path;
}

QCoro::Task<std::optional<QString>> saveBytesAs(QWidget* context, SecureBytes bytes, QString title,
                                                QString suggestedName, QStringList nameFilters) {
  return saveAs(context, WriteCopy{{}, std::make_shared<const SecureBytes>(std::move(bytes)), {}}, title, suggestedName,
                nameFilters);
}

QCoro::Task<std::optional<QString>> copyFileAs(QWidget* context, QString source, QString title, QString suggestedName,
                                               QStringList nameFilters) {
  return saveAs(context, WriteCopy{{}, nullptr, source.toStdString()}, title, suggestedName, nameFilters);
}

}  // namespace ostrel
