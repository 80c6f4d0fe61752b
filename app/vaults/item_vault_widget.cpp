#include "app/vaults/item_vault_widget.h"

#include <QLabel>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/pane_action_row.h"
#include "core/utils/date_converter.h"
#include "core/vault/vault.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "core/vault/wrappers/vault_wrapper.h"

namespace ostrel {
namespace {

constexpr int kCreatedBottom = 20;

}  // namespace

ItemVaultWidget::ItemVaultWidget(ItemWrapper item, std::function<QCoro::Task<>(Vault& vault)> onUpdateVaultProperties,
                                 std::function<void(std::int64_t vaultIdHash)> onCloseVault, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), callbacks_{std::move(onUpdateVaultProperties), std::move(onCloseVault)} {
  setObjectName("itemVaultWidget");
  AppServices& services = AppServices::of(parent != nullptr ? parent : this);
  const AppLocalizations& texts = appTextsOrEnglish(parent != nullptr ? parent : this);
  const Controller& controller = services.controller();
  const ItemWrapper& root = item_;
  Vault* vault = root.vault(controller.openVaults());

  PaneColumn* column = PaneColumn::fill(this);
  column->addHeading(QString::fromStdString(root.vaultName(controller.openVaults()).value_or(std::string())));

  const auto row = [this](VaultOverflowAction action, PaneActionRow::Look look, const char* name) {
    auto* r = new PaneActionRow(std::move(look), [this, action] { runAction(action); });
    r->setObjectName(QString::fromLatin1(name));
    return r;
  };
  column->addSection(
      {row(VaultOverflowAction::backup, PaneActionRow::ordinary("backup", texts.vaultMenuBackupVault()),
           "vaultActionBackup"),
       row(VaultOverflowAction::restore, PaneActionRow::ordinary("restore", texts.vaultMenuRestoreFromBackup()),
           "vaultActionRestore")},
      true);
  column->addSection({row(VaultOverflowAction::importData,
                          PaneActionRow::ordinary("upload_file", texts.vaultMenuImport()), "vaultActionImport"),
                      row(VaultOverflowAction::exportVault, PaneActionRow::ordinary("archive", texts.vaultMenuExport()),
                          "vaultActionExport")},
                     true);
  column->addSection({row(VaultOverflowAction::manageAccess,
                          PaneActionRow::ordinary("sync", texts.vaultMenuSyncRights()), "vaultActionSyncRights")},
                     true);
  column->addSection({row(VaultOverflowAction::properties, PaneActionRow::ordinary("settings", texts.vaultProperties()),
                          "vaultActionProperties")},
                     true);
  column->addSection({row(VaultOverflowAction::close, PaneActionRow::danger("logout", texts.vaultMenuCloseVault()),
                          "vaultActionClose")},
                     true);

  column->addSpacing(PaneColumn::kSectionGap);
  std::string created;
  if (vault != nullptr)
    created = VaultWrapper(vault->data).getCreated(DateConverter(services.clock(), DateConverter::systemLocalTime));
  // The label ends with its own space (French "Créé : "): the date follows it directly.
  QLabel* createdLine = column->addNote(texts.vaultPaneCreated() + QString::fromStdString(created));
  createdLine->setObjectName("vaultCreatedLine");
  column->addSpacing(kCreatedBottom);
  column->column()->addStretch(1);
}

void ItemVaultWidget::runAction(VaultOverflowAction action) {
  const ItemWrapper& root = item_;
  handleVaultOverflowAction(this, action, root.vaultItem(), callbacks_);
}

}  // namespace ostrel

#include "moc_item_vault_widget.cpp"
