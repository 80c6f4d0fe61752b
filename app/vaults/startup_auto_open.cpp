/*
 * Reopens the last session's vaults one after another in a single coroutine. A row of early checks
 * decides whether to run at all, then the stored ids are cut down to the vaults on disk and the
 * progress dialog goes up. Each vault tries a silent open, then the passwords typed so far, then a
 * prompt, and its outcome marks its row as opened or skipped. The window may vanish or Cancel be
 * pressed during a wait, so the guard is looked at again before the context is used.
 */
#include "app/vaults/startup_auto_open.h"

#include <QPointer>
#include <QWidget>
#include <set>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/vaults/startup_vault_open_progress_dlg.h"
#include "app/vaults/vault_unlock.h"

namespace ostrel {
namespace {

// The passwords typed successfully in this reopen; wiped when it ends.
struct TypedPasswords {
  std::vector<SecureBytes> list;
  bool contains(const SecureBytes& password) const { return containsSecret(list, password); }
  void clear() { list.clear(); }
};

// Clears the typed passwords and closes the progress dialog, however the reopen ends.
struct TypedPasswordsCleanup {
  // Both members are references, so this object must be declared after what they refer to: locals
  // are destroyed in reverse order.
  TypedPasswords& typed;
  StartupVaultOpenProgressController& progress;
  ~TypedPasswordsCleanup() {
    typed.clear();
    progress.dismiss();
  }
};

// Opens the vault with the passwords typed earlier in this reopen, without
// remembering them for it: opened, or the first outcome that ends its road.
QCoro::Task<UnlockOutcome> tryTypedPasswords(std::shared_ptr<VaultUnlockService> unlock, const TypedPasswords* typed) {
  UnlockOutcome outcome;
  for (const SecureBytes& password : typed->list) {
    // A clone is handed over because the entry in the list is needed again for the next vault.
    QCoro::Task<UnlockOutcome> trying = unlock->openWithPassword(password.clone(), false);
    outcome = co_await std::move(trying);
    // Only a wrong password moves on to the next entry; success or another failure ends the
    // search.
    if (outcome.status != UnlockStatus::wrongPassword) co_return outcome;
  }
  // Nothing typed yet, or nothing fitted: the caller reads this status as the sign to show the
  // prompt.
  outcome.status = UnlockStatus::needsPassword;
  co_return outcome;
}

}  // namespace

QCoro::Task<> runStartupAutoOpenVaults(QWidget* context, StartupReopenOptions options) {
  QPointer<QWidget> guard(context);
  AppServices& services = AppServices::of(context);
  if (services.startupReopenDone()) co_return;
  if (services.appLock().isLocked().value()) co_return;
  // Set after the lock check, so a call made while locked does not use up the run, but before the
  // checks below, so a call that stops at one of them does. Nothing is awaited between the test
  // and the mark, so two calls cannot both pass.
  services.markStartupReopenDone();
  if (!guard) co_return;
  OpenVaultList& open = services.controller().openVaultList();
  if (open.isNotEmpty()) co_return;
  if (options.shareFileReceived && options.shareFileReceived()) co_return;
  const std::shared_ptr<Settings> settings = services.settings().settings();
  if (settings && !settings->reopenLastSessionVaults) co_return;

  const VaultList& vaultList = services.controller().vaultList();
  const std::vector<std::string> onDisk = vaultList.ids();
  const std::vector<std::string> ids =
      services.startupPrefs().pruneLastSessionToExistingVaultIds(std::set<std::string>(onDisk.begin(), onDisk.end()));
  if (!guard || ids.empty()) co_return;
  std::vector<VaultDescription> vaults;
  QStringList names;
  // Both lists grow together, so index k means the same vault here, in the names and in the
  // dialog's rows, even when an id has no description.
  for (const std::string& id : ids) {
    if (auto description = vaultList.byId(id)) {
      names.push_back(QString::fromStdString(description->name()));
      vaults.push_back(std::move(*description));
    }
  }
  if (vaults.empty()) co_return;

  const std::shared_ptr<StartupVaultOpenProgressController> progress = showStartupVaultOpenProgressDlg(guard, names);
  if (!progress) co_return;

  TypedPasswords typed;
  // What went wrong beyond a wrong or missing password, told once the dialog is gone.
  QString notice;
  // Also on the way out through a failure: nothing typed outlives the reopen.
  TypedPasswordsCleanup cleanup{typed, *progress};

  co_await progress->yieldToUi(options.dwell);
  if (!guard || progress->isCancelled()) co_return;

  for (int k = 0; k < static_cast<int>(vaults.size()); ++k) {
    const VaultDescription& vault = vaults[static_cast<std::size_t>(k)];
    if (!guard) co_return;
    if (progress->isCancelled()) break;
    progress->markOpening(k);
    co_await progress->yieldToUi(options.dwell);
    if (!guard || progress->isCancelled()) {
      progress->markSkipped(k);
      break;
    }
    // The vault may have been opened during the waits above; it then counts as opened without
    // another unlock.
    if (open.byId(vault.vaultId) != nullptr) {
      progress->markOpened(k);
      co_await progress->yieldToUi();
      continue;
    }

    std::shared_ptr<VaultUnlockService> unlock = vaultUnlockServiceFor(guard, vault);
    QCoro::Task<UnlockOutcome> silent = unlock->openSilently(ownerCheckFor(guard, names[k]));
    UnlockOutcome outcome = co_await std::move(silent);
    if (!guard) co_return;
    // If vaults A and B share a password and neither opens silently, A is prompted for, its
    // password joins the list, and B opens here without a prompt.
    if (outcome.status == UnlockStatus::needsPassword) {
      QCoro::Task<UnlockOutcome> reusing = tryTypedPasswords(unlock, &typed);
      outcome = co_await std::move(reusing);
      if (!guard) co_return;
    }
    if (outcome.status == UnlockStatus::needsPassword) {
      QCoro::Task<std::optional<std::string>> reading = unlock->passwordTip();
      const std::optional<std::string> tip = co_await std::move(reading);
      if (!guard) co_return;
      std::optional<QString> hint;
      if (tip) hint = QString::fromStdString(*tip);
      QCoro::Task<UnlockOutcome> prompt = promptForVaultPassword(guard, unlock, hint);
      outcome = co_await std::move(prompt);
      if (!guard) co_return;
      // A password already in the list is not added again, or later vaults would try it twice.
      if (std::optional<SecureBytes> password = unlock->takePasswordThatOpened();
          password && !typed.contains(*password))
        typed.list.push_back(std::move(*password));
    }
    const QString told = unlockNoticeText(appTextsOrEnglish(guard), outcome);
    if (notice.isEmpty()) notice = told;
    if (outcome.isOpened()) {
      open.openVault(std::move(outcome.vault));
      progress->markOpened(k);
      co_await progress->yieldToUi(options.dwell);
    } else {
      progress->markSkipped(k);
      co_await progress->yieldToUi();
    }
  }

  if (progress->isCancelled()) {
    progress->markRemainingSkipped();
  } else if (guard) {
    co_await progress->yieldToUi(options.dwell);
  }
  // The dialog closes before the toast appears. The cleanup object repeats both calls on return,
  // which does no harm: the list is already empty and the layer pointer already null.
  typed.clear();
  progress->dismiss();
  if (guard && !notice.isEmpty()) showErrorSnackBar(guard, notice);
  if (guard && open.isNotEmpty()) services.appLock().resetLastActivity();
}

}  // namespace ostrel
