/*
 * Makes an empty vault on disk from what the user types, then settles its secrets and its unlock
 * options. One coroutine carries it: the dialog gives a name and password, a reservation holds the
 * folder name, and two jobs in turn run on a worker, the first creating the vault and the second
 * storing its password and tip. Device unlock comes last, because a vault without it is still
 * usable, while a failed second job takes the folder and stored secrets back. The vault is passed
 * on by unique_ptr, so the caller owns it.
 */
#include "app/vaults/create_new_vault.h"

#include <QPointer>
#include <QWidget>
#include <filesystem>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/worker_task.h"
#include "app/vaults/import_vault_dialog.h"
#include "app/vaults/vault_unlock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/vault/vault_key_store_entries.h"
#include "core/vault/vault_name_reservation.h"
#include "core/vault/vault_paths.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Leaves the caller's string at its old length but filled with null characters, so a password can
// be converted only once; later steps must use the returned bytes.
SecureBytes utf8Secret(QString& text) {
  QByteArray utf8 = text.toUtf8();
  SecureBytes bytes(ByteView(reinterpret_cast<const std::uint8_t*>(utf8.constData()), std::size_t(utf8.size())));
  secureWipe(utf8.data(), std::size_t(utf8.size()));
  text.fill(QChar(0));
  return bytes;
}

// What the dialog refuses before anything is written: a name that cannot be
// a folder name, one a listed vault already has, or one another vault being
// made holds (a demo, an import, a received vault).
QString nameProblem(const VaultList& vaults, const AppLocalizations& texts, const QString& name) {
  const std::string utf8 = name.toStdString();
  try {
    // Validation comes first because vaultPathForValidName takes a name already checked; an Error
    // from the reservation check below is still shown as an invalid name.
    validateVaultName(utf8);
  } catch (const Error&) {
    return texts.invalidVaultName();
  }
  if (vaults.byName(utf8)) return texts.vaultNameExists();
  try {
    if (VaultNameReservation::isTaken(vaultPathForValidName(vaults.directory(), utf8))) return texts.vaultNameExists();
  } catch (const Error&) {
    return texts.invalidVaultName();
  }
  return {};
}

// Takes back a creation that failed after the folder was made: the folder
// first, its secrets after it. Never throws.
void undoCreation(const fs::path& folder, const std::string& vaultId, const SecureKeyStore& store,
                  const Preferences& preferences) noexcept {
  // Two separate tries, so a folder that cannot be deleted does not keep its secrets from being
  // removed.
  try {
    deleteVaultFolder(folder);
  } catch (const std::exception& e) {
    log::warn("vault", std::string("cannot remove a half-made vault: ") + e.what());
  }
  try {
    VaultPasswordStore passwords(store, preferences);
    VaultPasswordTipStore tips(store);
    removeVaultKeyStoreEntries(vaultId, passwords, tips, store);
  } catch (const std::exception& e) {
    log::warn("vault", std::string("cannot remove a half-made vault's stored secrets: ") + e.what());
  }
}

}  // namespace

