#pragma once

// Opening a locked vault without typing its password (the remembered password,
// else device unlock after the owner authenticated), the vault list's
// password dialog, and device-unlock enrolment. Key-store calls, key
// derivation and Vault::open run on workers; dialogs on the UI thread.

#include <QCoro/QCoroTask>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/crypto/secure_bytes.h"
#include "core/settings/secure_key_store.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"

class QWidget;

namespace ostrel {

// "Authenticate to open <name>" in the language of `context`; without a
// context "Authenticate to unlock vault".
QString deviceUnlockReason(const QWidget* context, const QString& vaultName);

// Device-owner authentication for a vault: true when the owner proved
// themselves; a refusal or cancel is false. An error whose text holds
// "cancel" (any case) counts as a cancel; any other error is raised.
QCoro::Task<bool> authenticateToOpenVault(QWidget* context, QString reason);

// Turns device unlock on: writes a device-unlock key file for the master
// key and stores its wrapping key for the vault. False, with nothing
// written, when the device does not support device-owner authentication or
// the owner did not confirm (only asked when confirmWithDeviceAuth).
QCoro::Task<bool> enrollVaultDeviceAuth(QWidget* context, QString reason, const SecureBytes& masterKey,
                                        std::string vaultId, std::filesystem::path folder,
                                        bool confirmWithDeviceAuth = true);

// Opens the vault with its remembered password, else, when it is enrolled for
// device unlock, after device-owner authentication with its device-unlock
// key. Nothing when neither works; no password dialog. The vault is not yet
// in the open-vault list. Key-store failures are raised.
QCoro::Task<std::unique_ptr<Vault>> tryOpenLockedVaultSilently(VaultDescription vault, QWidget* context);

// The vault list's password dialog ("Unlock <name>", the tip as hint): every
// typed password is tried until one opens the vault; nothing when cancelled.
// With remembering on, a stored password is tried first and the one that
// opens replaces it.
QCoro::Task<std::unique_ptr<Vault>> openVaultWithCredentials(QWidget* context, VaultDescription vault,
                                                             std::optional<QString> hint);

// The vault list's unlocking: silently (remembered password, device unlock),
// else the password dialog with the vault's tip (a blank tip is not shown).
// None for an empty id, a cancel, or a context gone meanwhile. The vault is
// not yet in the open-vault list; the caller adds it.
QCoro::Task<std::unique_ptr<Vault>> unlockVault(QWidget* context, VaultDescription vault);

// Vault::open on a worker, with a master key or a password; the vault gets
// the App's vault context (clock, device name, rescan on rename).
QCoro::Task<std::unique_ptr<Vault>> openVaultOnWorker(std::filesystem::path folder,
                                                      std::optional<SecureBytes> masterKey,
                                                      std::optional<SecureBytes> password = std::nullopt);

}  // namespace ostrel
