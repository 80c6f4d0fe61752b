#include "app/vaults/vault_unlock.h"

#include <QPointer>
#include <QWidget>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/utils/device_owner_authentication.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"
#include "core/log.h"
#include "core/vault/vault_device_unlock.h"
#include "core/vault/vault_password_store.h"
#include "core/vault/vault_password_tip_store.h"

namespace ostrel {
namespace {

bool textMentionsCancel(const char* what) { return QString::fromUtf8(what).contains("cancel", Qt::CaseInsensitive); }

}  // namespace

QString deviceUnlockReason(const QWidget* context, const QString& vaultName) {
  if (context == nullptr) return QStringLiteral("Authenticate to unlock vault");
  return appTextsOrEnglish(context).authenticateToOpenVault(vaultName);
}

QCoro::Task<bool> authenticateToOpenVault(QWidget* context, QString reason) {
  try {
    QCoro::Task<bool> prompt = DeviceOwnerAuthentication::authenticate(context, reason);
    co_return co_await std::move(prompt);
  } catch (const std::exception& e) {
    if (textMentionsCancel(e.what())) co_return false;
    throw;
  }
}

QCoro::Task<std::unique_ptr<Vault>> openVaultOnWorker(std::filesystem::path folder,
                                                      std::optional<SecureBytes> masterKey,
                                                      std::optional<SecureBytes> password) {
  auto key = std::make_shared<std::optional<SecureBytes>>(std::move(masterKey));
  auto secret = std::make_shared<std::optional<SecureBytes>>(std::move(password));
  // Made here, on the UI thread; the worker only copies it into the vault.
  VaultContext context = AppServices::current().vaultContext();
  auto job = [key, secret, folder, context] {
    auto vault = std::make_unique<Vault>(context);
    std::optional<std::string_view> text;
    if (*secret) text = secretText(**secret);
    std::optional<ByteView> keyView;
    if (*key) keyView = (*key)->view();
    vault->open(folder, keyView, text);
    // Here, off the UI thread, so the first search is as quick as the next.
    vault->buildSearchIndex();
    return vault;
  };
  QCoro::Task<std::unique_ptr<Vault>> task = runOnWorker(std::move(job));
  co_return co_await std::move(task);
}

namespace {

QCoro::Task<bool> enrollVaultDeviceAuthKeyCopy(QWidget* context, QString reason, std::shared_ptr<SecureBytes> key,
                                               std::string vaultId, std::filesystem::path folder,
                                               bool confirmWithDeviceAuth) {
  const SecureKeyStore store = AppServices::of(context).keyStore();
  if (!DeviceOwnerAuthentication::isDeviceSupported()) co_return false;
  if (confirmWithDeviceAuth && !co_await authenticateToOpenVault(context, reason)) co_return false;
  auto job = [key, vaultId, folder, store] {
    enrollVaultDeviceAuthKey(vaultId, *key, folder, store);
    return true;
  };
  QCoro::Task<bool> task = runOnWorker(std::move(job));
  co_return co_await std::move(task);
}

// One attempt: opens, and when remembering is on stores the password that opened.
QCoro::Task<bool> attemptOpen(std::shared_ptr<std::unique_ptr<Vault>> opened, std::filesystem::path folder,
                              std::string id, bool remember, SecureKeyStore store, Preferences preferences,
                              SecureBytes password) {
  try {
    auto storeCopy = std::make_shared<SecureBytes>(password.clone());
    QCoro::Task<std::unique_ptr<Vault>> open = openVaultOnWorker(folder, std::nullopt, std::move(password));
    std::unique_ptr<Vault> v = co_await std::move(open);
    if (remember) {
      auto save = [id, storeCopy, store, preferences] {
        VaultPasswordStore(store, preferences).savePassword(id, secretText(*storeCopy));
        return true;
      };
      QCoro::Task<bool> saved = runOnWorker(std::move(save));
      co_await std::move(saved);
    }
    *opened = std::move(v);
    co_return true;
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace

QCoro::Task<bool> enrollVaultDeviceAuth(QWidget* context, QString reason, const SecureBytes& masterKey,
                                        std::string vaultId, std::filesystem::path folder, bool confirmWithDeviceAuth) {
  // The coroutine holds its own copy of the key: the caller's may go while it waits.
  return enrollVaultDeviceAuthKeyCopy(context, std::move(reason), std::make_shared<SecureBytes>(masterKey.clone()),
                                      std::move(vaultId), std::move(folder), confirmWithDeviceAuth);
}

QCoro::Task<std::unique_ptr<Vault>> tryOpenLockedVaultSilently(VaultDescription vault, QWidget* context) {
  if (vault.vaultId.empty()) co_return std::unique_ptr<Vault>();
  QPointer<QWidget> guard(context);
  const std::string id = vault.vaultId;
  AppServices& services = AppServices::of(context);
  const SecureKeyStore store = services.keyStore();
  const Preferences preferences = services.preferences();

  auto readRemembered = [id, store, preferences] { return VaultPasswordStore(store, preferences).readPassword(id); };
  QCoro::Task<std::optional<SecureBytes>> remembered = runOnWorker(std::move(readRemembered));
  std::optional<SecureBytes> password = co_await std::move(remembered);
  if (password && !password->empty()) {
    try {
      QCoro::Task<std::unique_ptr<Vault>> open = openVaultOnWorker(vault.path, std::nullopt, std::move(password));
      co_return co_await std::move(open);
    } catch (const std::exception& e) {
      log::info("vault", std::string("remembered password did not open the vault: ") + e.what());
    }
  }

  auto enrolled = [id, store] { return hasDeviceAuthKeyInStorage(id, store); };
  QCoro::Task<bool> hasKey = runOnWorker(std::move(enrolled));
  if (!co_await std::move(hasKey)) co_return std::unique_ptr<Vault>();
  if (!DeviceOwnerAuthentication::isDeviceSupported()) co_return std::unique_ptr<Vault>();

  QWidget* asking = guard.data();
  const QString reason = deviceUnlockReason(asking, QString::fromStdString(vault.name()));
  try {
    if (!co_await authenticateToOpenVault(asking, reason)) co_return std::unique_ptr<Vault>();
  } catch (const std::exception& e) {
    log::warn("vault", std::string("device-owner authentication failed: ") + e.what());
    co_return std::unique_ptr<Vault>();
  }

  const std::filesystem::path folder = vault.path;
  auto derive = [id, folder, store] { return deriveMasterKeyViaDeviceAuthFiles(id, folder, store); };
  QCoro::Task<std::optional<SecureBytes>> derived = runOnWorker(std::move(derive));
  std::optional<SecureBytes> masterKey = co_await std::move(derived);
  if (!masterKey) co_return std::unique_ptr<Vault>();
  try {
    QCoro::Task<std::unique_ptr<Vault>> open = openVaultOnWorker(folder, std::move(masterKey));
    co_return co_await std::move(open);
  } catch (const std::exception& e) {
    log::warn("vault", std::string("device-unlock key did not open the vault: ") + e.what());
    co_return std::unique_ptr<Vault>();
  }
}

QCoro::Task<std::unique_ptr<Vault>> openVaultWithCredentials(QWidget* context, VaultDescription vault,
                                                             std::optional<QString> hint) {
  if (vault.vaultId.empty()) co_return std::unique_ptr<Vault>();
  QPointer<QWidget> guard(context);
  const std::string id = vault.vaultId;
  AppServices& services = AppServices::of(context);
  const SecureKeyStore store = services.keyStore();
  const Preferences preferences = services.preferences();
  auto rememberQuery = [id, store, preferences] {
    return VaultPasswordStore(store, preferences).isRememberEnabled(id);
  };
  QCoro::Task<bool> rememberTask = runOnWorker(std::move(rememberQuery));
  const bool remember = co_await std::move(rememberTask);

  auto opened = std::make_shared<std::unique_ptr<Vault>>();
  const std::filesystem::path folder = vault.path;
  auto attempt = [opened, folder, id, remember, store, preferences](SecureBytes password) {
    return attemptOpen(opened, folder, id, remember, store, preferences, std::move(password));
  };

  if (remember) {
    auto readRemembered = [id, store, preferences] { return VaultPasswordStore(store, preferences).readPassword(id); };
    QCoro::Task<std::optional<SecureBytes>> stored = runOnWorker(std::move(readRemembered));
    std::optional<SecureBytes> password;
    try {
      password = co_await std::move(stored);
    } catch (const std::exception& e) {
      log::warn("vault", std::string("remembered password unreadable: ") + e.what());
    }
    if (password && !password->empty()) {
      QCoro::Task<bool> tried = attempt(std::move(*password));
      if (co_await std::move(tried)) co_return std::move(*opened);
    }
  }
  if (!guard) co_return std::unique_ptr<Vault>();

  const QString name = QString::fromStdString(vault.name());
  PasswordInputOptions options;
  options.hintText = hint.value_or(QString());
  options.confirmPassword = [attempt](QString typed) { return attempt(utf8Secret(typed)); };
  QCoro::Task<std::optional<QString>> dialog =
      showPasswordInputDlg(guard.data(), appTextsOrEnglish(guard.data()).unlockVaultTitle(name), std::move(options));
  std::optional<QString> typed = co_await std::move(dialog);
  if (!typed) co_return std::unique_ptr<Vault>();
  typed->fill(QChar(0));
  co_return std::move(*opened);
}

QCoro::Task<std::unique_ptr<Vault>> unlockVault(QWidget* context, VaultDescription vault) {
  if (vault.vaultId.empty()) co_return std::unique_ptr<Vault>();
  QPointer<QWidget> guard(context);
  QCoro::Task<std::unique_ptr<Vault>> silent = tryOpenLockedVaultSilently(vault, context);
  std::unique_ptr<Vault> opened = co_await std::move(silent);
  if (opened) co_return opened;
  if (!guard) co_return std::unique_ptr<Vault>();

  const SecureKeyStore store = AppServices::of(guard).keyStore();
  const std::string id = vault.vaultId;
  auto readTip = [id, store] { return VaultPasswordTipStore(store).readTip(id); };
  std::optional<std::string> tip;
  try {
    QCoro::Task<std::optional<std::string>> tipTask = runOnWorker(std::move(readTip));
    tip = co_await std::move(tipTask);
  } catch (const std::exception& e) {
    log::warn("vault", std::string("password tip unreadable: ") + e.what());
  }
  if (!guard) co_return std::unique_ptr<Vault>();
  std::optional<QString> hint;
  if (tip && !QString::fromStdString(*tip).trimmed().isEmpty()) hint = QString::fromStdString(*tip);
  QCoro::Task<std::unique_ptr<Vault>> prompt = openVaultWithCredentials(guard, std::move(vault), hint);
  std::unique_ptr<Vault> result = co_await std::move(prompt);
  if (!guard) co_return std::unique_ptr<Vault>();
  co_return result;
}

}  // namespace ostrel
