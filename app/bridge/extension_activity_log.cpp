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

QCoro::Task<bool> ExtensionActivityLog::load() {
  if (loaded_) co_return true;
  QPointer<ExtensionActivityLog> self(this);
  loading_ = true;
  // Two loads at once both read; the first answer is kept.
  auto read = [store = keyStore_]() -> std::optional<std::optional<std::string>> {
    try {
      return store.readText(bridge::kActivityLogKey);
    } catch (const std::exception& e) {
      log::warn("bridge", std::string("[ExtensionServer] reading the activity log: ") + e.what());
      return std::nullopt;
    }
  };
  const std::optional<std::optional<std::string>> stored = co_await runOnWorker(std::move(read));
  if (!self) co_return false;
  loading_ = false;
  if (loaded_) co_return true;
  if (!stored) {
    // Nothing is written over what could not be read; whoever waits for a
    // write is released.
    if (!writing_) emit idle();
    co_return false;
  }
  // The stored history first, then what was recorded while it was unknown.
  bridge::ExtensionActivityEntries merged;
  if (*stored) merged.loadFrom(**stored);
  for (bridge::ExtensionActivityEntry& entry : entries_.entries()) merged.record(std::move(entry));
  entries_ = std::move(merged);
  loaded_ = true;
  if (dirty_ && !writing_) {
    writeLatest();
  } else if (!writing_) {
    emit idle();
  }
  co_return true;
}

void ExtensionActivityLog::record(bridge::ExtensionActivityEntry entry) {
  entries_.record(std::move(entry));
  emit changed();
  scheduleWrite();
}

QCoro::Task<bool> ExtensionActivityLog::clear() {
  entries_.clear();
  // What was stored no longer matters: the empty log replaces it.
  loaded_ = true;
  emit changed();
  scheduleWrite();
  co_await flush();
  co_return lastWriteStored_ && !dirty_;
}

QCoro::Task<> ExtensionActivityLog::flush() {
  // After a failed read the log stays dirty with nothing under way: there is
  // nothing to wait for (the read may also have failed, and said so, before
  // this was called).
  if (writing_ || loading_ || (dirty_ && loaded_)) co_await qCoro(this, &ExtensionActivityLog::idle);
}

void ExtensionActivityLog::scheduleWrite() {
  dirty_ = true;
  if (!loaded_) {
    // The stored history is read first (again, after a failed read).
    if (!loading_) load();
    return;
  }
  if (!writing_) writeLatest();
}

void ExtensionActivityLog::writeLatest() {
  dirty_ = false;
  writing_ = true;
  auto* watcher = new QFutureWatcher<bool>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
    watcher->deleteLater();
    writing_ = false;
    lastWriteStored_ = watcher->result();
    if (dirty_)
      writeLatest();
    else
      emit idle();
  });
  // The log shows only what the user may see; a failed write is retried by the next.
  watcher->setFuture(QtConcurrent::run(&appWorkers(), [store = keyStore_, text = entries_.serialize()] {
    try {
      store.write(bridge::kActivityLogKey, text);
      return true;
    } catch (const std::exception& e) {
      log::warn("bridge", std::string("[ExtensionServer] storing the activity log: ") + e.what());
      return false;
    }
  }));
}

}  // namespace ostrel

#include "moc_extension_activity_log.cpp"
