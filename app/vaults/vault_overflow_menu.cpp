/*
 * Builds the menu of a vault's root row and carries out the entry picked. An entry's number is its
 * VaultOverflowAction value, which travels through the row menu and is cast back for the dispatch.
 * The vault is then looked up by its id hash among the open ones, and the entry's flow is awaited.
 * Properties and close go to the caller's callbacks if given, else to the main screen's current
 * state; closing asks for confirmation first.
 */
#include "app/vaults/vault_overflow_menu.h"

#include <QAction>
#include <QPointer>

#include "app/app/app_services.h"
#include "app/backups/backup_navigation.h"
#include "app/import_export/import_flows.h"
#include "app/import_export/vault_export_flow.h"
#include "app/l10n/app_localizations.h"
#include "app/rights/rights_navigation.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/widgets/ostrel_overflow_menu.h"
#include "app/ui/widgets/overflow_menu_popup.h"

namespace ostrel {

// Each entry carries its enum value as its number: backup is 0, close is 6. The number comes back
// in showVaultOverflowMenuAt, so a new action needs its enumerator, its entry here and its case in
// handleVaultOverflowAction.
QList<QAction*> buildVaultOverflowMenuItems(const QWidget* context, QObject* parent) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const QColor ink = ostrelOverflowMenuItemColor(context);
  QList<QAction*> entries;
  entries << ostrelOverflowMenuItem(static_cast<int>(VaultOverflowAction::backup), "backup",
                                    texts.vaultMenuBackupVault(), ink, parent);
  entries << ostrelOverflowMenuItem(static_cast<int>(VaultOverflowAction::restore), "restore",
                                    texts.vaultMenuRestoreFromBackup(), ink, parent);
  entries << ostrelOverflowMenuItem(static_cast<int>(VaultOverflowAction::importData), "upload_file",
                                    texts.vaultMenuImport(), ink, parent);
  entries << ostrelOverflowMenuItem(static_cast<int>(VaultOverflowAction::exportVault), "archive",
                                    texts.vaultMenuExport(), ink, parent);
  entries << ostrelOverflowMenuItem(static_cast<int>(VaultOverflowAction::manageAccess), "sync",
                                    texts.vaultMenuSyncRights(), ink, parent);
  entries << ostrelOverflowMenuItem(static_cast<int>(VaultOverflowAction::properties), "settings",
                                    texts.vaultProperties(), ink, parent);
  QAction* close = ostrelOverflowMenuItem(static_cast<int>(VaultOverflowAction::close), "logout",
                                          texts.vaultMenuCloseVault(), ostrelOverflowMenuDangerColor(context), parent);
  close->setProperty(kDestructiveEntryProperty, true);
  entries << close;
  return entries;
}

QCoro::Task<> showVaultOverflowMenuAt(QWidget* context, QPoint globalPos, VaultItem vaultRoot) {
  if (context == nullptr) co_return;
  const std::optional<RowMenuChoice> chosen = co_await chooseFromRowMenu(
      context, globalPos, buildVaultOverflowMenuItems(context, nullptr), QStringLiteral("vaultOverflowMenu"));
  if (chosen) {
    // The widget handed back with the choice is used from here on, not the one the menu was opened
    // for. No callbacks are passed, so properties and close fall to the main screen.
    co_await handleVaultOverflowAction(chosen->context, static_cast<VaultOverflowAction>(chosen->action), vaultRoot);
  }
}

QCoro::Task<> handleVaultOverflowAction(QWidget* context, VaultOverflowAction action, VaultItem vaultRoot,
                                        VaultOverflowCallbacks callbacks) {
  if (context == nullptr) co_return;
  AppServices& services = AppServices::of(context);
  // Resolved when the entry runs, since the vault may have closed while the menu stood open.
  Vault* vault = services.controller().openVaultList().byIdHash(vaultRoot.vaultIdHash);
  if (vault == nullptr) co_return;
  switch (action) {
    case VaultOverflowAction::backup:
      co_await openBackupVault(context, vault);
      break;
    case VaultOverflowAction::restore:
      co_await openRestoreFromBackup(context, vault->id(), vault);
      break;
    case VaultOverflowAction::importData:
      co_await pickFileAndImport(context, vaultRoot.vaultIdHash);
      break;
    case VaultOverflowAction::exportVault:
      co_await exportVaultFromMenu(context, vaultRoot.vaultIdHash);
      break;
    case VaultOverflowAction::manageAccess:
      co_await openItemRightsEditor(context, vault);
      break;
    case VaultOverflowAction::properties:
      // The caller's callback goes first; without one the main screen's state is used, and with
      // neither nothing happens.
      if (callbacks.onUpdateVaultProperties) {
        co_await callbacks.onUpdateVaultProperties(*vault);
      } else if (MainScreenState* main = services.controllerKeys().mainScreenKey()->currentState()) {
        co_await main->onUpdateVaultProperties(*vault);
      }
      break;
    case VaultOverflowAction::close: {
      std::function<void(std::int64_t)> onClose = callbacks.onCloseVault;
      if (!onClose && services.controllerKeys().mainScreenKey()->currentState() != nullptr) {
        // The main screen is looked up again when the vault has closed.
        auto key = services.controllerKeys().mainScreenKey();
        onClose = [key](std::int64_t vaultIdHash) {
          if (MainScreenState* main = key->currentState()) main->onCloseVault(vaultIdHash);
        };
      }
      // With neither a callback nor a main screen, onClose is empty here and the question is not
      // asked.
      if (onClose) co_await confirmCloseVault(context, vaultRoot, onClose);
      break;
    }
  }
}

QCoro::Task<> confirmCloseVault(QWidget* context, VaultItem vaultRoot,
                                std::function<void(std::int64_t vaultIdHash)> onClose) {
  if (context == nullptr) co_return;
  // The asking pane may be rebuilt while the question is open (a merge): the
  // answer is about the vault, by its id, and still counts.
  QPointer<AppServices> services(&AppServices::of(context));
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const Controller& controller = services->controller();
  const std::optional<ItemWrapper> root = controller.getItemWrapper(vaultRoot);
  // A root that is not found, or that has no vault name, leaves the name in the question empty.
  const QString name =
      root ? QString::fromStdString(root->vaultName(controller.openVaults()).value_or(std::string())) : QString();
  const std::optional<bool> confirmed =
      co_await showConfirmationDlg(context, texts.no(), QString(), texts.closeVaultQuestion(name), texts.yes());
  // Comparing the optional with true rejects both false and an absent answer.
  if (!services || confirmed != true) co_return;
  OpenVaultList& open = services->controller().openVaultList();
  open.closeVault(vaultRoot.vaultIdHash);
  // Checked after the closing, so it looks at what is left: of two open vaults one remains and
  // onClose gets the hash; closing the only one leaves none, the shell switches section and
  // onClose is not called.
  if (!open.isNotEmpty()) {
    services->shellController().show(AppSection::vaults);
  } else if (onClose) {
    onClose(vaultRoot.vaultIdHash);
  }
}

}  // namespace ostrel
