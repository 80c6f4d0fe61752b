#pragma once

// The key-value preference store of the process, bound at start-up.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "platform/api/preference_store.h"

namespace ostrel {

// A handle on a preference store; copies share it. Changes that do not reach
// the store raise IoError; so does every use of a handle without a store.
class Preferences {
 public:
  Preferences() = default;
  explicit Preferences(std::shared_ptr<platform::PreferenceStore> backend);

  // The store of the process, bound once at start-up (tests bind fakes).
  static void bind(std::shared_ptr<platform::PreferenceStore> backend);
  static Preferences shared();

  bool isBound() const noexcept { return backend_ != nullptr; }

  std::optional<std::string> getString(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;
  bool contains(std::string_view key) const;
  void setString(std::string_view key, std::string_view value) const;
  void setBool(std::string_view key, bool value) const;
  void remove(std::string_view key) const;
  void clear() const;

 private:
  platform::PreferenceStore& backend() const;
  std::shared_ptr<platform::PreferenceStore> backend_;
};

}  // namespace ostrel
