#include "app/settings/vault_settings_widget.h"

#include <QLocale>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/settings/vault_settings.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/log.h"

namespace ostrel {

VaultSettingsWidget::VaultSettingsWidget(Vault* vault, QWidget* parent)
    : QWidget(parent), vaultId_(vault->id()), vaultName_(vault->name()) {
  setObjectName("vaultSettingsWidget");
  AppServices& services = AppServices::of(this);
  // The page keeps the language it opened in.
  AppLocalizations::install(this, resolveAppLocale(QString::fromStdString(services.settings().settings()->locale),
                                                   QLocale::system().uiLanguages()));
  form_ = new VaultSettings(
      vault, [this] { close(); }, [this] { deleteVault(); }, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(form_);
  // The form holds the open vault: once it is closed elsewhere the page goes.
  QPointer<VaultSettingsWidget> self = this;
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
  form_->setEnabled(false);
  Navigator* navigator = Navigator::of(this);
  if (navigator != nullptr && navigator->isTopPage(this)) navigator->pop();
}

QCoro::Task<> VaultSettingsWidget::deleteVault() {
  QPointer<VaultSettingsWidget> self = this;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const QString name = QString::fromStdString(vaultName_);
  const std::optional<bool> confirmed = co_await showConfirmationDlg(this, texts.no(), texts.allDataWillBeLost(),
                                                                     texts.deleteVaultQuestion(name), texts.yes());
  if (!self || confirmed != true || closing_) co_return;
  Controller& controller = AppServices::of(this).controller();
  closing_ = true;
  try {
    // The folder goes first; the vault's stored secrets (remembered password,
    // tip, device-unlock key, demo mark) are removed only once it is gone.
    controller.openVaultList().deleteVault(vaultId_);
  } catch (const std::exception& e) {
    log::warn("vault", std::string("deleting the vault failed: ") + e.what());
    closing_ = false;
    showErrorSnackBar(this, texts.couldNotDeleteVault());
    co_return;
  }
  const bool anyOpen = controller.openVaultList().isNotEmpty();
  controller.vaultList().update();
  AppShellController& shell = AppServices::of(this).shellController();
  Navigator* navigator = Navigator::of(this);
  while (navigator != nullptr && navigator->canPop()) navigator->pop();
  if (!anyOpen) shell.show(AppSection::vaults);
}

}  // namespace ostrel
