#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/secure_key_store.h"

namespace ostrel {

inline constexpr std::size_t kMaxPasswordTipUtf16Units = 200;

// Per-vault password hints, in the key store under "vault_password_tip_" + id.
// An empty vault id makes every operation do nothing. Key-store errors
// (KeyStoreError) reach the caller.
class VaultPasswordTipStore {
 public:
  explicit VaultPasswordTipStore(SecureKeyStore keyStore);

  // The trimmed tip; nothing when there is none or it is blank.
  std::optional<std::string> readTip(std::string_view vaultId);
  // Trims the tip and keeps its first 200 UTF-16 units (never half a surrogate
  // pair); a blank result deletes the entry instead of storing it.
  void saveTip(std::string_view vaultId, const std::optional<std::string>& tip);
  void clearVault(std::string_view vaultId);

  // What saveTip stores for a tip: trimmed and cut as described there.
  static std::string normalizeTip(std::string_view tip);

 private:
  SecureKeyStore keyStore_;
};

}  // namespace ostrel
