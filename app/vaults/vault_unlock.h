#pragma once

// The screens' side of unlocking a vault: the password dialog and the
// device-owner prompt around the unlock service (vault_unlock_service.h), the
// texts of its outcomes, and device-unlock enrolment.

#include <QCoro/QCoroTask>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/vaults/vault_unlock_service.h"
#include "core/crypto/secure_bytes.h"
#include "core/vault/vault_list.h"

class QWidget;

namespace ostrel {

class AppLocalizations;

// "Authenticate to open <name>" in the language of `context`; without a
// context "Authenticate to unlock vault".
QString deviceUnlockReason(const QWidget* context, const QString& vaultName);

// Device-owner authentication for a vault: true when the owner proved
// themselves; a refusal or a cancel (false, or CancelledError from the
// facility) is false; any other error is raised.
QCoro::Task<bool> authenticateToOpenVault(QWidget* context, QString reason);

// Turns device unlock on: writes a device-unlock key file for the master
// key and stores its wrapping key for the vault. False, with nothing
// written, when the device does not support device-owner authentication or
// the owner did not confirm (only asked when confirmWithDeviceAuth).
QCoro::Task<bool> enrollVaultDeviceAuth(QWidget* context, QString reason, const SecureBytes& masterKey,
                                        std::string vaultId, std::filesystem::path folder,
                                        bool confirmWithDeviceAuth = true);

// The unlock service for a vault, with the stores and vault context of the
// services object of `context`.
std::shared_ptr<VaultUnlockService> vaultUnlockServiceFor(QWidget* context, VaultDescription vault);

// The device-owner prompt "Authenticate to open <name>" in the window of `context`.
OwnerCheck ownerCheckFor(QWidget* context, QString vaultName);

// The password dialog ("Unlock <name>", the tip as hint): each OK tries the
// typed password through the service; a wrong one shows "Password error", an
// unreadable vault its cause, and the dialog stays open. Opened, or cancelled
// when the dialog is dismissed or the context goes.
QCoro::Task<UnlockOutcome> promptForVaultPassword(QWidget* context, std::shared_ptr<VaultUnlockService> unlock,
                                                  std::optional<QString> hint);

// The vault list's unlocking: silently (remembered password, device unlock),
// else the password dialog with the vault's tip. Cancelled for an empty id or
// a context gone meanwhile. An opened vault is not yet in the open-vault list;
// the caller adds it.
QCoro::Task<UnlockOutcome> unlockVault(QWidget* context, VaultDescription vault);

// What the user is told about an outcome: the cause of an unreadable vault,
// the unavailable key store, or a password opened but not remembered. Empty
// when there is nothing to tell.
QString unlockNoticeText(const AppLocalizations& texts, const UnlockOutcome& outcome);

}  // namespace ostrel
