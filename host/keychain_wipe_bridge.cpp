#include "host/keychain_wipe_bridge.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "channels/method_channel.h"
#include "platform/linux/secure_key_store_factory.h"

namespace ostrel::host {
namespace {

// The wipe's own thread, never Qt's global pool: a wipe waits on the Secret
// Service (up to its D-Bus timeout when that hangs), and the raster engine
// paints on the global pool with the UI thread waiting. Its thread starts
// now, while descriptors are free, and stays. A child of the application,
// which waits for it at exit.
QThreadPool* newWipeWorker() {
  auto* pool = new QThreadPool(QCoreApplication::instance());
  pool->setObjectName(QStringLiteral("keychainWipe"));
  pool->setMaxThreadCount(1);
  pool->setExpiryTimeout(-1);
  pool->start([] {});
  return pool;
}

}  // namespace

void installKeychainWipeChannel(channels::BinaryMessenger& messenger, std::function<KeychainWipeOutcome()> wipe) {
  const channels::MethodChannel channel(messenger, QString::fromLatin1(kKeychainWipeChannel));
  QThreadPool* worker = newWipeWorker();
  channel.setMethodCallHandler([wipe = std::move(wipe), worker = QPointer<QThreadPool>(worker)](
                                   const channels::MethodCall& call, channels::MethodResult result) {
    if (call.method != QLatin1String("deleteServiceItems")) {
      result.notImplemented();
      return;
    }
    // Gone only as the application ends.
    if (!worker) {
      result.error(QStringLiteral("keychain_wipe_incomplete"), QStringLiteral("The program is ending."));
      return;
    }
    auto* watcher = new QFutureWatcher<KeychainWipeOutcome>();
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, result] {
      watcher->deleteLater();
      const KeychainWipeOutcome outcome = watcher->result();
      if (outcome.complete)
        result.success();
      else
        result.error(QStringLiteral("keychain_wipe_incomplete"),
                     QStringLiteral("Some secure storage entries could not be deleted: ") +
                         QString::fromStdString(outcome.failure));
    });
    watcher->setFuture(QtConcurrent::run(worker.data(), wipe));
  });
}

KeychainWipeOutcome wipeSecretServiceEntries() {
  // The same choice the App makes: a Secret Service that answers gets its
  // entries deleted and searched for again; none at all means the App kept
  // its secrets in memory, and nothing outlived it.
  const platform::SecureKeyStoreChoice choice = platform::openSecureKeyStore();
  if (choice.inMemory) return {};
  const platform::StoreResult result = choice.store->deleteAll();
  if (result.ok()) return {};
  return {false, result.reason()};
}

}  // namespace ostrel::host
