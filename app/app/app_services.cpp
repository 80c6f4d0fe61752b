/*
 * Builds the program's services on the stores and options it is handed, wires them to each other
 * and takes them apart again. The constructor makes each service after the ones it refers to, then
 * lists the object so that it can be found without a widget. load() reads the stored settings and
 * start-up preferences and settles the language, while one key-store entry arrives later from a
 * worker. attachTo() leaves a pointer on the root widget, which find() looks for by climbing from
 * a widget to its parents. Many callbacks read the settings or the vault list through this object
 * at the moment they run, so they see current values but depend on it being alive.
 */
#include "app/app/app_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFutureWatcher>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/app/default_site_writer.h"
#include "app/l10n/app_locale.h"
#include "app/utils/device_owner_authentication.h"
#include "app/utils/worker_pool.h"
#include "app/wifi_sync/sync_server.h"
#include "app/wifi_sync/wifi_sync_link.h"
#include "core/log.h"
#include "core/sync/trust_manager.h"
#include "core/vault/vault_key_store_entries.h"
#include "platform/linux/qt_file_picker.h"
#include "platform/linux/qt_network_info.h"

namespace ostrel {
namespace {

constexpr const char* kServicesProperty = "ostrelAppServices";

// Every services object alive, oldest first; the facades use the last.
// Never destroyed: a services object may itself go during exit.
std::vector<AppServices*>& liveServices() {
  static auto* live = new std::vector<AppServices*>();
  return *live;
}

}  // namespace

// File picker, share sheet, network information, environment and clock get their default here when
// the option is empty. The link opener, exit handler and Wi-Fi link maker stay empty, and their
// default is chosen at each call instead. rtcLinks_ and mdns_ may remain null.
AppServices::AppServices(Stores stores, Options options)
    : clock_(options.clock ? options.clock : &Clock::system()),
      writeBlock_(std::make_shared<WriteBlock>()),
      preferences_(std::move(stores.preferences)),
      keyStore_(std::move(stores.keyStore)),
      keyStoreInMemory_(stores.keyStoreInMemory),
      keyStoreChosen_(stores.keyStoreChosen),
      linkOpener_(std::move(options.linkOpener)),
      environment_(options.environment ? std::move(options.environment) : processEnvironment()),
      exitProgram_(std::move(options.exitProgram)),
      filePicker_(options.filePicker ? std::move(options.filePicker) : std::make_shared<platform::QtFilePicker>()),
      rtcLinks_(std::move(options.rtcLinks)),
      shareSheet_(options.shareSheet ? std::move(options.shareSheet) : std::make_shared<SaveCopyShareSheet>()),
      wifiSyncLinks_(std::move(options.wifiSyncLinks)),
      networkInfo_(options.networkInfo ? std::move(options.networkInfo) : std::make_shared<platform::QtNetworkInfo>()),
      mdns_(std::move(options.mdns)) {
  settings_ = std::make_unique<SettingsService>(preferences_, keyStore_, writeBlock_);
  defaultSiteWriter_ = std::make_unique<DefaultSiteWriter>(*settings_);
  startupPrefs_ = std::make_unique<VaultStartupPrefs>(preferences_, writeBlock_);
  passwords_ = std::make_unique<VaultPasswordStore>(keyStore_, preferences_);
  passwordTips_ = std::make_unique<VaultPasswordTipStore>(keyStore_);
  // The hooks refer to the stores made just above, so those must exist before the controller and
  // outlive it.
  OpenVaultList::Hooks hooks = Controller::storeHooks(*startupPrefs_, *passwords_, *passwordTips_, keyStore_);
  // The key-store removals of a deleted vault run on a worker, on stores of their own.
  hooks.forgetVaultSecrets = [keyStore = keyStore_, preferences = preferences_](const std::string& vaultId) {
    // Copies of the handles and of the id are captured rather than this, so a removal still
    // running does not depend on the services object. The catch stays inside the job because an
    // exception leaving a pool thread would end the program.
    appWorkers().start([keyStore, preferences, vaultId] {
      try {
        VaultPasswordStore passwords(keyStore, preferences);
        VaultPasswordTipStore tips(keyStore);
        removeVaultKeyStoreEntries(vaultId, passwords, tips, keyStore);
      } catch (const std::exception& e) {
        log::warn("vault", std::string("removing a deleted vault's stored secrets failed: ") + e.what());
      }
    });
  };
  controller_ = std::make_unique<Controller>(std::move(hooks), std::move(options.vaultsDirectory));
  controllerKeys_ = std::make_unique<ControllerKeys>(*controller_);
  shellController_ = std::make_unique<AppShellController>(preferences_, controller_->openVaultList());
  appLock_ = std::make_unique<AppLockService>(AppLockService::Dependencies{
      keyStore_, clock_, PeriodicTimers::eventLoop(), [this] { return settings_->settings(); }, nullptr,
      [] { return DeviceOwnerAuthentication::isDeviceSupported(); }});
  clipboardAutoClear_ = std::make_unique<ClipboardAutoClear>(
      [this] { return settings_->settings()->clipboardAutoClearAfterSeconds; }, std::move(options.clipboardScheduler));
  languageController_ = std::make_unique<LanguageController>();
  trustManager_ = std::make_unique<TrustManager>(
      TrustManager::Dependencies{keyStore_, clock_, std::move(options.syncStorageDir), {}});
  // The clock pointer is captured by value, so the time function does not reach back into this
  // object.
  rights_ = std::make_unique<RightsWorker>(RightsService(keyStore_, [clock = clock_] { return clock->nowMs(); }));
  // The window and the invitation dialog are bound by start-up, once the
  // host and the root widget are there.
  const std::shared_ptr<PeriodicTimers> timers = options.timers ? options.timers : PeriodicTimers::eventLoop();
  SyncIncomingRequestDependencies requests;
  // The coordinator keeps the address of the lock's own state, so appLock_ has to be made earlier
  // and go later.
  requests.isLocked = &appLock_->isLocked();
  requests.hasOpenVault = [this] { return controller_->openVaultList().isNotEmpty(); };
  requests.notifications = std::move(options.notifications);
  requests.language = [this] { return notificationLanguage(); };
  requests.trust = SyncPeerTrust::from(*trustManager_);
  // The signalling connections get the address of this same flag below, so both see one busy
  // state.
  requests.sessionBusy = &p2pSessionBusy_;
  requests.clock = clock_;
  requests.timers = timers;
  syncIncomingRequests_ = std::make_unique<SyncIncomingRequestCoordinator>(std::move(requests));
  SignalingConnectionManagerDependencies signaling;
  signaling.servers = [this] { return settings_->settings()->signalingServers; };
  signaling.pinCertificate = [this](const std::string& url, const std::string& sha256Hex) {
    pinSignalingCertificate(url, sha256Hex);
  };
  signaling.trust = SyncPeerTrust::from(*trustManager_);
  signaling.sessionBusy = &p2pSessionBusy_;
  signaling.coordinator = syncIncomingRequests_.get();
  signaling.clock = clock_;
  signaling.timers = timers;
  signalingConnections_ = std::make_unique<SignalingConnectionManager>(std::move(signaling));
  shareImportCoordinator_ = std::make_unique<ShareImportCoordinator>(ShareImportCoordinator::Dependencies{
      &appLock_->isLocked(), [this] { return rootNavigatorKey_->currentState(); }, {}});
  // Listed last, so find() cannot return a half-built object, and a constructor that throws leaves
  // no entry behind.
  liveServices().push_back(this);
}

SyncServer& AppServices::wifiSyncServer() {
  if (!wifiSyncServer_) wifiSyncServer_ = std::make_unique<SyncServer>();
  return *wifiSyncServer_;
}

AppServices::~AppServices() {
  // Its handlers reach the screens' services: it goes first.
  wifiSyncServer_.reset();
  // The connections go before the coordinator they hand requests to.
  signalingConnections_.reset();
  syncIncomingRequests_.reset();
  // Members go in reverse order of declaration, so messenger_ goes before appLock_. The lock
  // therefore drops its platform authentication here, which may use that messenger.
  appLock_->bindPlatformAuth(nullptr);
  auto& live = liveServices();
  // Removal is by value because objects need not go in the order they came: with A then B listed,
  // destroying A leaves B current, and destroying B makes A current again.
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  // The property holds a plain pointer, so a root that outlives the services would otherwise lead
  // find() to a destroyed object. root_ is null when the widget went first.
  if (root_) root_->setProperty(kServicesProperty, QVariant());
  // Vaults close (and their keys go) before the stores they record into.
  controller_.reset();
}

void AppServices::load(const std::function<std::optional<ViewGeometry>()>& firstView) {
  // The record comes first because the language below is resolved from its locale.
  settings_->loadRecord(firstView);
  auto* site = new QFutureWatcher<std::optional<std::string>>(this);
  // Connected before setFuture so that a quick job's end is not missed. With this as context the
  // handler runs on this object's thread, and it is dropped if the services go first. The value is
  // in the settings before the signal tells listeners to read it.
  connect(site, &QFutureWatcherBase::finished, this, [this, site] {
    settings_->setLoadedPassphraseDerivationSite(site->result());
    site->deleteLater();
    emit passphraseSiteLoaded();
  });
  site->setFuture(QtConcurrent::run(
      &appWorkers(), [keyStore = keyStore_] { return SettingsService::readPassphraseDerivationSite(keyStore); }));
  try {
    startupPrefs_->init();
  } catch (const std::exception& e) {
    log::warn("startup", std::string("cannot clean the start-up preferences: ") + e.what());
  }
  language_ = resolveAppLocale(QString::fromStdString(settings_->locale()), QLocale::system().uiLanguages());
}

// A former root loses its pointer first, so its widgets no longer lead here. Null detaches without
// attaching anything.
void AppServices::attachTo(QWidget* root) {
  if (root_) root_->setProperty(kServicesProperty, QVariant());
  root_ = root;
  if (root) root->setProperty(kServicesProperty, QVariant::fromValue(static_cast<QObject*>(this)));
  controllerKeys_->setRootContext(root);
}

AppServices* AppServices::find(const QWidget* context) noexcept {
  // The nearest attached ancestor wins, context itself included. A null context skips the loop and
  // gets the newest services.
  for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
    const QVariant attached = w->property(kServicesProperty);
    if (attached.isValid()) {
      if (auto* services = qobject_cast<AppServices*>(attached.value<QObject*>())) return services;
    }
  }
  const auto& live = liveServices();
  return live.empty() ? nullptr : live.back();
}

