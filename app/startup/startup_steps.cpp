/*
 * Connects other subsystems to the running program at start-up: it hands callbacks to the backup
 * import, the incoming-sync coordinator and the extension bridge, and starts the signalling
 * connections and the extension server. Callbacks that need the services hold a QPointer to them
 * and ask for the root widget only when they are called, since they are registered before that
 * widget exists. Where no root widget is found they do nothing or answer null or false. Work that
 * must not hold up the start-up runs in coroutines whose tasks are dropped; they begin at once and
 * go on by themselves.
 */
#include "app/startup/startup_steps.h"

#include <QGuiApplication>
#include <QPointer>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/backups/backup_location_detail_screen.h"
#include "app/backups/backup_service.h"
#include "app/bridge/extension_bridge.h"
#include "app/bridge/extension_pair_dialog.h"
#include "app/channels/native_window_control.h"
#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_sync_screen.h"
#include "app/sync/sync_invite_dialog.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/vaults/import_vault_dialog.h"
#include "app/vaults/vault_unlock.h"
#include "core/bridge/extension_origin_match.h"
#include "core/crypto/encryption.h"
#include "core/log.h"
#include "platform/linux/dbus_notifications.h"

namespace ostrel {
namespace {

// The application is active or inactive (not hidden or suspended) and the
// host does not say the window is hidden; no answer counts as visible.
QCoro::Task<bool> windowInFront(QPointer<AppServices> services) {
  // Read once, before the wait: a hidden or suspended application answers false without asking the
  // host, and the state is not read again after the host's answer.
  const Qt::ApplicationState state = QGuiApplication::applicationState();
  if (state != Qt::ApplicationActive && state != Qt::ApplicationInactive) co_return false;
  if (!services || !services->messenger()) co_return true;
  try {
    const std::optional<bool> visible = co_await isMainWindowVisible(*services->messenger());
    co_return visible.value_or(true);
  } catch (const std::exception& e) {
    log::warn("p2p", std::string("window visibility unknown: ") + e.what());
    co_return true;
  }
}

// Takes the guarded pointer by value, so the coroutine's own copy survives the callback that
// started it. Without services or a messenger it ends at once.
QCoro::Task<> restoreAndFocus(QPointer<AppServices> services) {
  if (services && services->messenger()) co_await restoreAndFocusMainWindow(*services->messenger());
}

// The pairing dialog on the root widget; false while there is none.
QCoro::Task<bool> showPairDialogOnRoot(QPointer<AppServices> services, ExtensionPairRequest request) {
  // Looked up at the time of the request, not when the callback was bound, so a root widget
  // created later is found. The request is moved on only after this check.
  QWidget* root = services ? services->rootWidget() : nullptr;
  if (root == nullptr) co_return false;
  QCoro::Task<bool> asking = showExtensionPairDialog(root, std::move(request));
  co_return co_await std::move(asking);
}

// Its caller drops the task, so an exception leaving this coroutine would reach nobody; it is
// caught and logged here instead.
QCoro::Task<> startExtensionServer(QPointer<ExtensionServer> server) {
  try {
    if (server) co_await server->start();
  } catch (const std::exception& e) {
    log::warn("bridge", std::string("ExtensionServer failed to start: ") + e.what());
  }
}

}  // namespace

namespace {

// Repacks the import form's result into the type the backup import expects. A cancelled form
// becomes none, which keeps it apart from an answer with empty fields.
QCoro::Task<std::optional<BackupNewVaultChoice>> askNewVaultForImport(QWidget* context, QString title,
                                                                      QString defaultName) {
  ImportVaultDialogOptions options;
  options.title = title;
  options.confirmLabel = appTextsOrEnglish(context).createVaultConfirm();
  options.defaultVaultName = defaultName;
  const std::optional<ImportVaultResult> chosen = co_await showImportVaultDialog(context, std::move(options));
  if (!chosen) co_return std::nullopt;
  co_return BackupNewVaultChoice{chosen->name, chosen->password, chosen->rememberPassword, chosen->passwordTip,
                                 chosen->deviceUnlock};
}

// The key must not be null, as it is dereferenced unchecked. The shared pointer is a parameter of
// the coroutine, so the key stays alive until the enrolment has finished waiting.
QCoro::Task<bool> enrollImportedVaultDeviceUnlock(QWidget* context, QString reason,
                                                  std::shared_ptr<SecureBytes> masterKey, std::string vaultId,
                                                  std::filesystem::path folder) {
  co_return co_await enrollVaultDeviceAuth(context, reason, *masterKey, vaultId, folder, false);
}

}  // namespace

void initBackupLocationPrefs(AppServices& services) {
  // The backup service and its location list exist from the start; a
  // version imported as a new vault asks the vault screens for its name.
  (void)BackupService::of(services);
  // Both hooks are free functions that capture nothing; the widget they show their dialogs on
  // comes in with each call.
  setBackupVaultImportHooks({&askNewVaultForImport, &enrollImportedVaultDeviceUnlock});
}

void startSyncServices(AppServices& services) {
  SyncIncomingRequestCoordinator& requests = services.syncIncomingRequests();
  // The coordinator keeps the lambdas below for later. The QPointer turns null once the services
  // are destroyed, so each use tests it first.
  QPointer<AppServices> guarded(&services);
  // The invitation dialog shows on the root widget, which comes later.
  requests.setDialogs(
      std::make_shared<RootSyncInviteDialogs>([guarded] { return guarded ? guarded->rootWidget() : nullptr; }));
  // The first call hands its task back for the coordinator to await; the second starts the work
  // and drops the task, so nobody waits for the window to come forward.
  requests.setWindowCalls([guarded] { return windowInFront(guarded); }, [guarded] { restoreAndFocus(guarded); });
  requests.setNotifications(std::make_shared<platform::DBusNotifications>());
  requests.initializeNotificationPlugin();
  // With the services as context object, the connection ends when either side is destroyed. The
  // message is skipped while there is no root widget.
  QObject::connect(&requests, &SyncIncomingRequestCoordinator::inviteWaitsForVault, &services,
                   [guarded](const QString& name) {
                     QWidget* root = guarded ? guarded->rootWidget() : nullptr;
                     if (root) showInfoSnackBar(root, appTextsOrEnglish(root).syncInviteWaitsForVault(name));
                   });
  // An accepted request that no open session screen takes opens one on the
  // root navigator, also from the lock screen once unlocked.
  requests.setOpenSyncScreen([guarded](const QString&, const PendingAcceptedSync& pending) {
    if (guarded) openP2pSyncScreenForAcceptedRequest(guarded.data(), pending);
  });

  SignalingConnectionManager& signaling = services.signalingConnections();
  signaling.install();
  // A copy of the list, so the check below does not depend on the settings object staying
  // unchanged.
  const std::vector<SignalingServer> servers = services.settings().settings()->signalingServers;
  // One marked server is enough: flags false, true give a refresh, while false, false or an empty
  // list give none. Which servers are then connected is up to refreshFromSettings, not to this
  // check.
  if (std::any_of(servers.begin(), servers.end(), [](const SignalingServer& s) { return s.connectAtStart; }))
    signaling.refreshFromSettings();
}

void requestNotificationPermission(AppServices& services) {
  services.syncIncomingRequests().requestUserNotificationPermissions();
}

void onAppResumedForSync(AppServices& services) { services.syncIncomingRequests().onAppResumed(); }

void startExtensionServices(AppServices& services) {
  ExtensionBridge& extensionBridge = ExtensionBridge::of(services);
  // On a repeated call the suffix list is not loaded again and the dialog callback stays as it
  // was; only the server start below is requested again.
  if (!extensionBridge.coordinator().isBound()) {
    // Without the list only host matches remain; the bridge still starts.
    if (!bridge::loadPublicSuffixRules()) log::warn("bridge", "no public-suffix list: registrable domains not matched");
    QPointer<AppServices> guarded(&services);
    extensionBridge.coordinator().bindShowPairDialog(
        [guarded](ExtensionPairRequest request) { return showPairDialogOnRoot(guarded, std::move(request)); });
  }
  // Runs up to its first wait inside this call, then continues from the event loop. The pairing
  // callback is bound before this, so a request arriving early already finds it.
  startExtensionServer(&extensionBridge.server());
}

void initShareImport(AppServices& services) { services.shareImportCoordinator().init(services.messenger()); }

void scheduleShareImportFlush(AppServices& services) { services.shareImportCoordinator().scheduleFlush(); }

void wipeStagingFolder() { wipePrivateStagingDirectory(); }

}  // namespace ostrel
