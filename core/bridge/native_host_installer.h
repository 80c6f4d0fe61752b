#pragma once

// The native-messaging manifests "com.ostrel.bridge.json" that let browsers
// start the bridge program for our extensions: one per browser folder under
// the user's home (Chrome, Chromium, Edge, Brave, Firefox), naming the program
// and the extensions allowed to use it.

#include <filesystem>
#include <string>
#include <vector>

#include "core/utils/json_access.h"
#include "core/vault/app_data_paths.h"

namespace ostrel::bridge {

inline constexpr std::string_view kNativeHostName = "com.ostrel.bridge";
inline constexpr std::string_view kManifestFileName = "com.ostrel.bridge.json";
inline constexpr std::string_view kBridgeProgramName = "ostrel_bridge";
inline constexpr std::string_view kChromePlaceholderOrigin = "chrome-extension://PLACEHOLDER_EXTENSION_ID/";

enum class BrowserFamily { chromium, firefox };

struct BrowserTarget {
  std::string browserId;
  BrowserFamily family;
  std::filesystem::path directory;
};

struct WrittenManifest {
  std::string browserId;
  std::filesystem::path path;
};

// Where the program and its support folder are; the environment gives HOME,
// OSTREL_EXTENSION_IDS and OSTREL_BRIDGE_PATH.
struct NativeHostContext {
  EnvironmentLookup environment;
  std::filesystem::path executableDir;
  std::filesystem::path supportRoot;
};

// The five targets; none unless the home folder is an absolute path.
std::vector<BrowserTarget> nativeHostTargets(const EnvironmentLookup& environment);
// OSTREL_EXTENSION_IDS split at "," and trimmed, empty pieces dropped; the
// placeholder origin and the build's Firefox add-on id when unset or blank.
std::vector<std::string> effectiveExtensionIds(const EnvironmentLookup& environment);
// OSTREL_BRIDGE_PATH as set when absolute; else the program beside the
// executable when it is there; else in the support folder.
std::filesystem::path resolveBridgePath(const NativeHostContext& context);
json::object manifestFor(BrowserFamily family, const std::string& bridgePath, const std::vector<std::string>& ids);

// Writes every manifest whose folder can be made (a folder that cannot is
// skipped); IoError when a write fails, the earlier manifests staying.
std::vector<WrittenManifest> installNativeHostManifests(const NativeHostContext& context);
// Deletes the manifests that exist; folders stay. IoError on the first
// manifest that cannot be tested or deleted.
void uninstallNativeHostManifests(const EnvironmentLookup& environment);

}  // namespace ostrel::bridge
