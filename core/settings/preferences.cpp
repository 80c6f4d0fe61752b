/*
 * Passes reads and changes on to the shared preference store and turns a failed change into a
 * logged IoError. Every access goes through backend(), which raises when the handle has no store.
 * Only update holds the process-wide lock; the single setters do not take it.
 */
#include "core/settings/preferences.h"

#include <mutex>

#include "core/log.h"

namespace ostrel {
namespace {

// The store's reason goes to the log, while the exception names just the key.
void check(const platform::StoreResult& result, std::string_view key) {
  if (result) return;
  log::warn("preferences", "saving " + std::string(key) + " failed: " + result.reason());
  throw IoError("Could not save the preference " + std::string(key));
}

// One lock for every read-change-write: the process has one preference
// store, and the handles built by each worker all reach it.
std::mutex& updateMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Preferences::Preferences(std::shared_ptr<platform::PreferenceStore> backend) : backend_(std::move(backend)) {}

platform::PreferenceStore& Preferences::backend() const {
  if (!backend_) throw IoError("The preference store is not available");
  return *backend_;
}

std::optional<std::string> Preferences::getString(std::string_view key) const { return backend().getString(key); }
std::optional<bool> Preferences::getBool(std::string_view key) const { return backend().getBool(key); }
bool Preferences::contains(std::string_view key) const { return backend().contains(key); }
void Preferences::setString(std::string_view key, std::string_view value) const {
  check(backend().setString(key, value), key);
}
void Preferences::setBool(std::string_view key, bool value) const { check(backend().setBool(key, value), key); }
void Preferences::remove(std::string_view key) const { check(backend().remove(key), key); }
void Preferences::clear() const { check(backend().clear(), "(all)"); }

void Preferences::update(std::string_view key, const Change& change) const {
  platform::PreferenceStore& store = backend();
  // The lock is held while `change` runs. The mutex is not recursive, so a callback that called
  // update, even on another handle, would lock it twice on one thread.
  std::lock_guard lock(updateMutex());
  const std::optional<std::string> before = store.getString(key);
  const std::optional<std::string> after = change(before);
  // An unchanged text causes no write, and a key that was absent and stays absent causes no
  // removal.
  if (after == before) return;
  if (after)
    check(store.setString(key, *after), key);
  else
    check(store.remove(key), key);
}

}  // namespace ostrel
