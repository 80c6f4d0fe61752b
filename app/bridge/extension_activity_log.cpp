#include "app/bridge/extension_activity_log.h"

#include <QCoro/QCoroSignal>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "app/utils/worker_task.h"
#include "core/log.h"

namespace ostrel {

ExtensionActivityLog::ExtensionActivityLog(SecureKeyStore keyStore, QObject* parent)
    : QObject(parent), keyStore_(std::move(keyStore)) {}

ExtensionActivityLog::~ExtensionActivityLog() { emit idle(); }

QCoro::Task<> ExtensionActivityLog::load() {
  if (loaded_) co_return;
  QPointer<ExtensionActivityLog> self(this);
  // Two loads at once both read; the first answer is kept.
  auto read = [store = keyStore_]() -> std::optional<std::string> {
    try {
      return store.readText(bridge::kActivityLogKey);
    } catch (const std::exception& e) {
      log::warn("bridge", std::string("[ExtensionServer] reading the activity log: ") + e.what());
      return std::nullopt;
    }
  };
  const std::optional<std::string> stored = co_await runOnWorker(std::move(read));
  if (!self || loaded_) co_return;
  if (stored) entries_.loadFrom(*stored);
  loaded_ = true;
}

void ExtensionActivityLog::record(bridge::ExtensionActivityEntry entry) {
  entries_.record(std::move(entry));
  emit changed();
  scheduleWrite();
}

QCoro::Task<> ExtensionActivityLog::clear() {
  entries_.clear();
  emit changed();
  scheduleWrite();
  co_await flush();
}

QCoro::Task<> ExtensionActivityLog::flush() {
  if (writing_ || dirty_) co_await qCoro(this, &ExtensionActivityLog::idle);
}

void ExtensionActivityLog::scheduleWrite() {
  dirty_ = true;
  if (!writing_) writeLatest();
}

void ExtensionActivityLog::writeLatest() {
  dirty_ = false;
  writing_ = true;
  auto* watcher = new QFutureWatcher<void>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
    watcher->deleteLater();
    writing_ = false;
    if (dirty_)
      writeLatest();
    else
      emit idle();
  });
  // The log shows only what the user may see; a failed write is retried by the next.
  watcher->setFuture(QtConcurrent::run([store = keyStore_, text = entries_.serialize()] {
    try {
      store.write(bridge::kActivityLogKey, text);
    } catch (const std::exception& e) {
      log::warn("bridge", std::string("[ExtensionServer] storing the activity log: ") + e.what());
    }
  }));
}

}  // namespace ostrel
