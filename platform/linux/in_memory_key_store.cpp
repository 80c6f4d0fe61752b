/*
 * Keeps secrets in a map guarded by one mutex and overwrites a value with zeros before it is
 * dropped or replaced. The public operations take the lock themselves. wipeAll takes none, so
 * deleteAll locks before calling it, and the destructor relies on no other call still running.
 */
#include "platform/linux/in_memory_key_store.h"

#include <string.h>  // explicit_bzero

namespace ostrel::platform {
namespace {
void wipe(std::string& s) {
  if (s.capacity() > 0) explicit_bzero(s.data(), s.capacity());
  s.clear();
}
}  // namespace

InMemoryKeyStore::~InMemoryKeyStore() { wipeAll(); }

KeyStoreRead InMemoryKeyStore::read(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return KeyStoreRead::absent();
  return KeyStoreRead::found(it->second);
}

StoreResult InMemoryKeyStore::write(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // Wiped before assign, which may reallocate and free the old buffer with the secret still in
    // it.
    wipe(it->second);
    it->second.assign(value);
  } else {
    entries_.emplace(std::string(key), std::string(value));
  }
  return StoreResult::success();
}

StoreResult InMemoryKeyStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    wipe(it->second);
    entries_.erase(it);
  }
  // An absent key is no failure: the entry is gone either way.
  return StoreResult::success();
}

StoreResult InMemoryKeyStore::deleteAll() {
  std::lock_guard lock(mutex_);
  wipeAll();
  return StoreResult::success();
}

void InMemoryKeyStore::wipeAll() {
  for (auto& [key, value] : entries_) wipe(value);
  entries_.clear();
}

}  // namespace ostrel::platform
