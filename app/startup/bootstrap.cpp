#include "app/startup/bootstrap.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/app/app_services.h"
#include "app/app/pending_key_store.h"
#include "app/app/platform_plugins.h"
#include "app/app_lock/app_lock_platform_auth.h"
#include "app/channels/macos_window_title.h"
#include "app/item/menus/item_row_menus.h"
#include "app/startup/ostrel_app.h"
#include "app/startup/startup_steps.h"
#include "app/ui/widgets/focus_ring.h"
#include "app/ui/widgets/tooltip_style.h"
#include "app/utils/device_owner_authentication.h"
#include "app/utils/worker_pool.h"
#include "app/vaults/vault_deletion.h"
#include "channels/c_messenger.h"
#include "core/app_dirs.h"
#include "core/log.h"
#include "core/vault/app_data_paths.h"
#include "platform/linux/qt_file_picker.h"
#include "platform/linux/secure_key_store_factory.h"

namespace ostrel {
namespace {

// How long the exit lets key-store calls still out finish before it abandons
// them: a Secret Service that answers takes milliseconds, and what it was
// saving is kept; one that hangs would hold the end for its D-Bus timeout.
constexpr std::chrono::milliseconds kKeyStoreGraceAtExit{1500};

std::unique_ptr<AppServices>& servicesSlot() {
  static std::unique_ptr<AppServices> services;
  return services;
}

// Asks the session bus for the Secret Service on a worker (it can take
// seconds); until the answer is in, key-store calls wait in `pending`. Those
// calls are jobs that may hold every worker of the App, so the question runs
// on the worker kept for awaited jobs rather than queueing behind them.
void chooseKeyStoreOnWorker(AppServices& services, std::shared_ptr<PendingKeyStore> pending) {
  auto* probe = new QFutureWatcher<platform::SecureKeyStoreChoice>(&services);
  QObject::connect(probe, &QFutureWatcherBase::finished, &services, [probe, &services] {
    const platform::SecureKeyStoreChoice choice = probe->result();
    probe->deleteLater();
    if (choice.inMemory)
      log::warn("keystore", std::string(platform::kInMemoryKeyStoreNotice) + " (" + choice.reason + ")");
    services.setKeyStoreChoice(choice.inMemory);
  });
  // The worker hands the answer to the waiting calls itself: they wait on
  // workers, and the UI thread may never turn its loop again (it may be
  // tearing the application down, waiting for those very workers).
  probe->setFuture(runAwaitedJob([pending] {
    platform::SecureKeyStoreChoice choice = platform::openSecureKeyStore();
    pending->resolve(choice.store);
    return choice;
  }));
}

// Where the program keeps its support files (the staging folder) and its cache.
AppDirectories linuxAppDirectories() {
  const std::optional<std::string> xdgCache = processEnvironment()("XDG_CACHE_HOME");
  const std::optional<std::string> home = processEnvironment()("HOME");
  std::filesystem::path cache;
  if (xdgCache && !xdgCache->empty())
    cache = *xdgCache;
  else if (home && !home->empty())
    cache = std::filesystem::path(*home) / ".cache";
  return AppDirectories{AppDataPaths::supportRoot(), cache.empty() ? cache : cache / kLinuxDataFolderName};
}

// The window the App first draws in, for placing the item panes on the first run.
std::optional<ViewGeometry> firstViewOf(const QWidget* content) {
  const QWidget* window = content ? content->window() : nullptr;
  QSize size = window ? window->size() : QSize();
  const QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (size.isEmpty() && screen) size = screen->availableSize();
  if (size.isEmpty()) return std::nullopt;
  const double ratio = screen ? screen->devicePixelRatio() : 1.0;
  return ViewGeometry{size.width() * ratio, size.height() * ratio, ratio};
}

// The event loop has stopped: a coroutine awaiting a page or dialog the
// window took with it, or a worker, would stay suspended for good, its frame
// and what it holds never freed. Their answers are delivered here (the pages
// complete theirs as they go, the workers once done), so each resumes, finds
// its widgets gone and ends. A resumed flow may wait once more: a few rounds.
// Workers get a bounded wait: one may run until a service it serves stops,
// and the services stop only after this.
void finishWaitingFlows() {
  constexpr int kRounds = 4;
  QDeadlineTimer workers(std::chrono::seconds(3));
  for (int round = 0; round < kRounds; ++round) {
    appWorkers().waitForDone(int(std::max<qint64>(0, workers.remainingTime())));
    awaitedWorkers().waitForDone(int(std::max<qint64>(0, workers.remainingTime())));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace

int bootstrap(const OstrelHostContext* context) {
  if (context == nullptr) return 1;
  if (context->argc > 1 && context->argv[1] != nullptr && std::strcmp(context->argv[1], "multi_window") == 0) return 0;

  // The host's side: its messenger and the plug-ins it registers, each
  // binding its facility. Without its stores the App cannot run.
  PlatformPlugins plugins = registerPlatformPlugins(*context);
  if (!plugins.preferences || !plugins.secureStorage) {
    log::warn("startup", "the host registered no preference or secure-storage plug-in");
    return 1;
  }
  if (plugins.localAuthentication) DeviceOwnerAuthentication::bind(plugins.localAuthentication);
  // The workers' threads, while descriptors are still free.
  appWorkers();
  awaitedWorkers();

  // The stores (the preference file now; the key store once a worker has
  // asked the bus), then every service in the order AppServices states.
  servicesSlot().reset();
  setAppDirectories(linuxAppDirectories());
  auto pendingKeyStore = std::make_shared<PendingKeyStore>();
  AppServices::Options options;
  // Without a URL launcher a link is refused (its caller says so).
  options.linkOpener = plugins.urlLauncher ? plugins.urlLauncher : [](const QUrl&) { return false; };
  // Without a file-picker plug-in every dialog answers as cancelled.
  options.filePicker = plugins.filePicker ? plugins.filePicker : std::make_shared<platform::UnavailableFilePicker>();
  options.rtcLinks = plugins.webrtc;
  options.networkInfo = plugins.networkInfo;
  options.mdns = plugins.mdns;
  // Without a share-sheet plug-in every share fails (its caller says so).
  options.shareSheet = plugins.shareSheet ? plugins.shareSheet : std::make_shared<UnavailableShareSheet>();
  auto services = std::make_unique<AppServices>(
      AppServices::Stores{plugins.preferences, pendingKeyStore, false, /*keyStoreChosen=*/false}, std::move(options));
  chooseKeyStoreOnWorker(*services, pendingKeyStore);
  // Made now, so that its worker's thread starts while descriptors are free.
  VaultDeletions::of(*services);
  services->setHost(std::make_unique<channels::ImportedMessenger>(context->messenger), std::move(plugins.registered));
  auto* content = static_cast<QWidget*>(context->content_widget);

  // What the services keep, before anything reads it:
  // the settings (with the Argon2id costs of new key files) and the vault
  // start-up preferences,
  services->load([content] { return firstViewOf(content); });
  installItemRowMenus(*services);
  // the side panel's state,
  services->shellController().loadSidePanelMinimized();
  // the backup locations.
  initBackupLocationPrefs(*services);

  // The services that run for the whole session.
  startSyncServices(*services);
  requestNotificationPermission(*services);
  startExtensionServices(*services);
  initShareImport(*services);
  wipeStagingFolder();

  // After the first frame, as the host expects.
  QTimer::singleShot(0, [] {
    if (AppServices* made = servicesSlot().get(); made && made->messenger()) applyMacosWindowTitle(*made->messenger());
  });

  installKitTooltipStyle();
  // The root widget: splash, then the setup wizard or the shell, under the lock,
  // its keyboard focus ringed in the kit's style.
  installFocusRings();
  auto* root = new OstrelApp(*services, {}, content);
  if (content) {
    if (!content->layout()) {
      auto* layout = new QVBoxLayout(content);
      layout->setContentsMargins(0, 0, 0, 0);
    }
    content->layout()->addWidget(root);
  }
  // Device-owner authentication asks the host first; the App's own prompt
  // shows in the root when the host cannot.
  QPointer<QWidget> promptContext(root);
  services->appLock().bindPlatformAuth(
      std::make_shared<AppLockPlatformAuth>(*services->messenger(), [promptContext] { return promptContext.data(); }));
  root->show();

  // At exit the App's widgets go first, while the services they hold
  // references into still stand (the host's window would delete them only
  // after the services), then the flows that were waiting end, then the
  // services, all before QApplication tears down the hub.
  if (auto* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, [pendingKeyStore, rootWidget = QPointer<QWidget>(root)] {
      delete rootWidget.data();
      pendingKeyStore->abandon(kKeyStoreGraceAtExit);
      finishWaitingFlows();
      servicesSlot().reset();
    });
  }
  servicesSlot() = std::move(services);
  return 0;
}

}  // namespace ostrel
