#include <openssl/crypto.h>

#include <QApplication>
#include <QDBusConnection>
#include <QThreadPool>
#include <cstdio>
#include <memory>
#include <string>

#include "channels/c_messenger.h"
#include "channels/messenger_hub.h"
#include "host/app_loader.h"
#include "host/app_lock_auth_bridge.h"
#include "host/instance_hand_off.h"
#include "host/keychain_wipe_bridge.h"
#include "host/main_host_window.h"
#include "host/plugin_table.h"
#include "host/polkit_authority.h"
#include "host/share_import_bridge.h"
#include "host/tour_hook.h"
#include "host/window_channel.h"
#include "ostrel/build_config.h"
#include "platform/linux/bus_probe.h"

int main(int argc, char** argv) {
  // OpenSSL's own clean-up at exit would free what worker threads, still
  // ending after QThread::wait() has returned, free again as they end: the
  // process ends with OpenSSL in place instead. First, before any other use.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // A bus that takes connections and never answers would hold the UI thread
  // for good (Qt's accessibility bridge asks the session bus as the first
  // widget changes): one that has not answered by the time the window is
  // due is left out of this run. Before any thread: it sets the environment.
  const ostrel::platform::StartBuses buses = ostrel::platform::setAsideSilentBuses();
  for (const std::string& line : buses.lines) std::fprintf(stderr, "ostrel-vault: %s\n", line.c_str());
  // A bus not there yet may come up silent a moment later, when Qt connects
  // to it on the UI thread: Qt is kept off a session bus that did not answer.
  if (!buses.sessionAnswers) {
    for (const std::string& line : ostrel::platform::keepQtOffTheSessionBus())
      std::fprintf(stderr, "ostrel-vault: %s\n", line.c_str());
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("ostrel-vault");
  QApplication::setOrganizationName("ostrel-vault");
  QApplication::setDesktopFileName("ostrel-vault");
  // The App shows it (the lock screen's version line).
  QApplication::setApplicationVersion(ostrel::build::kVersion);
  // Closing the main window quits the program.
  QApplication::setQuitOnLastWindowClosed(true);
  ostrel::host::applyTourPaletteFromEnvironment();

  const bool secondaryEngine = argc > 1 && qstrcmp(argv[1], "multi_window") == 0;
  const QString sharePath = ostrel::host::shareFileFromArguments(QCoreApplication::arguments());
  ostrel::host::InstanceHandOffServer handOff;
  if (!secondaryEngine) {
    if (const std::optional<int> rc = ostrel::host::claimInstance(handOff, sharePath)) return *rc;
  }

  // Declared before the hub, so the handlers the hub holds go first.
  ostrel::host::ShareImportBridge shareImport;
  ostrel::channels::MessengerHub hub;
  ostrel::host::MainHostWindow window;
  const std::unique_ptr<ostrel::host::TourHook> tour = ostrel::host::tourHookFromEnvironment(&window);
  shareImport.registerOn(hub.hostEnd());
  // Connecting waits on the UI thread: only to a system bus that answered at the start (without it the
  // App's own prompt serves).
  QDBusConnection systemBus =
      buses.systemAnswers ? QDBusConnection::systemBus() : QDBusConnection(QStringLiteral("ostrel-no-system-bus"));
  const auto authBridge = ostrel::host::AppLockAuthBridge::registerOn(
      hub.hostEnd(), std::make_unique<ostrel::host::PolkitAuthority>(std::move(systemBus)));
  ostrel::host::installKeychainWipeChannel(hub.hostEnd(), &ostrel::host::wipeSecretServiceEntries);
  ostrel::host::installWindowChannel(hub.hostEnd(), &window, [authBridge] { return authBridge->isPrompting(); });

  // The share file this start was given, then those of later starts.
  if (!sharePath.isEmpty()) shareImport.handleOpenFile(sharePath);
  QObject::connect(&handOff, &ostrel::host::InstanceHandOffServer::shareFileReceived, &handOff,
                   [&shareImport](const QString& path) { shareImport.handleOpenFile(path); });
  QObject::connect(&handOff, &ostrel::host::InstanceHandOffServer::activationRequested, &window,
                   [&window] { ostrel::host::restoreAndFocus(window); });

  QString error;
  const OstrelAppMainFn appMain = ostrel::host::loadApp(QCoreApplication::applicationDirPath(), &error);
  if (!appMain) {
    std::fprintf(stderr, "ostrel-vault: cannot load the application library: %s\n", qPrintable(error));
    return 1;
  }

  OstrelHostContext context{};
  context.argc = argc;
  context.argv = argv;
  context.messenger = ostrel::channels::exportMessenger(hub.appEnd());
  context.content_widget = window.contentWidget();
  context.register_plugins = &ostrel::host::registerMainPlugins;
  context.host_data = nullptr;
  if (const int rc = appMain(&context); rc != 0) return rc;
  // A secondary-window engine returns without building anything.
  if (secondaryEngine) return 0;

  window.show();
  const int rc = QApplication::exec();
  // Pooled workers end while the crypto library is still set up; one that
  // outlived its clean-up at exit would free its thread state twice. The
  // App's own pool is a child of the application.
  for (QThreadPool* pool : app.findChildren<QThreadPool*>(Qt::FindDirectChildrenOnly)) pool->waitForDone();
  QThreadPool::globalInstance()->waitForDone();
  return rc;
}
