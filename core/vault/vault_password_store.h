#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/secure_bytes.h"
#include "core/settings/preferences.h"
#include "core/settings/secure_key_store.h"

namespace ostrel {

inline constexpr const char* kRememberPasswordIdsKey = "vault_remember_password_ids";

// Remembered vault passwords: the password of each vault whose owner turned
// remembering on, in the key store under "vault_password_" + id. The set of
// such ids in the preference store is the authority: a stored password is used
// only while its id is in the set. Stores what it is given and never checks it.
// An empty vault id makes every operation do nothing. Store errors
// (KeyStoreError, IoError) reach the caller.
class VaultPasswordStore {
 public:
  VaultPasswordStore(SecureKeyStore keyStore, Preferences preferences);

  // Writes the entry when the password is not empty; leaves the set alone.
  void savePassword(std::string_view vaultId, std::string_view password);
  // On adds the id (stores no password); off deletes the password, then takes
  // the id out, so a failed preference write leaves an id without a password.
  void setRememberEnabled(std::string_view vaultId, bool on);
  bool isRememberEnabled(std::string_view vaultId);
  // Nothing while remembering is off or when no password is stored.
  std::optional<SecureBytes> readPassword(std::string_view vaultId);
  // After a typed password opened the vault: stored only when remembering is on.
  void persistAfterSuccessfulUnlock(std::string_view vaultId, std::string_view password);
  void clearVault(std::string_view vaultId);

  // The stored set: non-null elements by their text form; anything unreadable is empty.
  static std::set<std::string> decodeRememberedIds(const std::optional<std::string>& text);
  // The ids sorted by UTF-16 code units, as a JSON array of texts.
  static std::string encodeRememberedIds(const std::set<std::string>& ids);

 private:
  std::set<std::string> readSet();

  SecureKeyStore keyStore_;
  // The set is changed through Preferences::update: every store object of the
  // process (each worker builds its own) takes the same lock.
  Preferences preferences_;
};

}  // namespace ostrel
