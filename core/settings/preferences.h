#pragma once

// A handle on the key-value preference store; the program's services object
// holds the one it opened at start-up and hands it to each service.

#include <functional>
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

  bool isBound() const noexcept { return backend_ != nullptr; }

  std::optional<std::string> getString(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;
  bool contains(std::string_view key) const;
  void setString(std::string_view key, std::string_view value) const;
  void setBool(std::string_view key, bool value) const;
  void remove(std::string_view key) const;
  void clear() const;

  // Read, change and write back one key under the lock every handle in the
  // process shares, so two workers that change the same key never lose one
  // change. `change` gets the stored text (nothing when absent) and returns the
  // new one (nothing removes the key); it must not use the store itself.
  using Change = std::function<std::optional<std::string>(std::optional<std::string>)>;
  void update(std::string_view key, const Change& change) const;

 private:
  platform::PreferenceStore& backend() const;
  std::shared_ptr<platform::PreferenceStore> backend_;
};

}  // namespace ostrel
