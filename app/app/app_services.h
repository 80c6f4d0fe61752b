#pragma once

// The program's composition root: one object that owns every service, made in
// a fixed order by bootstrap() (tests make their own, tests/support/test_services.h).
// Screens reach it from their widget context with AppServices::of(widget);
// functions without a widget take the service they use as a parameter. No
// service has a static accessor of its own.
//
// Order of construction (each may use those above it):
//   clock, write block, preference and key-store handles, settings,
//   start-up preferences, remembered passwords and tips, controller (vault
//   list, open vaults, with hooks into the stores above), controller keys,
//   shell controller, app lock, clipboard auto-clear, language controller, trust manager,
//   rights, session-busy flags, incoming sync requests, signalling connections,
//   share-import coordinator.
// load() then reads what they keep, before any screen reads them: the
// settings (with the Argon2id write costs), the start-up preferences, then
// the language; the settings' key-store entry follows from a worker.
//
// Threads: key-store calls (the Secret Service over D-Bus) and key
// derivation run on workers (app/utils/worker_task.h) with copies of the
// handles here; the UI thread only reads and writes documents and settings.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/app_lock/app_lock_service.h"
#include "app/controllers/app_shell_controller.h"
#include "app/controllers/controller_keys.h"
#include "app/controllers/item_row_menus.h"
#include "app/l10n/language_controller.h"
#include "app/rights/rights_worker.h"
#include "app/sharing/share_import_coordinator.h"
#include "app/sharing/share_sheet.h"
#include "app/signaling/p2p_session_busy.h"
#include "app/signaling/signaling_connection_manager.h"
#include "app/signaling/sync_incoming_request_coordinator.h"
#include "app/utils/clipboard.h"
#include "channels/binary_messenger.h"
#include "core/controllers/controller.h"
#include "core/settings/preferences.h"
#include "core/settings/secure_key_store.h"
#include "core/settings/settings_service.h"
#include "core/settings/writes_blocked.h"
#include "core/sync/trust_manager.h"
#include "core/utils/clock.h"
#include "core/vault/app_data_paths.h"
#include "core/vault/startup_auto_open/vault_startup_prefs.h"
#include "core/vault/vault.h"
#include "core/vault/vault_password_store.h"
#include "core/vault/vault_password_tip_store.h"
#include "platform/api/file_picker.h"
#include "platform/api/lan_network.h"
#include "platform/api/local_notifications.h"
#include "platform/api/preference_store.h"
#include "platform/api/rtc_link.h"
#include "platform/api/secure_key_store.h"

namespace ostrel {

class DefaultSiteWriter;
class Navigator;
class SyncServer;
class WifiSyncLink;

// The platform stores the services keep their data in.
struct AppServicesStores {
  std::shared_ptr<platform::PreferenceStore> preferences;
  std::shared_ptr<platform::SecureKeyStore> keyStore;
  // No Secret Service answered: secrets live in memory for this run.
  bool keyStoreInMemory = false;
  // False while start-up still asks which store to use (keyStore is then a
  // PendingKeyStore); setKeyStoreChoice follows.
  bool keyStoreChosen = true;
};

struct AppServicesOptions {
  // Must outlive the services.
  const Clock* clock = &Clock::system();
  // The folder scanned for vaults; by default the data root's "Vaults".
  std::function<std::filesystem::path()> vaultsDirectory;
  // How clipboard clearings are timed; by default the event loop's timers.
  ClipboardAutoClear::Scheduler clipboardScheduler;
  // Hands a link to the desktop; by default QDesktopServices.
  std::function<bool(const QUrl&)> linkOpener;
  // The folder of the sync identity and trusted devices; by default the data root.
  std::function<std::filesystem::path()> syncStorageDir;
  // The desktop's notifications; by default none are posted.
  std::shared_ptr<platform::LocalNotifications> notifications;
  // How the signalling services time their reconnects; by default the event loop's timers.
  std::shared_ptr<PeriodicTimers> timers;
  // Where the program's folders are found (HOME and the XDG variables); by
  // default the process environment.
  EnvironmentLookup environment;
  // Ends the program with that exit code (after the secure erase); by default
  // the application's event loop ends with it.
  std::function<void(int)> exitProgram;
  // The system's file dialogs; by default QFileDialog.
  std::shared_ptr<platform::FilePicker> filePicker;
  // The "webrtc" facility; none leaves peer-to-peer sessions the relay.
  std::shared_ptr<platform::RtcLinkFactory> rtcLinks;
  // Where shared files and texts go; by default the save-a-copy dialog.
  std::shared_ptr<ShareSheet> shareSheet;
  // Makes each Wi-Fi sync screen's link to the network; by default one over
  // these services.
  std::function<std::shared_ptr<WifiSyncLink>()> wifiSyncLinks;
  // The interfaces' addresses and the host name; by default QNetworkInterface's.
  std::shared_ptr<platform::NetworkInfo> networkInfo;
  // mDNS announcing and browsing; none leaves the local-network sync to addresses.
  std::shared_ptr<platform::Mdns> mdns;
};

class AppServices : public QObject {
  Q_OBJECT
 public:
  using Stores = AppServicesStores;
  using Options = AppServicesOptions;