AppServices& AppServices::of(const QWidget* context) {
  if (AppServices* services = find(context)) return *services;
  std::fputs("ostrel: a screen asked for the services before any were made\n", stderr);
  std::abort();
}

AppServices& AppServices::current() { return of(nullptr); }

void AppServices::setKeyStoreChoice(bool inMemory) {
  // Both flags are set before the signal, so a slot that reads them sees the new answer.
  keyStoreInMemory_ = inMemory;
  keyStoreChosen_ = true;
  emit keyStoreChosen();
}

QString AppServices::language() const { return language_; }

QString AppServices::notificationLanguage() const {
  const std::string locale = settings_->locale();
  // The locale is read on each call, while language() returns what load() resolved.
  return locale == "fr" ? QStringLiteral("fr") : QStringLiteral("en");
}

void AppServices::pinSignalingCertificate(const std::string& url, const std::string& sha256Hex) {
  // In place: the settings screen edits this very object, and a copy would
  // be overwritten (pin lost) by its next save.
  const std::shared_ptr<Settings> updated = settings_->settings();
  bool changed = false;
  for (SignalingServer& server : updated->signalingServers) {
    // Every entry with this address that allows an untrusted certificate and has no pin yet takes
    // it, duplicates included. When none does, nothing is saved.
    if (server.url != url || !server.allowUntrustedCertificate || !server.pinnedCertificateSha256.empty()) continue;
    server.pinnedCertificateSha256 = sha256Hex;
    changed = true;
  }
  if (!changed) return;
  try {
    // If saving fails, the pin still stands in the settings in memory.
    settings_->saveSettings(updated);
  } catch (const std::exception& e) {
    log::warn("signaling", std::string("the server's certificate could not be kept: ") + e.what());
  }
}

