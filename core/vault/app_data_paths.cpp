/*
 * Works out the data root for a platform and the vaults directory below it, as path text. The
 * environment comes in as a lookup function, so the same rules run on getenv or on a fixed map.
 * supportRoot and vaultsDirectory apply them to this process and read the environment again on
 * each call.
 */
#include "core/vault/app_data_paths.h"

#include "core/app_dirs.h"
#include "core/utils/text.h"
#include "core/vault/vault_paths.h"

#include <cstdlib>

namespace ostrel {

namespace fs = std::filesystem;

EnvironmentLookup processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    // A variable that is set but empty gives an empty string, not none.
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

EnvironmentLookup environmentFromMap(std::map<std::string, std::string> variables) {
  // The lookup owns the map, so it can outlive the caller's variables.
  return [vars = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string AppDataPaths::resolveSupportRoot(HostPlatform platform, const EnvironmentLookup& environment,
                                             const fs::path& appSupportDir) {
  fs::path root;
  switch (platform) {
    case HostPlatform::Windows:
      if (auto local = utils::trimmedNonBlank(environment("LOCALAPPDATA")))
        root = fs::path(*local) / kWindowsDataFolderName;
      else
        root = appSupportDir;
      break;
    // appSupportDir is not used here: with XDG_DATA_HOME unset and HOME=/home/u the root is
    // /home/u/.local/share/ostrel-vault.
    case HostPlatform::Linux: {
      fs::path base;
      if (auto xdg = utils::trimmedNonBlank(environment("XDG_DATA_HOME")))
        base = *xdg;
      else
        base = fs::path(environment("HOME").value_or("")) / ".local" / "share";
      root = base / kLinuxDataFolderName;
      break;
    }
    case HostPlatform::MacOS:
    case HostPlatform::Other:
      root = appSupportDir;
      break;
  }
  return VaultPaths::canonicalVaultPath(root);
}

std::string AppDataPaths::resolveVaultsDirectory(const fs::path& root) {
  // A plain join; vaultsDirectory puts the result through canonicalVaultPath itself.
  return (root / kVaultsDirectoryName).string();
}

std::string AppDataPaths::supportRoot() {
  return resolveSupportRoot(HostPlatform::Linux, processEnvironment(), appDirectories().supportDir);
}

std::string AppDataPaths::vaultsDirectory() {
  return VaultPaths::canonicalVaultPath(resolveVaultsDirectory(supportRoot()));
}

}  // namespace ostrel
