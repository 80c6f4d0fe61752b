#pragma once

// The program's one secure key store (the Secret Service on Linux), opened at
// start-up by the services object, which hands every service a handle on it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"
#include "core/errors.h"
#include "platform/api/secure_key_store.h"

namespace ostrel {

// Entries the vault core keeps, each key followed by a vault id.
inline constexpr std::string_view kVaultPasswordKeyPrefix = "vault_password_";
inline constexpr std::string_view kVaultPasswordTipKeyPrefix = "vault_password_tip_";
inline constexpr std::string_view kVaultDemoKeyPrefix = "vault_demo_";
inline constexpr std::string_view kDeviceUnlockKeyPrefix = "key_";

// The store could not answer a read, or refused a change. Callers fail closed.
class KeyStoreError : public Error {
 public:
  using Error::Error;
};

inline std::string_view secretText(const SecureBytes& secret) noexcept {
  return {reinterpret_cast<const char*>(secret.data()), secret.size()};
}

// A handle on a key store; copies share it. A default handle has no store:
// every read and change on it fails with KeyStoreError.
class SecureKeyStore {
 public:
  SecureKeyStore() = default;
  explicit SecureKeyStore(std::shared_ptr<platform::SecureKeyStore> backend);

  bool isBound() const noexcept { return backend_ != nullptr; }

  // The stored text, or nothing when there is no entry. KeyStoreError when the
  // store cannot answer: an error must never read as "no entry".
  std::optional<SecureBytes> read(std::string_view key) const;
  // The same for entries that are not secret (tips, marks).
  std::optional<std::string> readText(std::string_view key) const;
  // The three answers without an exception; "unavailable" when unbound.
  platform::KeyStoreRead lookup(std::string_view key) const;

  void write(std::string_view key, std::string_view value) const;
  // A missing entry is no failure.
  void remove(std::string_view key) const;
  // Every entry of the program's service; fails when any is left.
  void deleteAll() const;

  // False for the in-memory store used when no Secret Service answers.
  bool keepsEntriesAfterExit() const;

 private:
  std::shared_ptr<platform::SecureKeyStore> backend_;
};

}  // namespace ostrel
