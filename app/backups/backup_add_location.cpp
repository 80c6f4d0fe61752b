/*
 * Takes the user from choosing a kind of backup place to a location registered with the backup
 * service. The chooser dialog just reports the kind, and the local and S3 flows are separate
 * coroutines that the caller starts itself. Both flows first settle the place, then find out
 * whether a backup root already exists there, since that decides which password dialog follows.
 * They then hand the service's registration task to one shared ending. The calling widget can
 * disappear during a wait, so the flows hold it in a QPointer and test it again after resuming.
 */
#include "app/backups/backup_add_location.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/backups/backup_location_created_dialog.h"
#include "app/backups/backup_location_password_dialog.h"
#include "app/backups/backup_service.h"
#include "app/backups/backup_widgets.h"
#include "app/backups/s3_location_setup_dialog.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/utils/worker_task.h"
#include "core/backups/backup_layout.h"

namespace ostrel {
namespace {

// Turns the callback-style file picker into something a coroutine can await. The callback holds a
// copy of the PendingResult and completes it, while the coroutine waits on its own copy, so this
// relies on both copies standing for the same result.
QCoro::Task<std::optional<QString>> pickFolder(QWidget* context) {
  PendingResult picked;
  platform::FilePickerRequest request;
  request.kind = platform::FilePickerRequest::Kind::directory;
  request.title = appTextsOrEnglish(context).backupLocalFolder();
  AppServices::of(context).filePicker().pick(context, request, [picked](std::optional<QString> path) mutable {
    // A picker that gives no path still has to complete the result, or the waiting coroutine would
    // not resume.
    picked.complete(path ? std::optional<QVariant>(*path) : std::nullopt);
  });
  co_return resultAs<QString>(co_await picked);
}

// The password of the place: the existing root's, asked plainly, or a new one.
QCoro::Task<std::optional<QString>> askLocationPassword(QWidget* context, bool existing) {
  std::optional<QString> password;
  // Named tasks, no temporaries beside the await (g++ 12 destroys those twice).
  if (existing) {
    QCoro::Task<std::optional<QString>> asking =
        showPasswordInputDlg(context, appTextsOrEnglish(context).backupLocationPassword());
    password = co_await std::move(asking);
  } else {
    QCoro::Task<std::optional<QString>> choosing = showBackupLocationCreatePasswordDialog(context);
    password = co_await std::move(choosing);
  }
  // An empty password counts as a cancelled question, so the flows need one test for none and do
  // not pass an empty password on to the service.
  if (!password || password->isEmpty()) co_return std::nullopt;
  co_return password;
}

}  // namespace

QCoro::Task<std::optional<BackupAddKind>> showAddBackupLocationDialog(QWidget* context) {
  // Tested before a widget is created: the content below starts without a parent, and with no
  // overlay to show it nothing would take ownership of it.
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* content = new QWidget();
  content->setMinimumWidth(420);
  QVBoxLayout* column = backupColumn(content, 12);
  QLabel* intro = OstrelDialogStyle::bodyLabel(texts.backupAddChooserText(), context);
  intro->setWordWrap(true);
  column->addWidget(intro);
  // The option cards are built before the dialog that contains them, so their callbacks cannot
  // capture it directly. They share this heap-held pointer instead, which is filled in once the
  // dialog exists and freed when the dialog is destroyed.
  auto* dialogHolder = new QPointer<QWidget>();
  const auto answer = [dialogHolder](BackupAddKind kind) {
    if (*dialogHolder)
      if (ModalLayer* layer = ModalLayer::of(*dialogHolder)) layer->close(static_cast<int>(kind));
  };
  auto* local = new OstrelOptionCard({"folder", texts.backupLocalFolder(), texts.backupLocalFolderDescription(),
                                      [answer] { answer(BackupAddKind::local); }});
  local->setObjectName("backup-add-local");
  auto* s3 = new OstrelOptionCard(
      {"cloud", texts.backupS3Bucket(), texts.backupS3Description(), [answer] { answer(BackupAddKind::s3); }});
  s3->setObjectName("backup-add-s3");
  column->addWidget(local);
  column->addWidget(s3);

  auto* titleRow = new QWidget();
  auto* titleLayout = new QHBoxLayout(titleRow);
  titleLayout->setContentsMargins(0, 0, 0, 0);
  titleLayout->addWidget(OstrelDialogStyle::titleLabel(texts.backupAddLocation(), context), 1);
  auto* close = new QToolButton();
  close->setObjectName("backupAddClose");
  close->setToolTip(texts.close());
  close->setAutoRaise(true);
  close->setCursor(Qt::PointingHandCursor);
  // The ink of the page under the dialog: the light body ink vanishes on a dark one.
  close->setIcon(materialGlyphIcon("close", style::themedInk(context, QColor::fromRgba(style::kBodyInk)), 20));
  titleLayout->addWidget(close);

  OstrelAlertDialog::Params params;
  params.title = titleRow;
  params.content = content;
  auto* dialog = new OstrelAlertDialog(std::move(params));
  dialog->setObjectName("backupAddLocationDialog");
  *dialogHolder = dialog;
  QObject::connect(dialog, &QObject::destroyed, [dialogHolder] { delete dialogHolder; });
  QObject::connect(close, &QToolButton::clicked, dialog, [dialog] {
    if (ModalLayer* layer = ModalLayer::of(dialog)) layer->close(std::nullopt);
  });
  const std::optional<QVariant> result = co_await ModalLayer::show(context, dialog, dialog->modalOptions(true));
  const std::optional<int> kind = resultAs<int>(result);
  // The kind travels through the modal result as an int. Choosing the folder closes the layer with
  // 0 and the bucket with 1, while the close button gives no value. The test is for presence, so
  // the 0 of a local folder is not mistaken for a dismissal.
  if (!kind) co_return std::nullopt;
  co_return static_cast<BackupAddKind>(*kind);
}

namespace {

// Awaits the registration of a location; a location made new shows its
// password once. The location, or none after the failure toast.
QCoro::Task<std::optional<BackupLocation>> finishAdding(QPointer<QWidget> caller,
                                                        QCoro::Task<BackupLocationAddResult> adding) {
  try {
    BackupLocationAddResult added = co_await std::move(adding);
    // Registration may outlast the calling widget. The password dialog is then skipped, but the
    // location was added and is still returned.
    if (caller && added.createdNew) {
      QString label = QString::fromStdString(added.location.displayLabel());
      QString password = QString::fromStdString(added.password);
      co_await showBackupLocationCreatedDialog(caller, std::move(label), std::move(password));
    }
    // Runs after the dialog has closed, because the QString shown there is made from this string.
    // The wipe covers the capacity, not just the size, so spare room in the buffer is cleared too.
    secureWipe(added.password.data(), added.password.capacity());
    co_return added.location;
  } catch (const std::exception& e) {
    if (caller) showBackupFailure(caller, e);
    co_return std::nullopt;
  }
}

}  // namespace

QCoro::Task<std::optional<BackupLocation>> addLocalBackupLocation(QWidget* context) {
  QPointer<QWidget> caller = context;
  std::optional<QString> picked;
  try {
    picked = co_await pickFolder(context);
  } catch (const std::exception& e) {
    if (caller) showBackupFailure(caller, e);
    co_return std::nullopt;
  }
  if (!caller || !picked || picked->isEmpty()) co_return std::nullopt;
  const std::filesystem::path path = picked->toStdString();
  // The disk is probed on a worker to keep the interface responsive. The lambda owns its copy of
  // the path and touches no widget.
  auto probe = [path] { return localPickedPathIsExistingBackupRoot(path); };
  const bool existing = co_await runOnWorker(std::move(probe));
  if (!caller) co_return std::nullopt;
  const std::optional<QString> password = co_await askLocationPassword(caller, existing);
  if (!caller || !password) co_return std::nullopt;
  BackupService& backups = BackupService::of(caller);
  QCoro::Task<BackupLocationAddResult> adding = backups.addLocalLocation(password->toStdString(), path);
  co_return co_await finishAdding(caller, std::move(adding));
}

QCoro::Task<std::optional<BackupLocation>> addS3BackupLocation(QWidget* context) {
  QPointer<QWidget> caller = context;
  std::optional<S3LocationSetup> setup = co_await showS3LocationSetupDialog(context);
  if (!caller || !setup) co_return std::nullopt;
  // Looked up while the caller is known to be alive. The reference is used again after later
  // waits, where the widget may no longer be there to find the service through.
  BackupService& backups = BackupService::of(caller);
  bool existing = false;
  try {
    // The check gets a clone of the credentials because the setup's own set is needed again for
    // the registration below.
    QCoro::Task<bool> checking = backups.checkS3Location(setup->location, setup->credentials.clone());
    existing = co_await std::move(checking);
  } catch (const std::exception& e) {
    if (caller) showBackupFailure(caller, e);
    co_return std::nullopt;
  }
  if (!caller) co_return std::nullopt;
  const std::optional<QString> password = co_await askLocationPassword(caller, existing);
  if (!caller || !password) {
    // The check above has already handed credentials to the service under this location's id.
    // Giving up at the password question means no location will use them, so the service is told
    // to drop them.
    backups.forgetS3Credentials(setup->location.id);
    co_return std::nullopt;
  }
  QCoro::Task<BackupLocationAddResult> adding =
      backups.addS3Location(setup->location, setup->credentials.clone(), password->toStdString());
  co_return co_await finishAdding(caller, std::move(adding));
}

}  // namespace ostrel
