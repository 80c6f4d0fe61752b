#include "app/ui/error_toast.h"

#include <QString>

#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/vault/vault_refusal.h"

namespace ostrel {

QString errorToastText(const Error& error, const AppLocalizations& texts) {
  const QString message = QString::fromUtf8(error.what());
  if (const auto* refused = dynamic_cast<const VaultRefusedError*>(&error)) {
    switch (refused->reason()) {
      case VaultRefusedError::Reason::busy:
        return texts.coreErrorVaultBusy();
      case VaultRefusedError::Reason::readOnly:
        return texts.coreErrorVaultReadOnly();
      case VaultRefusedError::Reason::nestedTooDeep:
        return texts.coreErrorItemsNestedTooDeep();
      case VaultRefusedError::Reason::itemNotFound:
      case VaultRefusedError::Reason::parentNotFound:
        return texts.coreErrorItemNotFound();
      case VaultRefusedError::Reason::underItself:
        return texts.coreErrorMoveUnderItself();
    }
  }
  if (const auto* name = dynamic_cast<const VaultNameError*>(&error))
    return name->reason() == VaultNameError::Reason::taken ? texts.vaultNameExists() : texts.invalidVaultName();
  if (dynamic_cast<const WrongPasswordError*>(&error) != nullptr) return texts.coreErrorWrongPassword();
  if (dynamic_cast<const AuthenticationError*>(&error) != nullptr) return texts.coreErrorNotDecrypted();
  // The file's path and the system's reason are the detail the user needs.
  if (dynamic_cast<const IoError*>(&error) != nullptr) return texts.coreErrorFileAccess(message);
  return texts.coreErrorOther(message);
}

void showErrorToast(QWidget* context, const Error& error) {
  // A screen that is gone has no one to tell, and must not take down the
  // toast another screen is showing.
  if (context == nullptr) return;
  showErrorSnackBar(context, errorToastText(error, appTextsOrEnglish(context)));
}

}  // namespace ostrel
