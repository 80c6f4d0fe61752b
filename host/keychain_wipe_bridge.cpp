#include "host/keychain_wipe_bridge.h"

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include "channels/method_channel.h"
#include "platform/linux/secure_key_store_factory.h"

namespace ostrel::host {

void installKeychainWipeChannel(channels::BinaryMessenger& messenger, std::function<KeychainWipeOutcome()> wipe) {
  const channels::MethodChannel channel(messenger, QString::fromLatin1(kKeychainWipeChannel));
  channel.setMethodCallHandler(
      [wipe = std::move(wipe)](const channels::MethodCall& call, channels::MethodResult result) {
        if (call.method != QLatin1String("deleteServiceItems")) {
          result.notImplemented();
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
        watcher->setFuture(QtConcurrent::run(wipe));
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
