#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/api/preference_store.h"

namespace ostrel::platform {

// In-memory preference store for tests. Like the real one it keeps every value
// as text: a boolean is "true" or "false".
class FakePreferenceStore : public PreferenceStore {
 public:
  std::optional<std::string> getString(std::string_view key) override;
  std::optional<bool> getBool(std::string_view key) override;
  bool contains(std::string_view key) override;
  StoreResult setString(std::string_view key, std::string_view value) override;
  StoreResult setBool(std::string_view key, bool value) override;
  StoreResult remove(std::string_view key) override;
  StoreResult clear() override;

  // Every change fails (reads still work).
  void setFailWrites(bool on);

  // Direct access that bypasses the switch and the call count.
  void seed(const std::string& key, const std::string& value);
  std::optional<std::string> valueOf(const std::string& key) const;
  std::map<std::string, std::string> entries() const;
  // Every get, set, remove and clear, failed or not.
  int callCount() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
  bool failWrites_ = false;
  int calls_ = 0;
};

}  // namespace ostrel::platform
