/*
 * Builds, writes and removes the JSON manifests through which browsers find and start the bridge
 * program. Installing resolves one program path and one id list from the environment, then walks
 * the browser folders, building and writing a manifest for each browser's family. Uninstalling
 * walks the same folders and removes the files. Both get the folders from nativeHostTargets(), so
 * the home folder must be the same in both runs for the second to find what the first wrote.
 */
#include "core/bridge/native_host_installer.h"

#include <system_error>

#include "core/errors.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "ostrel/build_config.h"

namespace ostrel::bridge {
namespace {

bool isBlank(const std::optional<std::string>& text) { return !text || utils::trimAsciiSpace(*text).empty(); }

// An empty HOME falls through to USERPROFILE, but a relative one does not: it is returned as it
// is, and nativeHostTargets() then gives no targets even if USERPROFILE is absolute.
std::filesystem::path homeFolder(const EnvironmentLookup& environment) {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const std::optional<std::string> value = environment(name);
    if (value && !value->empty()) return *value;
  }
  return {};
}

}  // namespace

std::vector<BrowserTarget> nativeHostTargets(const EnvironmentLookup& environment) {
  const std::filesystem::path home = homeFolder(environment);
  // A relative home would scatter manifests under whatever folder we run in.
  if (home.empty() || !home.is_absolute()) return {};
  return {
      {"chrome", BrowserFamily::chromium, home / ".config/google-chrome/NativeMessagingHosts"},
      {"chromium", BrowserFamily::chromium, home / ".config/chromium/NativeMessagingHosts"},
      {"edge", BrowserFamily::chromium, home / ".config/microsoft-edge/NativeMessagingHosts"},
      {"brave", BrowserFamily::chromium, home / ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
      {"firefox", BrowserFamily::firefox, home / ".mozilla/native-messaging-hosts"},
  };
}

std::vector<std::string> effectiveExtensionIds(const EnvironmentLookup& environment) {
  const std::optional<std::string> given = environment("OSTREL_EXTENSION_IDS");
  if (isBlank(given)) return {std::string(kChromePlaceholderOrigin), build::kFirefoxAddonId};
  std::vector<std::string> ids;
  std::size_t start = 0;
  // For "a, b" comma is 1 and then, capped at the size, 4. That gives "a" and "b", and start
  // becomes 5, which ends the loop. A value of "," is not blank, so it gives an empty list and not
  // the defaults.
  while (start <= given->size()) {
    const std::size_t comma = std::min(given->find(',', start), given->size());
    std::string piece(utils::trimAsciiSpace(std::string_view(*given).substr(start, comma - start)));
    if (!piece.empty()) ids.push_back(std::move(piece));
    start = comma + 1;
  }
  return ids;
}

std::filesystem::path resolveBridgePath(const NativeHostContext& context) {
  const std::optional<std::string> given = context.environment("OSTREL_BRIDGE_PATH");
  // Taken exactly as set, but only as an absolute path: a relative one would
  // be resolved by the browser from a folder of its own choosing.
  if (!isBlank(given) && std::filesystem::path(*given).is_absolute()) return *given;
  const std::filesystem::path beside = context.executableDir / kBridgeProgramName;
  std::error_code error;
  // With an empty executableDir, beside would be a bare file name looked up in the current folder,
  // so that case is passed over. The support folder path below is returned without a check that a
  // file is there.
  if (!context.executableDir.empty() && std::filesystem::is_regular_file(beside, error)) return beside;
  return context.supportRoot / kBridgeProgramName;
}

json::object manifestFor(BrowserFamily family, const std::string& bridgePath, const std::vector<std::string>& ids) {
  json::object manifest{{"name", kNativeHostName},
                        {"description", "Ostrel Vault browser bridge"},
                        {"path", bridgePath},
                        {"type", "stdio"}};
  json::array allowed;
  for (const std::string& id : ids) {
    const bool chromium = std::string_view(id).starts_with("chrome-extension://");
    if (chromium == (family == BrowserFamily::chromium)) allowed.emplace_back(id);
  }
  manifest[family == BrowserFamily::chromium ? "allowed_origins" : "allowed_extensions"] = std::move(allowed);
  return manifest;
}

std::vector<WrittenManifest> installNativeHostManifests(const NativeHostContext& context) {
  const std::string bridgePath = resolveBridgePath(context).string();
  const std::vector<std::string> ids = effectiveExtensionIds(context.environment);
  std::vector<WrittenManifest> written;
  for (const BrowserTarget& target : nativeHostTargets(context.environment)) {
    std::error_code error;
    const bool exists = std::filesystem::is_directory(target.directory, error);
    // A missing folder may be reported through error too; it is created below, while other errors
    // stop the install.
    if (error && error != std::errc::no_such_file_or_directory)
      throw IoError("checking " + target.directory.string() + ": " + error.message());
    if (!exists) {
      std::filesystem::create_directories(target.directory, error);
      if (error) continue;
    }
    const std::filesystem::path file = target.directory / kManifestFileName;
    const std::string text = toJsonText(manifestFor(target.family, bridgePath, ids));
    utils::writeFile(file, asBytes(text));
    written.push_back({target.browserId, file});
  }
  return written;
}

void uninstallNativeHostManifests(const EnvironmentLookup& environment) {
  for (const BrowserTarget& target : nativeHostTargets(environment)) {
    const std::filesystem::path file = target.directory / kManifestFileName;
    std::error_code error;
    // symlink_status() looks at the link itself, so a manifest that is a dangling link still
    // counts as existing.
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(file, error));
    if (error && error != std::errc::no_such_file_or_directory)
      throw IoError("checking " + file.string() + ": " + error.message());
    if (!exists) continue;
    std::filesystem::remove(file, error);
  }
}

}  // namespace ostrel::bridge
