#include "app/rights/rights_navigation.h"

#include <QPointer>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/rights/item_rights_editor_screen.h"
#include "app/rights/rights_screen_chrome.h"
#include "app/rights/sync_history_screen.h"
#include "app/rights/user_edit_screen.h"
#include "app/rights/user_vault_rights_screen.h"
#include "app/rights/users_list_screen.h"
#include "app/rights/vault_rights_screen.h"
#include "app/ui/error_toast.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/vault/vault.h"

namespace ostrel {
namespace {

QCoro::Task<> pushPage(QPointer<QWidget> context, QWidget* page) {
  Navigator* navigator = context ? Navigator::of(context) : nullptr;
  if (navigator == nullptr) {
    delete page;
    co_return;
  }
  co_await navigator->push(page);
}

}  // namespace

ScreenNavTrail rightsTrailFor(const std::optional<ScreenNavTrail>& parentTrail, const QString& title) {
  return parentTrail.value_or(ScreenNavTrail()).append(title);
}

QCoro::Task<> openUsersListScreen(QWidget* context, std::optional<ScreenNavTrail> parentTrail) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  co_await pushPage(context, new UsersListScreen(texts, rightsTrailFor(parentTrail, texts.rightsUsersTitle())));
}

QCoro::Task<> openUserEditScreen(QWidget* context, ScreenNavTrail trail, std::optional<std::string> userId) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const QString title = userId ? texts.rightsEditUser() : texts.rightsNewUser();
  co_await pushPage(context, new UserEditScreen(texts, std::move(userId), trail.append(title)));
}

QCoro::Task<> openUserVaultRightsScreen(QWidget* context, ScreenNavTrail trail, std::string userId, QString userName) {
  QPointer<QWidget> caller = context;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  QString name = userName;
  if (name.isEmpty()) {
    auto job = [userId](const RightsService& rights) { return rights.userById(userId); };
    std::optional<std::optional<RightsUser>> user =
        co_await awaitWithErrorToast(caller, AppServices::of(context).rights().run(job));
    if (!caller || !user) co_return;
    name = QString::fromStdString(*user ? (*user)->name : userId);
  }
  co_await pushPage(caller, new UserVaultRightsScreen(texts, std::move(userId),
                                                      trail.append(texts.rightsUserVaultRightsTitle(name))));
}

QCoro::Task<> openItemRightsEditorForOpenVaults(QWidget* context, std::optional<ScreenNavTrail> parentTrail) {
  const std::vector<Vault*> vaults = AppServices::of(context).controller().openVaultList().vaults();
  if (vaults.empty()) {
    showInfoSnackBar(context, appTextsOrEnglish(context).rightsOpenVaultFirst());
    co_return;
  }
  co_await openItemRightsEditor(context, vaults.front(), std::nullopt, std::move(parentTrail));
}

QCoro::Task<> openItemRightsEditor(QWidget* context, Vault* vault, std::optional<std::string> initialUserId,
                                   std::optional<ScreenNavTrail> parentTrail) {
  QPointer<QWidget> caller = context;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const std::string vaultId = vault->id();
  auto job = [](const RightsService& rights) { return rights.listUsers(); };
  std::optional<std::vector<RightsUser>> users =
      co_await awaitWithErrorToast(caller, AppServices::of(context).rights().run(job));
  if (!caller || !users) co_return;
  if (users->empty()) {
    if (co_await showNoUsersDefinedDialog(caller) && caller) co_await openUsersListScreen(caller, parentTrail);
    co_return;
  }
  // The vault may have closed while the users were read.
  Vault* open = AppServices::of(caller).controller().openVaultList().byId(vaultId);
  if (open == nullptr) co_return;
  co_await pushPage(caller, new ItemRightsEditorScreen(texts, open, std::move(initialUserId),
                                                       rightsTrailFor(parentTrail, texts.rightsEditItemAccess())));
}

QCoro::Task<> openVaultRightsScreen(QWidget* context, Vault* vault, std::optional<ScreenNavTrail> parentTrail) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const QString title = texts.rightsAccessTitle(QString::fromStdString(vault->name()));
  co_await pushPage(context, new VaultRightsScreen(texts, vault, rightsTrailFor(parentTrail, title)));
}

QCoro::Task<> openSyncHistoryScreen(QWidget* context, std::filesystem::path vaultPath, QString vaultName,
                                    ScreenNavTrail trail) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  co_await pushPage(context, new SyncHistoryScreen(texts, std::move(vaultPath), std::move(vaultName),
                                                   trail.append(texts.rightsSyncHistory())));
}

}  // namespace ostrel
