/*
 * Turns an error into a text in the user's language and shows it as a toast. showErrorToast gets
 * the text from errorToastText, which logs the raw message and then lets translatedErrorText
 * choose by the error's type. Vault, backup and rights errors are narrowed down further by their
 * reason, code or message. An error that matches nothing gets a general text.
 */
#include "app/ui/error_toast.h"

#include <QString>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/backups/backup_errors.h"
#include "core/log.h"
#include "core/rights/rights_errors.h"
#include "core/settings/secure_key_store.h"
#include "core/sync/received_vault_install.h"
#include "core/sync/rights_sync_context.h"
#include "core/sync/vault_chunk_reassembler.h"
#include "core/utils/totp.h"
#include "core/vault/vault_refusal.h"

namespace ostrel {
namespace {

QString vaultRefusalText(VaultRefusedError::Reason reason, const AppLocalizations& texts) {
  // There is no default case, so compilers that check switches over enums can point out a reason
  // added later. The return after the switch covers values outside the list.
  switch (reason) {
    case VaultRefusedError::Reason::busy:
      return texts.coreErrorVaultBusy();
    case VaultRefusedError::Reason::readOnly:
      return texts.coreErrorVaultReadOnly();
    case VaultRefusedError::Reason::nestedTooDeep:
      return texts.coreErrorItemsNestedTooDeep();
    case VaultRefusedError::Reason::itemNotFound:
    // A missing parent is reported with the same text as a missing item.
    case VaultRefusedError::Reason::parentNotFound:
      return texts.coreErrorItemNotFound();
    case VaultRefusedError::Reason::underItself:
      return texts.coreErrorMoveUnderItself();
    case VaultRefusedError::Reason::notOpen:
      return texts.coreErrorVaultNotOpen();
  }
  return texts.coreErrorOther();
}

QString backupErrorText(BackupError::Code code, const AppLocalizations& texts) {
  using Code = BackupError::Code;
  switch (code) {
    case Code::passwordNotFound:
      return texts.coreErrorBackupPasswordMissing();
    case Code::notReachable:
      return texts.backupLocationUnreachable();
    case Code::storedPasswordInvalid:
      return texts.coreErrorBackupStoredPasswordInvalid();
    case Code::wrongPassword:
      return texts.backupWrongPassword();
    case Code::passwordRequired:
      return texts.coreErrorBackupPasswordRequired();
    case Code::vaultKeyMismatch:
      return texts.coreErrorBackupVaultKeyMismatch();
    case Code::vaultKeyUnreadable:
      return texts.coreErrorBackupVaultKeyUnreadable();
    case Code::entryMissingVaultFile:
      return texts.coreErrorBackupNoVaultFile();
    case Code::localVaultNotFound:
      return texts.coreErrorBackupVaultNotHere();
    case Code::vaultNameTaken:
      return texts.vaultNameExists();
    case Code::invalidEntry:
    // A bad entry and a bad key share one text, while missingKey below has its own.
    case Code::invalidKey:
      return texts.coreErrorBackupInvalid();
    case Code::missingKey:
      return texts.coreErrorBackupFileMissing();
    case Code::credentialsMissing:
      return texts.coreErrorBackupCredentialsMissing();
    case Code::connection:
      return texts.coreErrorBackupConnection();
    case Code::storage:
      return texts.coreErrorBackupStorage();
    case Code::entryIncomplete:
      return texts.coreErrorBackupIncomplete();
    case Code::credentialsRefused:
      return texts.backupCredentialsRefused();
  }
  // A value that matches no case reads as a general storage failure.
  return texts.coreErrorBackupStorage();
}

// The rights records tell apart which one failed by their fixed messages.
QString rightsErrorText(std::string_view message, const AppLocalizations& texts) {
  // The whole message is compared, not a part of it. Rewording a constant is harmless as long as
  // the throwing code uses the same constant, but a message with a path added to it would fall
  // through to the general rights text at the end.
  if (message == kUsersRecordUnreadableMessage) return texts.coreErrorUsersUnreadable();
  if (message == kDeviceMapUnreadableMessage) return texts.coreErrorDeviceMapUnreadable();
  if (message == kDeviceMappingUnreadableMessage) return texts.coreErrorDeviceUserUnreadable();
  if (message == kRightsKeyUnreadableMessage) return texts.coreErrorRightsKeyUnreadable();
  if (message == kPolicyFileUnreadableMessage) return texts.coreErrorPolicyUnreadable();
  if (message == kAuditFileUnreadableMessage) return texts.coreErrorAuditUnreadable();
  return texts.coreErrorRightsUnreadable();
}

QString translatedErrorText(const Error& error, const AppLocalizations& texts) {
  // dynamic_cast also matches classes derived from the one named, and the first match decides. If
  // one type in this chain derives from another, it must be tested before its base, or the more
  // general text would win.
  if (const auto* refused = dynamic_cast<const VaultRefusedError*>(&error))
    return vaultRefusalText(refused->reason(), texts);
  // Any reason other than taken reads as an invalid name.
  if (const auto* name = dynamic_cast<const VaultNameError*>(&error))
    return name->reason() == VaultNameError::Reason::taken ? texts.vaultNameExists() : texts.invalidVaultName();
  if (const auto* backup = dynamic_cast<const BackupError*>(&error)) return backupErrorText(backup->code(), texts);
  if (dynamic_cast<const RightsUnreadableError*>(&error) != nullptr) return rightsErrorText(error.what(), texts);
  if (dynamic_cast<const VaultNameTakenError*>(&error) != nullptr) return texts.vaultNameExists();
  if (dynamic_cast<const WrongPasswordError*>(&error) != nullptr) return texts.coreErrorWrongPassword();
  if (dynamic_cast<const AuthenticationError*>(&error) != nullptr) return texts.coreErrorNotDecrypted();
  if (dynamic_cast<const KeyStoreError*>(&error) != nullptr) return texts.coreErrorSecureStorage();
  if (dynamic_cast<const UnverifiedPeerError*>(&error) != nullptr) return texts.coreErrorUnverifiedPeer();
  if (dynamic_cast<const ChunkRefusedError*>(&error) != nullptr) return texts.coreErrorTransferRefused();
  if (dynamic_cast<const TransferIncompleteError*>(&error) != nullptr) return texts.coreErrorTransferIncomplete();
  if (dynamic_cast<const TotpParseError*>(&error) != nullptr) return texts.totpErrorInvalid();
  if (dynamic_cast<const CancelledError*>(&error) != nullptr) return texts.coreErrorCancelled();
  if (dynamic_cast<const IoError*>(&error) != nullptr) {
    // The system's reason ends the core's message; two of them the user can act on.
    const std::string_view message = error.what();
    // A message such as "write failed: No space left on device" ends with the system's text for
    // ENOSPC on Linux and gives the disk-full text. The match needs that reason at the very end:
    // with a path after it, the message would fall through to the general file access text.
    if (message.ends_with(std::strerror(ENOSPC))) return texts.coreErrorDiskFull();
    if (message.ends_with(std::strerror(EACCES))) return texts.coreErrorPermissionDenied();
    return texts.coreErrorFileAccess();
  }
  if (dynamic_cast<const FormatError*>(&error) != nullptr) return texts.coreErrorFormat();
  if (dynamic_cast<const ArgumentError*>(&error) != nullptr) return texts.coreErrorInvalidValue();
  // Reached by a plain Error and by types that have no test above; a new error type shows this
  // text until it gets a line of its own.
  return texts.coreErrorOther();
}

}  // namespace

// Each call writes a log line, so ask for the text once per failure and keep it if it is needed
// again.
QString errorToastText(const Error& error, const AppLocalizations& texts) {
  // The core's words (paths, the system's reason) are for whoever reads the
  // log; they carry no secret.
  log::warn("error", error.what());
  return translatedErrorText(error, texts);
}

QString errorToastText(const std::exception& error, const AppLocalizations& texts) {
  // *core has the static type Error, so this picks the overload above rather than calling itself.
  // Returning here also keeps the error from being logged twice.
  if (const auto* core = dynamic_cast<const Error*>(&error)) return errorToastText(*core, texts);
  log::warn("error", error.what());
  // Exceptions from outside the core have no text of their own; their details are found only in
  // the log.
  return texts.coreErrorOther();
}

void showErrorToast(QWidget* context, const Error& error) {
  // A screen that is gone has no one to tell, and must not take down the
  // toast another screen is showing.
  if (context == nullptr) return;
  // The toast text follows the language of the context's window, with English as the fallback.
  // Logging happens inside errorToastText, so the early return for a null context skips that as
  // well.
  showErrorSnackBar(context, errorToastText(error, appTextsOrEnglish(context)));
}

}  // namespace ostrel
