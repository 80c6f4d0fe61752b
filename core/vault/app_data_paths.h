#pragma once

// Where the program keeps its files: the data root and the "Vaults"
// directory below it. Nothing here creates a directory.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ostrel {

enum class HostPlatform { Windows, Linux, MacOS, Other };

// Reads one environment variable; none when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment (getenv).
EnvironmentLookup processEnvironment();
// A fixed environment, for tests and callers that captured one.
EnvironmentLookup environmentFromMap(std::map<std::string, std::string> variables);

inline constexpr const char* kVaultsDirectoryName = "Vaults";
inline constexpr const char* kLinuxDataFolderName = "ostrel-vault";
inline constexpr const char* kWindowsDataFolderName = "Ostrel Vault";

class AppDataPaths {
 public:
  // The data root for a platform, environment and the platform's
  // per-application support directory, in canonical form:
  //  Windows: trimmed LOCALAPPDATA + "Ostrel Vault", else appSupportDir;
  //  Linux:   (trimmed XDG_DATA_HOME, else HOME/.local/share) + "ostrel-vault";
  //  others:  appSupportDir.
  static std::string resolveSupportRoot(HostPlatform platform, const EnvironmentLookup& environment,
                                        const std::filesystem::path& appSupportDir);

  // root + "Vaults".
  static std::string resolveVaultsDirectory(const std::filesystem::path& root);

  // For this process (Linux, process environment, appDirectories().supportDir).
  static std::string supportRoot();
  static std::string vaultsDirectory();
};

}  // namespace ostrel
