/*
 * Keeps four things in step for browser pairings: the list in memory, its file, the key store and
 * a cache of session keys. Key store calls run on workers with copies of what they need, while the
 * list and the cache are touched only outside them. Adding stores the key before the record, and
 * removing takes the record out before the key, so a failure in between does not leave a listed
 * pairing without its key. After a wait the object may be gone, so members are used again only
 * behind a QPointer check.
 */
#include "app/bridge/extension_pairing_store.h"

#include <QPointer>
#include <exception>

#include "app/utils/worker_task.h"
#include "core/log.h"
#include "core/utils/files.h"

namespace ostrel {
namespace {

constexpr int kTouchWriteDelayMs = 1000;

}  // namespace

ExtensionPairingStore::ExtensionPairingStore(std::filesystem::path file, SecureKeyStore keyStore, const Clock& clock,
                                             QObject* parent)
    : QObject(parent), list_(std::move(file)), keyStore_(std::move(keyStore)), clock_(&clock) {
  // Every request stamps its pairing: the file is written once for a burst.
  touchWrite_.setSingleShot(true);
  touchWrite_.setInterval(kTouchWriteDelayMs);
  connect(&touchWrite_, &QTimer::timeout, this, [this] { persist(); });
}

// A pending stamp would be lost with the timer; flush() logs a failed write instead of throwing
// it.
ExtensionPairingStore::~ExtensionPairingStore() { flush(); }

void ExtensionPairingStore::load() {
  if (list_.isLoaded()) return;
  utils::createPrivateDirectories(list_.file().parent_path());
  list_.load();
}

// The whole list is written, so pending stamps go out with it and their timer can stop.
void ExtensionPairingStore::persist() {
  touchWrite_.stop();
  bridge::ExtensionPairingList::writeFile(list_.file(), list_.serialize());
}

void ExtensionPairingStore::flush() {
  if (!touchWrite_.isActive()) return;
  try {
    persist();
  } catch (const std::exception& e) {
    log::warn("bridge", std::string("[ExtensionServer] writing the pairings: ") + e.what());
  }
}

QCoro::Task<> ExtensionPairingStore::add(bridge::PairedExtension record, SecureBytes sessionKey) {
  load();
  QPointer<ExtensionPairingStore> self(this);
  const std::string pairingId = record.pairingId;
  // The worker gets its own copy, so the original can move into keys_ below.
  auto key = std::make_shared<SecureBytes>(sessionKey.clone());
  auto write = [store = keyStore_, pairingId, key] { bridge::writeSessionKey(store, pairingId, *key); };
  co_await runOnWorker(std::move(write));
  if (!self) co_return;
  std::vector<bridge::PairedExtension> replaced = list_.add(std::move(record));
  keys_.insert_or_assign(pairingId, std::move(sessionKey));
  for (const bridge::PairedExtension& old : replaced) keys_.erase(old.pairingId);
  persist();
  emit changed();
  // The replaced pairings' keys are never read again: they go now.
  for (const bridge::PairedExtension& old : replaced) {
    // Captures copies only, so the loop can go on even if the store is destroyed between two
    // deletions.
    auto drop = [store = keyStore_, id = old.pairingId] { bridge::deleteSessionKey(store, id); };
    try {
      co_await runOnWorker(std::move(drop));
    } catch (const std::exception& e) {
      // The new pairing already stands, so a leftover key must not fail the add.
      log::warn("bridge", std::string("[ExtensionServer] removing a replaced session key: ") + e.what());
    }
  }
}

// An id that is not listed still rewrites the file, emits changed() and has its key deleted.
QCoro::Task<> ExtensionPairingStore::remove(std::string pairingId) {
  load();
  const bridge::PairedExtension* record = list_.byPairingId(pairingId);
  // A copy, because the catch below needs the whole record after the list has dropped it.
  const std::optional<bridge::PairedExtension> removed =
      record ? std::optional<bridge::PairedExtension>(*record) : std::nullopt;
  list_.remove(pairingId);
  try {
    persist();
  } catch (const std::exception&) {
    // Still paired on disk: still listed, and its key still usable.
    if (removed) list_.add(*removed);
    throw;
  }
  keys_.erase(pairingId);
  emit changed();
  auto drop = [store = keyStore_, pairingId] { bridge::deleteSessionKey(store, pairingId); };
  // A failure here reaches the caller with the pairing already gone from list and file.
  co_await runOnWorker(std::move(drop));
}

void ExtensionPairingStore::rename(const std::string& pairingId, const std::string& label) {
  load();
  const bridge::PairedExtension* record = list_.byPairingId(pairingId);
  if (record == nullptr) return;
  const std::string before = record->label;
  if (!list_.rename(pairingId, label)) return;
  try {
    persist();
  } catch (const std::exception&) {
    // The file keeps the old name: so does the list the screens show.
    list_.rename(pairingId, before);
    throw;
  }
  emit changed();
}

void ExtensionPairingStore::touch(const std::string& pairingId) {
  load();
  if (!list_.touch(pairingId, clock_->nowMs())) return;
  // A running timer is not restarted, or steady requests would put the write off: touches at 0,
  // 400 and 900 ms share one write at about 1000 ms.
  if (!touchWrite_.isActive()) touchWrite_.start();
}

QCoro::Task<std::optional<SecureBytes>> ExtensionPairingStore::sessionKey(std::string pairingId) {
  if (const auto cached = keys_.find(pairingId); cached != keys_.end()) co_return cached->second.clone();
  QPointer<ExtensionPairingStore> self(this);
  auto read = [store = keyStore_, pairingId] { return bridge::readSessionKey(store, pairingId); };
  std::optional<SecureBytes> key;
  try {
    key = co_await runOnWorker(std::move(read));
  } catch (const std::exception& e) {
    log::warn("bridge", std::string("[ExtensionServer] reading a session key: ") + e.what());
    co_return std::nullopt;
  }
  // Kept only while the pairing is still there (it may have gone meanwhile).
  if (key && self && byPairingId(pairingId)) keys_.insert_or_assign(pairingId, key->clone());
  // Returned even when the pairing went meanwhile, so the caller has to look it up again, as
  // ExtensionSession::handleHello() does.
  co_return key;
}

}  // namespace ostrel

#include "moc_extension_pairing_store.cpp"
