/*
 * Builds the pane shown for the root item of a vault: its name as a heading, action rows grouped
 * into sections, and a line with the creation time. The constructor makes the rows without labels
 * and reads the creation time once. It then calls retranslate(), which fills in the row labels and
 * the date line and runs again on a language change. A click on a row goes through runAction(),
 * which hands the action, the root's vault item and the two callbacks from the constructor to
 * handleVaultOverflowAction().
 */
#include "app/vaults/item_vault_widget.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_dates.h"
#include "app/ui/widgets/pane_action_row.h"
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
  const Controller& controller = services.controller();
  const ItemWrapper& root = item_;
  // This pointer may be null and the name below may be missing. The pane is still built in full
  // then, with an empty heading or no creation time.
  Vault* vault = root.vault(controller.openVaults());

  PaneColumn* column = PaneColumn::fill(this);
  column->addHeading(QString::fromStdString(root.vaultName(controller.openVaults()).value_or(std::string())));

  // The click handler copies the action but keeps a plain pointer to this widget, so a row must
  // not outlive the pane.
  const auto row = [this](VaultOverflowAction action, PaneActionRow::Look look, const char* name) {
    auto* r = new PaneActionRow(std::move(look), [this, action] { runAction(action); });
    r->setObjectName(QString::fromLatin1(name));
    return r;
  };
  // The labels come from retranslate().
  backup_ = row(VaultOverflowAction::backup, PaneActionRow::ordinary("backup", {}), "vaultActionBackup");
  restore_ = row(VaultOverflowAction::restore, PaneActionRow::ordinary("restore", {}), "vaultActionRestore");
  import_ = row(VaultOverflowAction::importData, PaneActionRow::ordinary("upload_file", {}), "vaultActionImport");
  export_ = row(VaultOverflowAction::exportVault, PaneActionRow::ordinary("archive", {}), "vaultActionExport");
  syncRights_ = row(VaultOverflowAction::manageAccess, PaneActionRow::ordinary("sync", {}), "vaultActionSyncRights");
  properties_ = row(VaultOverflowAction::properties, PaneActionRow::ordinary("settings", {}), "vaultActionProperties");
  close_ = row(VaultOverflowAction::close, PaneActionRow::danger("logout", {}), "vaultActionClose");
  column->addSection({backup_, restore_}, true);
  column->addSection({import_, export_}, true);
  column->addSection({syncRights_}, true);
  column->addSection({properties_}, true);
  column->addSection({close_}, true);

  column->addSpacing(PaneColumn::kSectionGap);
  if (vault != nullptr) created_ = VaultWrapper(vault->data).created();
  createdLine_ = column->addNote(QString());
  createdLine_->setObjectName("vaultCreatedLine");
  column->addSpacing(kCreatedBottom);
  column->column()->addStretch(1);
  // Has to come after the rows and the created line exist, because retranslate() uses those
  // pointers without checking them.
  retranslate();
}

void ItemVaultWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void ItemVaultWidget::retranslate() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  backup_->setLabel(texts.vaultMenuBackupVault());
  restore_->setLabel(texts.vaultMenuRestoreFromBackup());
  import_->setLabel(texts.vaultMenuImport());
  export_->setLabel(texts.vaultMenuExport());
  syncRights_->setLabel(texts.vaultMenuSyncRights());
  properties_->setLabel(texts.vaultProperties());
  close_->setLabel(texts.vaultMenuCloseVault());
  // Made anew on each call, so the date is written with the same language's texts as its label.
  // Without a creation time the label stands alone.
  const ShownDates dates(texts, AppServices::of(this).clock());
  // The label ends with its own space (French "Créé : "): the date follows it directly.
  createdLine_->setText(texts.vaultPaneCreated() + (created_ ? dates.dateTime(*created_) : QString()));
}

void ItemVaultWidget::runAction(VaultOverflowAction action) {
  const ItemWrapper& root = item_;
  handleVaultOverflowAction(this, action, root.vaultItem(), callbacks_);
}

}  // namespace ostrel

#include "moc_item_vault_widget.cpp"
