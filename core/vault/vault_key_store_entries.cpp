/*
 * Clears a vault's entries from the password, tip and secure key stores by running each removal as
 * a small lambda through one shared helper, which logs a failure and remembers the first.
 */
#include "core/vault/vault_key_store_entries.h"

#include <exception>
#include <functional>
#include <string>

#include "core/log.h"

namespace ostrel {

void removeVaultKeyStoreEntries(std::string_view vaultId, VaultPasswordStore& passwords, VaultPasswordTipStore& tips,
                                const SecureKeyStore& keyStore) {
  if (vaultId.empty()) return;
  const std::string id(vaultId);
  std::exception_ptr firstFailure;
  auto step = [&](const char* what, const std::function<void()>& run) {
    try {
      run();
    } catch (const std::exception& e) {
      log::warn("vault", std::string("removing the ") + what + " of vault " + id + " failed: " + e.what());
      // Later failures are logged but do not replace the first. The exception pointer keeps its
      // original type for the rethrow at the end.
      if (!firstFailure) firstFailure = std::current_exception();
    }
  };
  step("remembered password", [&] { passwords.clearVault(id); });
  step("password tip", [&] { tips.clearVault(id); });
  step("device-unlock key", [&] { keyStore.remove(std::string(kDeviceUnlockKeyPrefix) + id); });
  step("demo mark", [&] { keyStore.remove(std::string(kVaultDemoKeyPrefix) + id); });
  if (firstFailure) std::rethrow_exception(firstFailure);
}

}  // namespace ostrel
