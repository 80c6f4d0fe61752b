/*
 * Hosts the settings form of one open vault as a navigator page and carries out the deletion of
 * that vault. The form and a listener on the open-vault list both leave through close(), while
 * deleteVault() takes its own way out once the deletion has ended. Both paths share closing_: the
 * first to set it wins, and the other returns early. The id and name are copied at construction,
 * so the page needs no Vault pointer once the vault has closed.
 */
#include "app/settings/vault_settings_widget.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QVBoxLayout>
#include <filesystem>

#include "app/app/app_services.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/settings/vault_settings.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/shown_texts.h"
#include "app/vaults/vault_deletion.h"

namespace ostrel {

VaultSettingsWidget::VaultSettingsWidget(Vault* vault, QWidget* parent)
    : QWidget(parent), vaultId_(vault->id()), vaultName_(vault->name()) {
  setObjectName("vaultSettingsWidget");
  AppServices& services = AppServices::of(this);
  // The page keeps the language it opened in.
  AppLocalizations::install(this, resolveAppLocale(QString::fromStdString(services.settings().settings()->locale),
                                                   QLocale::system().uiLanguages()));
  // retranslate() looks up the old texts by this name, so it has to be the language the form is
  // built in just below.
  shownLanguage_ = appTextsOrEnglish(this).localeName();
  form_ = new VaultSettings(
      vault, [this] { close(); }, [this] { deleteVault(); }, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(form_);
  // The form holds the open vault: once it is closed elsewhere the page goes.
  QPointer<VaultSettingsWidget> self = this;
  // closing_ is tested before the lookup because a running deletion also takes the vault off the
  // open list; without it the page would pop in the middle of that deletion.
  openListener_ = services.controller().openVaultList().addListener([self] {
    if (self && !self->closing_ && AppServices::of(self).controller().openVaultList().byId(self->vaultId_) == nullptr)
      self->close();
  });
}

VaultSettingsWidget::~VaultSettingsWidget() {
  if (AppServices* services = AppServices::find(this))
    services->controller().openVaultList().removeListener(openListener_);
}

void VaultSettingsWidget::close() {
  if (closing_) return;
  closing_ = true;
  if (form_ != nullptr) form_->setEnabled(false);
  Navigator* navigator = Navigator::of(this);
  // pop() takes whatever page is on top, so it runs only when that is this page.
  if (navigator != nullptr && navigator->isTopPage(this)) navigator->pop();
}

QCoro::Task<> VaultSettingsWidget::deleteVault() {
  QPointer<VaultSettingsWidget> self = this;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const QString name = QString::fromStdString(vaultName_);
  const std::optional<bool> confirmed = co_await showRemovalConfirmationDlg(
      this, texts.no(), texts.allDataWillBeLost(), texts.deleteVaultQuestion(name), texts.yes());
  // While the question was open the page may have been destroyed, or the vault closed elsewhere. A
  // dialog left without an answer gives no value, which counts as a no.
  if (!self || confirmed != true || closing_) co_return;
  AppServices& services = AppServices::of(this);
  // Busy until the folder is gone: the vault closes at once, the overwrite runs on a worker.
  closing_ = true;
  // The form holds the vault, which is closed now: the form goes, the page stays busy.
  form_->hide();
  // Deferred, since the form's own handler may still be on the call stack.
  form_->deleteLater();
  form_ = nullptr;
  auto* busy = new QLabel(appTextsOrEnglish(this).vaultStatusDeleting(), this);
  busy->setObjectName("vaultSettingsDeleting");
  busy->setAlignment(Qt::AlignCenter);
  layout()->addWidget(busy);
  setCursor(Qt::BusyCursor);
  // Looked up before the deletion starts; an id that is not listed passes an empty path.
  const std::optional<VaultDescription> listed = services.controller().vaultList().byId(vaultId_);
  QCoro::Task<VaultDeletionOutcome> deleting =
      VaultDeletions::of(services).deleteVault(vaultId_, listed ? listed->path : std::filesystem::path());
  const VaultDeletionOutcome outcome = co_await std::move(deleting);
  if (!self) co_return;
  const AppLocalizations& shown = appTextsOrEnglish(this);
  if (outcome == VaultDeletionOutcome::folderKept) showErrorSnackBar(this, shown.couldNotDeleteVault());
  if (outcome == VaultDeletionOutcome::secretsKept) showErrorSnackBar(this, shown.couldNotForgetVaultSecrets());
  // Read before the pops, which may destroy this page: after them only locals are used.
  const bool anyOpen = services.controller().openVaultList().isNotEmpty();
  AppShellController& shell = services.shellController();
  Navigator* navigator = Navigator::of(this);
  while (navigator != nullptr && navigator->canPop()) navigator->pop();
  if (!anyOpen) shell.show(AppSection::vaults);
}

void VaultSettingsWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// The form is built once from its vault; its texts turn to the new language
// where they stand.
void VaultSettingsWidget::retranslate() {
  const AppLocalizations& now = appTextsOrEnglish(this);
  // The old language must still be in shownLanguage_ here; updating it first would look for the
  // new texts in a form that shows the old ones.
  retranslateShownTexts(form_, AppLocalizations::lookup(shownLanguage_), now);
  shownLanguage_ = now.localeName();
}

}  // namespace ostrel

#include "moc_vault_settings_widget.cpp"
