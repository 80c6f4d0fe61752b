/*
 * Keeps secrets in an in-memory map and plays out store failures on request. Each method holds the
 * one mutex, so a test can flip a switch while a worker uses the store. Reads and changes made
 * through SecureKeyStore are counted first, then checked against the switches, and a refused
 * change leaves the entries as they were. The switches erase nothing: entries can be read again
 * once unavailable is turned off.
 */
#include "platform/fake/fake_secure_key_store.h"

namespace ostrel::platform {

KeyStoreRead FakeSecureKeyStore::read(std::string_view key) {
  std::lock_guard lock(mutex_);
  ++calls_;
  // Checked before the lookup, so even a missing key reads as unavailable, not absent.
  if (unavailable_) return KeyStoreRead::unavailable("fake key store is unavailable");
  auto it = entries_.find(key);
  if (it == entries_.end()) return KeyStoreRead::absent();
  return KeyStoreRead::found(it->second);
}

StoreResult FakeSecureKeyStore::write(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  ++calls_;
  // A refusal here does not use up the countdown of failWriteAfter.
  if (unavailable_ || failWrites_) return StoreResult::failure("fake key store refused the write");
  // After failWriteAfter(2) two good writes take the counter from 2 to 0, the third write fails
  // here and sets -1, which means no failure is planned, and the fourth works.
  if (writesBeforeFailure_ == 0) {
    writesBeforeFailure_ = -1;  // one failure, then writes work again
    return StoreResult::failure("fake key store refused the write");
  }
  if (writesBeforeFailure_ > 0) --writesBeforeFailure_;
  entries_.insert_or_assign(std::string(key), std::string(value));
  // remove and deleteAll leave this record alone, so writerOf still answers for a key that is
  // gone; seed does not set it.
  writers_.insert_or_assign(std::string(key), std::this_thread::get_id());
  return StoreResult::success();
}

StoreResult FakeSecureKeyStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (unavailable_ || failRemoves_) return StoreResult::failure("fake key store refused the delete");
  auto it = entries_.find(key);
  if (it != entries_.end()) entries_.erase(it);
  return StoreResult::success();
}

StoreResult FakeSecureKeyStore::deleteAll() {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (unavailable_ || failRemoves_) return StoreResult::failure("fake key store refused the delete");
  entries_.clear();
  return StoreResult::success();
}

void FakeSecureKeyStore::setUnavailable(bool on) {
  std::lock_guard lock(mutex_);
  unavailable_ = on;
}

void FakeSecureKeyStore::setFailWrites(bool on) {
  std::lock_guard lock(mutex_);
  failWrites_ = on;
}

void FakeSecureKeyStore::failWriteAfter(int successfulWrites) {
  std::lock_guard lock(mutex_);
  // 0 makes the next write fail; a negative number calls off a planned failure.
  writesBeforeFailure_ = successfulWrites;
}

void FakeSecureKeyStore::setFailRemoves(bool on) {
  std::lock_guard lock(mutex_);
  failRemoves_ = on;
}

void FakeSecureKeyStore::setKeepsEntriesAfterExit(bool on) {
  std::lock_guard lock(mutex_);
  // Changes only what keepsEntriesAfterExit reports, not the entries.
  keepsEntries_ = on;
}

bool FakeSecureKeyStore::keepsEntriesAfterExit() const {
  std::lock_guard lock(mutex_);
  return keepsEntries_;
}

void FakeSecureKeyStore::seed(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(key, value);
}

std::optional<std::string> FakeSecureKeyStore::valueOf(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool FakeSecureKeyStore::contains(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return entries_.find(key) != entries_.end();
}

std::map<std::string, std::string> FakeSecureKeyStore::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

int FakeSecureKeyStore::callCount() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<std::thread::id> FakeSecureKeyStore::writerOf(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = writers_.find(key);
  if (it == writers_.end()) return std::nullopt;
  return it->second;
}

}  // namespace ostrel::platform
