/*
 * Keeps preferences as text in one in-memory map, behind a mutex that each method takes. The
 * PreferenceStore methods count the call first, and those that change something then ask the
 * failure switch, so a refused change is counted but leaves the map as it was. The methods meant
 * for the test itself skip both steps.
 */
#include "platform/fake/fake_preference_store.h"

namespace ostrel::platform {

std::optional<std::string> FakePreferenceStore::getString(std::string_view key) {
  std::lock_guard lock(mutex_);
  ++calls_;
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<bool> FakePreferenceStore::getBool(std::string_view key) {
  std::lock_guard lock(mutex_);
  ++calls_;
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // Only these two exact spellings read as a boolean. A stored "1" gives nullopt, just as a
  // missing key does, although contains answers true for it.
  if (it->second == "true") return true;
  if (it->second == "false") return false;
  return std::nullopt;
}

bool FakePreferenceStore::contains(std::string_view key) {
  std::lock_guard lock(mutex_);
  ++calls_;
  return values_.find(key) != values_.end();
}

StoreResult FakePreferenceStore::setString(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failWrites_) return StoreResult::failure("fake preference store refused the write");
  values_.insert_or_assign(std::string(key), std::string(value));
  return StoreResult::success();
}

StoreResult FakePreferenceStore::setBool(std::string_view key, bool value) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failWrites_) return StoreResult::failure("fake preference store refused the write");
  // Goes into the same map as the strings, so getString on this key gives "true" or "false" as
  // text.
  values_.insert_or_assign(std::string(key), value ? "true" : "false");
  return StoreResult::success();
}

StoreResult FakePreferenceStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failWrites_) return StoreResult::failure("fake preference store refused the write");
  // A missing key is a success too; only the switch makes a removal fail.
  auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
  return StoreResult::success();
}

StoreResult FakePreferenceStore::clear() {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failWrites_) return StoreResult::failure("fake preference store refused the write");
  values_.clear();
  return StoreResult::success();
}

void FakePreferenceStore::setFailWrites(bool on) {
  std::lock_guard lock(mutex_);
  failWrites_ = on;
}

void FakePreferenceStore::seed(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(key, value);
}

std::optional<std::string> FakePreferenceStore::valueOf(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> FakePreferenceStore::entries() const {
  std::lock_guard lock(mutex_);
  // Copied as a range because values_ has a different comparator, and so a different type, than
  // the returned map.
  return {values_.begin(), values_.end()};
}

int FakePreferenceStore::callCount() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace ostrel::platform