  explicit AppServices(Stores stores, Options options = {});
  ~AppServices() override;
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  // Reads the settings (the first run stores defaults placed from the view),
  // the start-up preferences and the language. Never throws: whatever cannot
  // be read is logged and replaced by defaults. The settings' one key-store
  // entry (the passphrase-derivation site) is read on a worker and arrives
  // later (passphraseSiteLoaded).
  void load(const std::function<std::optional<ViewGeometry>()>& firstView = {});

  // Makes the services reachable from root and every widget below it, and
  // records root as the controller's root context.
  void attachTo(QWidget* root);
  QWidget* rootWidget() const { return root_.data(); }

  // The services of the context's window, else the ones made last. Aborts
  // when there are none: a screen without services is a wiring fault.
  static AppServices& of(const QWidget* context);
  // The same, or nullptr, for widgets that also live outside the App.
  static AppServices* find(const QWidget* context) noexcept;
  // The services made last (what the static facades use).
  static AppServices& current();

  const Clock& clock() const { return *clock_; }
  const Preferences& preferences() const { return preferences_; }
  const SecureKeyStore& keyStore() const { return keyStore_; }
  bool keyStoreInMemory() const { return keyStoreInMemory_; }
  bool isKeyStoreChosen() const { return keyStoreChosen_; }
  // The start-up probe's answer.
  void setKeyStoreChoice(bool inMemory);
  WriteBlock& writeBlock() { return *writeBlock_; }
  SettingsService& settings() { return *settings_; }
  // The settings' key-store entry as the screens change it: from a worker.
  DefaultSiteWriter& defaultSiteWriter() { return *defaultSiteWriter_; }
  VaultStartupPrefs& startupPrefs() { return *startupPrefs_; }
  VaultPasswordStore& passwords() { return *passwords_; }
  VaultPasswordTipStore& passwordTips() { return *passwordTips_; }
  Controller& controller() { return *controller_; }
  ControllerKeys& controllerKeys() { return *controllerKeys_; }
  AppShellController& shellController() { return *shellController_; }
  // The root widget's navigator, for services that show a dialog or a screen
  // outside any screen; empty until the root is built.
  const std::shared_ptr<GlobalKey<Navigator>>& rootNavigatorKey() const { return rootNavigatorKey_; }
  AppLockService& appLock() { return *appLock_; }
  ClipboardAutoClear& clipboardAutoClear() { return *clipboardAutoClear_; }
  LanguageController& languageController() { return *languageController_; }
  // This device's sync identity and trusted peers; its identity and list
  // calls reach the key store and files, so they run on workers.
  TrustManager& trustManager() { return *trustManager_; }
  // Users, device mappings and the vaults' rights side files, on their own worker.
  RightsWorker& rights() { return *rights_; }
  // Set by the session screen while a peer is connected or a vault exchange runs.
  P2pSessionBusy& p2pSessionBusy() { return p2pSessionBusy_; }
  SyncIncomingRequestCoordinator& syncIncomingRequests() { return *syncIncomingRequests_; }
  SignalingConnectionManager& signalingConnections() { return *signalingConnections_; }
  // The Wi-Fi transfer's one server, made on first use; the Wi-Fi screen
  // binds it and attaches its routes.
  SyncServer& wifiSyncServer();
  // Share files the host handed over, shown once the app is unlocked.
  ShareImportCoordinator& shareImportCoordinator() { return *shareImportCoordinator_; }
  // The tree rows' menus; none until installed, and rows then have no menu.
  ItemRowMenus* itemRowMenus() const { return itemRowMenus_.get(); }
  void setItemRowMenus(std::unique_ptr<ItemRowMenus> menus) { itemRowMenus_ = std::move(menus); }

  // "en" or "fr": the settings' language, "default" following the system's
  // when it is one of them, else English.
  QString language() const;
  // The language of notifications: the settings' locale when it is "fr",
  // else English ("default" included).
  QString notificationLanguage() const;
  // Keeps the certificate first accepted from a server that allows an
  // untrusted one; a pin already there stays.
  void pinSignalingCertificate(const std::string& url, const std::string& sha256Hex);

