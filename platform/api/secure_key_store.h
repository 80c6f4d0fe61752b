#pragma once

// The system's secret store, as the core sees it: text entries under text keys,
// all of the program's entries under one service name. Implementations never
// throw; the core turns failures into errors.

#include <string.h>  // explicit_bzero

#include <string>
#include <string_view>
#include <utility>

#include "platform/api/store_result.h"

namespace ostrel::platform {

inline constexpr const char* kKeyStoreServiceName = "com.ostrel.vault";

// A read tells "there is no entry" (absent) apart from "the store could not
// answer" (unavailable: locked, refused, failed); callers fail closed on the latter.
enum class KeyStoreStatus { found, absent, unavailable };

// The answer to a read. Holds the secret only when found and wipes it when released.
class KeyStoreRead {
 public:
  static KeyStoreRead found(std::string value) { return KeyStoreRead(KeyStoreStatus::found, std::move(value), {}); }
  static KeyStoreRead absent() { return KeyStoreRead(KeyStoreStatus::absent, {}, {}); }
  static KeyStoreRead unavailable(std::string reason) {
    return KeyStoreRead(KeyStoreStatus::unavailable, {}, std::move(reason));
  }

  KeyStoreRead(KeyStoreRead&& other) noexcept
      : status_(other.status_), value_(std::move(other.value_)), reason_(std::move(other.reason_)) {
    other.wipe();
  }
  KeyStoreRead& operator=(KeyStoreRead&& other) noexcept {
    if (this != &other) {
      wipe();
      status_ = other.status_;
      value_ = std::move(other.value_);
      reason_ = std::move(other.reason_);
      other.wipe();
    }
    return *this;
  }
  KeyStoreRead(const KeyStoreRead&) = delete;
  KeyStoreRead& operator=(const KeyStoreRead&) = delete;
  ~KeyStoreRead() { wipe(); }

  KeyStoreStatus status() const noexcept { return status_; }
  bool isFound() const noexcept { return status_ == KeyStoreStatus::found; }
  bool isAbsent() const noexcept { return status_ == KeyStoreStatus::absent; }
  bool isUnavailable() const noexcept { return status_ == KeyStoreStatus::unavailable; }
  // The stored text; empty unless found.
  const std::string& value() const noexcept { return value_; }
  // Why the store could not answer; empty unless unavailable.
  const std::string& reason() const noexcept { return reason_; }

 private:
  KeyStoreRead(KeyStoreStatus status, std::string value, std::string reason)
      : status_(status), value_(std::move(value)), reason_(std::move(reason)) {}
  void wipe() noexcept {
    // The whole buffer: a moved-from short string keeps its old bytes beyond size().
    if (value_.capacity() > 0) explicit_bzero(value_.data(), value_.capacity());
    value_.clear();
  }

  KeyStoreStatus status_;
  std::string value_;
  std::string reason_;
};

class SecureKeyStore {
 public:
  virtual ~SecureKeyStore() = default;

  virtual KeyStoreRead read(std::string_view key) = 0;
  // Stores the text under the key, replacing an entry that is there.
  virtual StoreResult write(std::string_view key, std::string_view value) = 0;
  // Removes the entry; a missing entry is no failure.
  virtual StoreResult remove(std::string_view key) = 0;
  // Removes every entry of the program's service (the secure erase). Fails when
  // any entry is still there afterwards.
  virtual StoreResult deleteAll() = 0;
  // False for a store that lives only as long as the process.
  virtual bool keepsEntriesAfterExit() const = 0;
  // At exit: calls still waiting on the store's service end as failures at
  // once, and later ones fail without asking it, so no worker holds the
  // program's end back for a service that does not answer. For good.
  virtual void abandonCalls() {}
};

}  // namespace ostrel::platform
