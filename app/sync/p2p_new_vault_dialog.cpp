/*
 * Shows the vault import form with its extra offers switched off and reduces the answer to the
 * name, password and remember choice.
 */
#include "app/sync/p2p_new_vault_dialog.h"

#include <QPointer>
#include <QWidget>

#include "app/l10n/app_localizations.h"
#include "app/vaults/import_vault_dialog.h"

namespace ostrel {

QCoro::Task<std::optional<NewVaultResult>> showP2PNewVaultDialog(QWidget* context, QString suggestedName) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  ImportVaultDialogOptions options;
  options.title = texts.importVault();
  options.message = texts.p2pNewVaultMessage();
  options.defaultVaultName = std::move(suggestedName);
  options.offerPasswordTip = false;
  options.offerDeviceUnlock = false;
  options.rememberByDefault = false;
  options.barrierDismissible = false;
  std::optional<ImportVaultResult> answer = co_await showImportVaultDialog(context, std::move(options));
  // Blank input counts as cancelled: a name of three spaces gives none, while " Home " is returned
  // as "Home". The password is never trimmed, as spaces may belong to it.
  if (!answer || answer->name.trimmed().isEmpty() || answer->password.isEmpty()) co_return std::nullopt;
  co_return NewVaultResult{answer->name.trimmed(), answer->password, answer->rememberPassword};
}

}  // namespace ostrel
