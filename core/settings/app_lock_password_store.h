#pragma once

// The application password in the key store: "app_lock_password_hash",
// "app_lock_password_salt" and "app_lock_password_algo". A password exists
// when the hash entry holds a non-empty text. Every call reaches the key
// store, so callers run them on a worker. A store that cannot answer raises
// KeyStoreError: it never reads as "no password".

#include <string_view>

#include "core/settings/secure_key_store.h"

namespace ostrel {

inline constexpr const char* kAppLockHashKey = "app_lock_password_hash";
inline constexpr const char* kAppLockSaltKey = "app_lock_password_salt";
inline constexpr const char* kAppLockAlgoKey = "app_lock_password_algo";
inline constexpr std::string_view kAppLockAlgoPbkdf2 = "pbkdf2-sha256-v1";

class AppLockPasswordStore {
 public:
  explicit AppLockPasswordStore(SecureKeyStore store) : store_(std::move(store)) {}

  bool hasPassword() const;
  // The text as typed (not trimmed) against the stored hash, in either form,
  // compared in constant time. False when hash or salt is missing.
  bool validate(std::string_view password) const;
  // Writes the password in the current form with a fresh salt. The old
  // entries stay until the new ones are written and read back as valid; on
  // any failure they are put back and the error is raised.
  void write(std::string_view password) const;
  // Removes the three entries, the hash first, so that a removal cut short
  // reads as no password rather than as a broken one.
  void remove() const;

 private:
  SecureKeyStore store_;
};

}  // namespace ostrel
