#include "core/sync/received_vault_install.h"

#include <ctime>

#include "core/vault/vault.h"
#include "core/vault/vault_name_reservation.h"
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

// The free folder for the name: a vault there refuses it, anything else of
// that name is set aside, never destroyed.
fs::path clearedTarget(const fs::path& vaultsDirectory, std::string_view name, std::int64_t nowMs) {
  const fs::path target = vaultPathForValidName(vaultsDirectory, name);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    if (fs::exists(target / kVaultIdFileName, ec)) throw VaultNameTakenError("Vault with this name already exists");
    fs::rename(target, target.string() + ".leftover-" + utcStamp(nowMs));
  }
  return target;
}

// The name held until the vault stands there, as every new vault's is.
VaultNameReservation reservedTarget(const fs::path& target) {
  std::optional<VaultNameReservation> held = VaultNameReservation::tryReserve(target);
  if (!held) throw VaultNameTakenError("Vault with this name already exists");
  return std::move(*held);
}

}  // namespace

fs::path installReceivedVault(const ReceivedVaultInstall& install) {
  const fs::path target = clearedTarget(install.vaultsDirectory, install.name, install.nowMs);
  const VaultNameReservation held = reservedTarget(target);
  Vault staged;
  staged.open(install.stagingPath, install.transferKey.view());
  try {
    const ByteView password = install.password.view();
    staged.cloneVault(target, std::string_view(reinterpret_cast<const char*>(password.data()), password.size()));
  } catch (...) {
    staged.close();
    throw;
  }
  staged.close();
  return target;
}

fs::path installReceivedVaultFolder(const fs::path& stagingPath, const fs::path& vaultsDirectory, std::string_view name,
                                    std::int64_t nowMs) {
  const fs::path target = clearedTarget(vaultsDirectory, name, nowMs);
  const VaultNameReservation held = reservedTarget(target);
  fs::create_directories(vaultsDirectory);
  std::error_code ec;
  fs::rename(stagingPath, target, ec);
  if (ec) {
    // The staging folder may lie on another file system than the vaults.
    fs::create_directory(target);
    try {
      fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
      for (const fs::directory_entry& entry : fs::directory_iterator(stagingPath))
        fs::copy_file(entry.path(), target / entry.path().filename());
    } catch (...) {
      // Only what this call created goes: no half vault is left listed.
      fs::remove_all(target, ec);
      throw;
    }
  }
  return target;
}

}  // namespace ostrel