  // What a new Vault takes: this clock, the device name of the settings, and
  // a rescan of the vault list after a rename.
  VaultContext vaultContext();

  // Whether the start-up reopen of the last session's vaults has run (once per run).
  bool startupReopenDone() const { return startupReopenDone_; }
  void markStartupReopenDone() { startupReopenDone_ = true; }

  // Hands the link to the desktop; true when it took it.
  bool openUrl(const QUrl& url) const;
  // The system's open, save and folder dialogs.
  platform::FilePicker& filePicker() const { return *filePicker_; }
  // The WebRTC stack of peer-to-peer sessions; may be null.
  const std::shared_ptr<platform::RtcLinkFactory>& rtcLinks() const { return rtcLinks_; }
  // The share sheet, held by its caller for the time of a share.
  std::shared_ptr<ShareSheet> shareSheetHandle() const { return shareSheet_; }
  // A new link for a Wi-Fi sync screen.
  std::shared_ptr<WifiSyncLink> newWifiSyncLink();
  // This device's network interfaces and host name.
  const std::shared_ptr<platform::NetworkInfo>& networkInfo() const { return networkInfo_; }
  // The mDNS facility of the local-network sync; may be null.
  const std::shared_ptr<platform::Mdns>& mdns() const { return mdns_; }

  const EnvironmentLookup& environment() const { return environment_; }
  void exitProgram(int code) const;

  // The host's side: its messenger and the plug-ins it registered.
  void setHost(std::unique_ptr<channels::BinaryMessenger> messenger, QStringList plugins);
  channels::BinaryMessenger* messenger() const { return messenger_.get(); }
  const QStringList& registeredPlugins() const { return plugins_; }

 signals:
  void keyStoreChosen();
  void passphraseSiteLoaded();
  // A device is no longer trusted (every device, for an empty id): every live
  // session with it ends at once. Emitted on the UI thread by whoever removed
  // the trust, once it is stored.
  void trustRemoved(const QString& deviceId);

 private:
  const Clock* clock_;
  std::shared_ptr<WriteBlock> writeBlock_;
  Preferences preferences_;
  SecureKeyStore keyStore_;
  bool keyStoreInMemory_ = false;
  bool keyStoreChosen_ = true;
  std::unique_ptr<SettingsService> settings_;
  std::unique_ptr<DefaultSiteWriter> defaultSiteWriter_;
  std::unique_ptr<VaultStartupPrefs> startupPrefs_;
  std::unique_ptr<VaultPasswordStore> passwords_;
  std::unique_ptr<VaultPasswordTipStore> passwordTips_;
  std::unique_ptr<Controller> controller_;
  std::unique_ptr<ControllerKeys> controllerKeys_;
  std::unique_ptr<AppShellController> shellController_;
  std::shared_ptr<GlobalKey<Navigator>> rootNavigatorKey_ = std::make_shared<GlobalKey<Navigator>>();
  std::unique_ptr<AppLockService> appLock_;
  std::unique_ptr<ClipboardAutoClear> clipboardAutoClear_;
  std::unique_ptr<LanguageController> languageController_;
  std::unique_ptr<TrustManager> trustManager_;
  std::unique_ptr<RightsWorker> rights_;
  P2pSessionBusy p2pSessionBusy_;
  std::unique_ptr<SyncIncomingRequestCoordinator> syncIncomingRequests_;
  std::unique_ptr<SignalingConnectionManager> signalingConnections_;
  std::unique_ptr<ShareImportCoordinator> shareImportCoordinator_;
  std::unique_ptr<SyncServer> wifiSyncServer_;
  std::unique_ptr<ItemRowMenus> itemRowMenus_;
  QString language_ = QStringLiteral("en");
  std::function<bool(const QUrl&)> linkOpener_;
  EnvironmentLookup environment_;
  std::function<void(int)> exitProgram_;
  std::shared_ptr<platform::FilePicker> filePicker_;
  std::shared_ptr<platform::RtcLinkFactory> rtcLinks_;
  std::shared_ptr<ShareSheet> shareSheet_;
  std::function<std::shared_ptr<WifiSyncLink>()> wifiSyncLinks_;
  std::shared_ptr<platform::NetworkInfo> networkInfo_;
  std::shared_ptr<platform::Mdns> mdns_;

  std::unique_ptr<channels::BinaryMessenger> messenger_;
  QStringList plugins_;
  QPointer<QWidget> root_;
  bool startupReopenDone_ = false;
};

}  // namespace ostrel
