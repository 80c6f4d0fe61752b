#include "app/vaults/startup_auto_open.h"

#include <QPointer>
#include <QWidget>
#include <set>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"
#include "app/vaults/startup_vault_open_progress_dlg.h"
#include "app/vaults/vault_unlock.h"
#include "core/log.h"

namespace ostrel {
namespace {

// The passwords typed successfully in this reopen; wiped when it ends.
struct TypedPasswords {
  std::vector<SecureBytes> list;
  bool contains(const SecureBytes& password) const {
    for (const SecureBytes& known : list)
      if (known.size() == password.size() && constantTimeEquals(known.view(), password.view())) return true;
    return false;
  }
  void clear() { list.clear(); }
};

QCoro::Task<std::unique_ptr<Vault>> tryPassword(std::filesystem::path folder, SecureBytes password) {
  try {
    QCoro::Task<std::unique_ptr<Vault>> open = openVaultOnWorker(folder, std::nullopt, std::move(password));
    co_return co_await std::move(open);
  } catch (const std::exception&) {
    co_return std::unique_ptr<Vault>();
  }
}

// The password prompt: the opened vault and the password that opened it, or
// nothing when cancelled.
struct PromptResult {
  std::unique_ptr<Vault> vault;
  std::optional<SecureBytes> password;
};

// One OK of the prompt: true, keeping the vault and the password, when it opens.
QCoro::Task<bool> tryTyped(std::shared_ptr<PromptResult> result, std::filesystem::path folder, QString typed) {
  SecureBytes password = utf8Secret(typed);
  typed.fill(QChar(0));
  SecureBytes kept = password.clone();
  QCoro::Task<std::unique_ptr<Vault>> attempt = tryPassword(folder, std::move(password));
  std::unique_ptr<Vault> opened = co_await std::move(attempt);
  if (!opened) co_return false;
  result->vault = std::move(opened);
  result->password = std::move(kept);
  co_return true;
}

QCoro::Task<PromptResult> promptForPassword(QWidget* context, VaultDescription vault, std::optional<QString> hint) {
  auto result = std::make_shared<PromptResult>();
  const std::filesystem::path folder = vault.path;
  PasswordInputOptions options;
  options.hintText = hint.value_or(QString());
  options.confirmPassword = [result, folder](QString typed) { return tryTyped(result, folder, std::move(typed)); };
  const QString title = appTextsOrEnglish(context).unlockVaultTitle(QString::fromStdString(vault.name()));
  QCoro::Task<std::optional<QString>> dialog = showPasswordInputDlg(context, title, std::move(options));
  std::optional<QString> typed = co_await std::move(dialog);
  if (typed) typed->fill(QChar(0));
  if (!typed) co_return PromptResult{};
  co_return std::move(*result);
}

}  // namespace

QCoro::Task<> runStartupAutoOpenVaults(QWidget* context, StartupReopenOptions options) {
  QPointer<QWidget> guard(context);
  AppServices& services = AppServices::of(context);
  if (services.startupReopenDone()) co_return;
  if (services.appLock().isLocked().value()) co_return;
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
  const SecureKeyStore store = services.keyStore();
  const Preferences preferences = services.preferences();
  // Also on the way out through a failure: nothing typed outlives the reopen.
  struct Cleanup {
    TypedPasswords& typed;
    StartupVaultOpenProgressController& progress;
    ~Cleanup() {
      typed.clear();
      progress.dismiss();
    }
  } cleanup{typed, *progress};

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
    if (open.byId(vault.vaultId) != nullptr) {
      progress->markOpened(k);
      co_await progress->yieldToUi();
      continue;
    }

    QCoro::Task<std::unique_ptr<Vault>> silent = tryOpenLockedVaultSilently(vault, guard);
    std::unique_ptr<Vault> opened = co_await std::move(silent);
    if (!guard) co_return;
    if (opened) {
      open.openVault(std::move(opened));
      progress->markOpened(k);
      co_await progress->yieldToUi(options.dwell);
      continue;
    }

    for (const SecureBytes& password : typed.list) {
      QCoro::Task<std::unique_ptr<Vault>> attempt = tryPassword(vault.path, password.clone());
      opened = co_await std::move(attempt);
      if (opened) break;
    }
    if (!guard) co_return;
    if (opened) {
      open.openVault(std::move(opened));
      progress->markOpened(k);
      co_await progress->yieldToUi(options.dwell);
      continue;
    }

    const std::string id = vault.vaultId;
    auto readTip = [id, store] { return VaultPasswordTipStore(store).readTip(id); };
    std::optional<std::string> tip;
    try {
      QCoro::Task<std::optional<std::string>> tipTask = runOnWorker(std::move(readTip));
      tip = co_await std::move(tipTask);
    } catch (const std::exception& e) {
      log::warn("vault", std::string("password tip unreadable: ") + e.what());
    }
    if (!guard) co_return;
    std::optional<QString> hint;
    if (tip && !QString::fromStdString(*tip).trimmed().isEmpty()) hint = QString::fromStdString(*tip);
    QCoro::Task<PromptResult> prompt = promptForPassword(guard, vault, hint);
    PromptResult answer = co_await std::move(prompt);
    if (!guard) co_return;
    if (answer.vault && answer.password && !answer.password->empty()) {
      open.openVault(std::move(answer.vault));
      if (!typed.contains(*answer.password)) typed.list.push_back(answer.password->clone());
      auto persist = [id, store, preferences, secret = std::make_shared<SecureBytes>(std::move(*answer.password))] {
        VaultPasswordStore(store, preferences).persistAfterSuccessfulUnlock(id, secretText(*secret));
      };
      try {
        QCoro::Task<> persisting = runOnWorker(std::move(persist));
        co_await std::move(persisting);
      } catch (const std::exception& e) {
        log::warn("vault", std::string("remembering the typed password failed: ") + e.what());
      }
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
  typed.clear();
  progress->dismiss();
  if (guard && open.isNotEmpty()) services.appLock().resetLastActivity();
}

}  // namespace ostrel
