#include "core/sync/received_vault_install.h"

#include <ctime>

#include "core/vault/vault.h"
#include "core/vault/vault_paths.h"

namespace ostrel {
namespace fs = std::filesystem;

namespace {

std::string utcStamp(std::int64_t nowMs) {
  const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace

fs::path installReceivedVault(const ReceivedVaultInstall& install) {
  const fs::path target = vaultPathForValidName(install.vaultsDirectory, install.name);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    if (fs::exists(target / kVaultIdFileName, ec)) throw VaultNameTakenError("Vault with this name already exists");
    fs::rename(target, target.string() + ".leftover-" + utcStamp(install.nowMs));
  }
  Vault staged;
  staged.open(install.stagingPath, install.transferKey.view());
  try {
    staged.cloneVault(target, install.password);
  } catch (...) {
    staged.close();
    throw;
  }
  staged.close();
  return target;
}

}  // namespace ostrel
