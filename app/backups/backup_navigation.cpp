/*
 * Opens the location list on the navigator found from the calling widget and waits for it to
 * close. For a backup, the returned pick goes on to the backup service and the outcome is shown as
 * a snack bar; for a restore, the list's result is not read. Without a navigator neither function
 * does anything.
 */
#include "app/backups/backup_navigation.h"

#include <QPointer>

#include "app/backups/backup_location_list_screen.h"
#include "app/backups/backup_service.h"
#include "app/backups/backup_widgets.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/vault/vault.h"

namespace ostrel {

QCoro::Task<> openBackupVault(QWidget* context, Vault* vault) {
  // The widget may be gone after either wait, so this guard is tested again before each later use.
  QPointer<QWidget> caller = context;
  Navigator* navigator = context ? Navigator::of(context) : nullptr;
  if (navigator == nullptr || vault == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  // The vault may close while the list is shown: only its id is kept.
  const std::string vaultId = vault->id();
  BackupLocationListParams params;
  params.mode = BackupLocationListMode::backup;
  params.vaultId = vaultId;
  params.vaultName = QString::fromStdString(vault->name());
  const std::optional<QVariant> picked = co_await navigator->push(new BackupLocationListScreen(params, context));
  const std::optional<BackupLocationPickResult> choice = resultAs<BackupLocationPickResult>(picked);
  if (!caller || !choice) co_return;
  showInfoSnackBar(caller, texts.backupStarted());
  try {
    co_await BackupService::of(caller).backupVault(choice->location, vaultId, choice->comment);
    if (caller) showSuccessSnackBar(caller, texts.backupCompleted());
  } catch (const std::exception& e) {
    // The failure ends here instead of leaving the coroutine. If the caller is gone, it goes
    // unreported.
    if (caller) showBackupFailure(caller, e);
  }
}

// Unlike a backup, a restore accepts a null `vault`: the id alone selects the backups and the name
// stays empty.
QCoro::Task<> openRestoreFromBackup(QWidget* context, std::string vaultId, Vault* vault) {
  Navigator* navigator = context ? Navigator::of(context) : nullptr;
  if (navigator == nullptr) co_return;
  BackupLocationListParams params;
  params.mode = BackupLocationListMode::restore;
  params.vaultId = std::move(vaultId);
  if (vault) params.vaultName = QString::fromStdString(vault->name());
  co_await navigator->push(new BackupLocationListScreen(params, context));
}

}  // namespace ostrel