QCoro::Task<std::optional<CreatedVaultResult>> createNewVault(QWidget* context, bool confirmDeviceAuth) {
  // The widget may be deleted during a wait. Once the dialog has answered, the creation carries on
  // without it, and only toasts and device unlock are skipped.
  QPointer<QWidget> guard(context);
  AppServices& services = AppServices::of(context);
  const AppLocalizations& texts = appTextsOrEnglish(context);
  VaultList& vaults = services.controller().vaultList();

  ImportVaultDialogOptions options;
  options.title = texts.createNewVault();
  options.message = texts.newVaultMessage();
  options.confirmLabel = texts.createVaultConfirm();
  options.validateName = [&vaults, &texts](const QString& name) { return nameProblem(vaults, texts, name); };
  options.deviceUnlockByDefault = false;
  QCoro::Task<std::optional<ImportVaultResult>> dialog = showImportVaultDialog(context, std::move(options));
  std::optional<ImportVaultResult> chosen = co_await std::move(dialog);
  if (!chosen) co_return std::nullopt;

  const std::string name = chosen->name.toStdString();
  // Shared, because both worker jobs below need the same bytes and each keeps them alive through
  // its own capture.
  auto password = std::make_shared<SecureBytes>(utf8Secret(chosen->password));
  fs::path folder;
  try {
    folder = vaultPathForValidName(vaults.directory(), name);
  } catch (const Error&) {
    if (guard) showErrorSnackBar(guard, texts.invalidVaultName());
    co_return std::nullopt;
  }
  // Held until the vault stands there: another vault made meanwhile under
  // the name (a demo, an import, a received one) is told apart now.
  std::optional<VaultNameReservation> held;
  try {
    held = VaultNameReservation::tryReserve(folder);
  } catch (const Error&) {
    // A folder whose state cannot be read counts as taken.
  }
  // Covers a name taken between the dialog's last check and this point, as well as a folder that
  // could not be read.
  if (!held) {
    if (guard) showErrorSnackBar(guard, texts.vaultNameExists());
    co_return std::nullopt;
  }

  // The folder appears under its name only once whole (Vault::create).
  const VaultContext vaultContext = services.vaultContext();
  // Captures values only, since this runs on a worker while the UI thread goes on.
  auto create = [folder, password, vaultContext] {
    auto vault = std::make_unique<Vault>(vaultContext);
    vault->create(folder, secretText(*password));
    return vault;
  };
  std::unique_ptr<Vault> vault;
  try {
    QCoro::Task<std::unique_ptr<Vault>> created = runOnWorker(std::move(create));
    vault = co_await std::move(created);
  } catch (const std::exception& e) {
    log::warn("vault", std::string("creating a vault failed: ") + e.what());
    if (guard) showErrorSnackBar(guard, texts.couldNotCreateVault());
    co_return std::nullopt;
  }

  const std::string vaultId = vault->id();
  const SecureKeyStore store = services.keyStore();
  const Preferences preferences = services.preferences();
  const bool remember = chosen->rememberPassword;
  const std::string tip = chosen->passwordTip.toStdString();
  // Reports failure as false instead of throwing, after undoing the creation on the same worker.
  // The tip is saved whether or not the password is remembered.
  auto keep = [vaultId, password, remember, tip, store, preferences, folder] {
    try {
      VaultPasswordStore passwords(store, preferences);
      if (remember) {
        passwords.setRememberEnabled(vaultId, true);
        passwords.savePassword(vaultId, secretText(*password));
      }
      VaultPasswordTipStore(store).saveTip(vaultId, tip);
      return true;
    } catch (const std::exception& e) {
      log::warn("vault", std::string("storing a new vault's password or tip failed: ") + e.what());
      undoCreation(folder, vaultId, store, preferences);
      return false;
    }
  };
  QCoro::Task<bool> kept = runOnWorker(std::move(keep));
  if (!co_await std::move(kept)) {
    // undoCreation has already run inside the job; closing lets go of the vault object, and the
    // rescan brings the list in line with the disk.
    vault->close();
    vaults.update();
    if (guard) showErrorSnackBar(guard, texts.couldNotCreateVault());
    co_return std::nullopt;
  }

  if (chosen->deviceUnlock && guard) {
    try {
      // A failed enrolment leaves a vault that opens with its password only.
      QCoro::Task<bool> enrolled = enrollVaultDeviceAuth(guard, texts.authenticateToOpenVault(chosen->name),
                                                         vault->masterKey(), vaultId, folder, confirmDeviceAuth);
      co_await std::move(enrolled);
    } catch (const std::exception& e) {
      log::warn("vault", std::string("device-unlock enrolment failed: ") + e.what());
    }
  }

  vaults.update();
  co_return CreatedVaultResult{std::move(vault)};
}

QCoro::Task<std::unique_ptr<Vault>> createVaultForImport(QWidget* context) {
  std::optional<CreatedVaultResult> created = co_await createNewVault(context, true);
  // A cancelled or failed creation becomes a null pointer, which the import must check for.
  co_return created ? std::move(created->vault) : nullptr;
}

}  // namespace ostrel