std::shared_ptr<WifiSyncLink> AppServices::newWifiSyncLink() {
  return wifiSyncLinks_ ? wifiSyncLinks_() : makeWifiSyncLink(*this);
}

VaultContext AppServices::vaultContext() {
  VaultContext context;
  context.clock = clock_;
  // The name is worked out when asked for, so a changed setting shows up in contexts already given
  // out.
  context.deviceName = [this] { return trustManager_->deviceNameForSignalingDisplay(*settings_->settings()); };
  context.renamed = [this] { controller_->vaultList().update(); };
  return context;
}

// With an application present, exit() only asks the event loop to end and then returns, so callers
// must expect their next lines to run. std::exit does not return.
void AppServices::exitProgram(int code) const {
  if (exitProgram_)
    exitProgram_(code);
  else if (QCoreApplication::instance() != nullptr)
    QCoreApplication::exit(code);
  else
    std::exit(code);
}

bool AppServices::openUrl(const QUrl& url) const {
  return linkOpener_ ? linkOpener_(url) : QDesktopServices::openUrl(url);
}

void AppServices::setHost(std::unique_ptr<channels::BinaryMessenger> messenger, QStringList plugins) {
  // A messenger set earlier is destroyed here, and pointers obtained from messenger() end with it.
  messenger_ = std::move(messenger);
  plugins_ = std::move(plugins);
}

}  // namespace ostrel

#include "moc_app_services.cpp"
