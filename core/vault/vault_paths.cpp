/*
 * Builds and checks vault folder paths, lists the vaults directory and clears away unfinished or
 * legacy folders. Comparisons work on the text canonicalVaultPath returns, so two routes to one
 * folder through a symbolic link count as different. A name from the user is validated before it
 * is joined to a directory. Work folders start with a dot, which keeps them out of listVaults and
 * is the first thing sweepVaultsDirectory looks for.
 */
#include "core/vault/vault_paths.h"

#include "core/crypto/encryption.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/files.h"
#include "core/utils/in_flight_files.h"
#include "core/utils/text.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace ostrel {

namespace fs = std::filesystem;

std::string VaultParentDirectory::vaultPathForName(const fs::path& parent, std::string_view name) {
  return (parent / (std::string(name) + std::string(kVaultFolderExtension))).string();
}

namespace {

// Valid UTF-8 is exactly the text that survives a decode and re-encode.
bool isValidUtf8(std::string_view text) { return utils::toUtf8(utils::toUtf32(text)) == text; }

}  // namespace

void validateVaultName(std::string_view name) {
  const auto fail = [] { throw VaultNameError(VaultNameError::Reason::invalid, kInvalidVaultNameMessage); };
  // The empty test comes first because front() needs at least one character. A leading dot would
  // put the vault among the names listVaults skips.
  if (name.empty() || name.size() > kMaxVaultNameBytes || name == "." || name == ".." || name.front() == '.') fail();
  if (!isValidUtf8(name)) fail();
  for (char32_t cp : utils::toUtf32(name)) {
    // NUL falls under the first control range; 0x7F is DEL and 0x80 to 0x9F are the C1 controls.
    if (cp == U'/' || cp == U'\\' || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) fail();
  }
}

std::string vaultPathForValidName(const fs::path& vaultsDir, std::string_view name) {
  validateVaultName(name);
  const std::string path = VaultParentDirectory::vaultPathForName(vaultsDir, name);
  // A second barrier, on the finished path: a name like "a/b" would give the parent vaultsDir/a
  // and be refused here even if the name check let it through.
  if (VaultPaths::canonicalVaultPath(fs::path(path).parent_path()) != VaultPaths::canonicalVaultPath(vaultsDir))
    throw VaultNameError(VaultNameError::Reason::invalid, kInvalidVaultNameMessage);
  return path;
}

// The extension is tested on the canonical form because the filename of "x.ostrel/" is empty. File
// system errors go to ec and read as "not a vault".
bool VaultPaths::isValidVaultDirectory(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  const std::string base = fs::path(canonicalVaultPath(path)).filename().string();
  if (!base.ends_with(kVaultFolderExtension)) return false;
  return fs::is_regular_file(path / kVaultIdFileName, ec) && fs::is_regular_file(path / kVaultFileName, ec);
}

// Normalising keeps one trailing separator: "/v/a.ostrel/x/..//" becomes "/v/a.ostrel/", and the
// loop then strips it. The size test keeps the root "/" from becoming empty.
std::string VaultPaths::canonicalVaultPath(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool VaultPaths::pathsEqual(const fs::path& a, const fs::path& b) {
  return canonicalVaultPath(a) == canonicalVaultPath(b);
}

bool VaultPaths::isUnderDirectory(const fs::path& path, const fs::path& dir) {
  const std::string p = canonicalVaultPath(path);
  std::string d = canonicalVaultPath(dir);
  if (p == d) return false;
  // The added separator stops a shared prefix from matching: "/v/ab" starts with "/v/a" but not
  // with "/v/a/".
  if (!d.ends_with('/')) d.push_back('/');  // the root "/" already ends with one
  return p.starts_with(d);
}

bool VaultPaths::isVaultRightsSidecarFile(std::string_view name) {
  return std::find(kRightsSidecarFileNames.begin(), kRightsSidecarFileNames.end(), name) !=
         kRightsSidecarFileNames.end();
}

std::vector<std::string> listVaults(const fs::path& vaultsDir) {
  std::vector<std::string> paths;
  std::error_code ec;
  fs::directory_iterator it(vaultsDir, ec);
  if (ec) return paths;
  for (const auto& entry : it) {
    if (utils::isDotName(entry.path().filename().string())) continue;
    std::string path = entry.path().string();
    if (path.ends_with(kVaultFolderExtension)) paths.push_back(std::move(path));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The work folder shares the vault's parent so that the later rename stays within one directory.
// "/v/a.ostrel" with ".creating-" gives "/v/.a.ostrel.creating-" and the digits. The buffer holds
// sixteen digits and the terminator; snprintf cuts what is longer.
fs::path vaultWorkFolderFor(const fs::path& folder, std::string_view marker) {
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%08llx%08llx", static_cast<unsigned long long>(utils::randomInt()),
                static_cast<unsigned long long>(utils::randomInt()));
  // A bare folder name has an empty parent path, so the current directory stands in for it.
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  return parent / ("." + folder.filename().string() + std::string(marker) + suffix);
}

void sweepVaultsDirectory(const fs::path& vaultsDir) noexcept {
  try {
    std::error_code ec;
    // Collected first and deleted after the walk, because it is unspecified whether a directory
    // iterator still shows entries removed while it runs.
    std::vector<fs::path> leftovers;
    for (const auto& entry : fs::directory_iterator(vaultsDir, ec)) {
      const std::string name = entry.path().filename().string();
      if (!utils::isDotName(name)) continue;
      const std::string withExtension = std::string(kVaultFolderExtension);
      // The marker must directly follow the extension, so other dot-folders such as ".cache" are
      // left alone.
      if (name.find(withExtension + std::string(kVaultCreatingMarker)) == std::string::npos &&
          name.find(withExtension + std::string(kVaultDeletingMarker)) == std::string::npos)
        continue;
      // symlink_status does not follow links, so a link with a matching name is not swept.
      if (!fs::is_directory(fs::symlink_status(entry.path(), ec)) || isInFlight(entry.path())) continue;
      leftovers.push_back(entry.path());
    }
    for (const fs::path& folder : leftovers) {
      // Each folder has its own try, so one that cannot be removed does not keep the others from
      // being handled.
      try {
        secureDeleteDirectory(folder);
        log::info("vault", "Removed the leftover folder " + folder.string());
      } catch (const std::exception& e) {
        log::warn("vault", std::string("Cannot remove a leftover folder: ") + e.what());
      }
    }
  } catch (const std::exception& e) {
    log::warn("vault", std::string("Cannot sweep the vaults folder: ") + e.what());
  }
}

void tryRemoveLegacyVaultTmpDirectory(const fs::path& vaultFolder) noexcept {
  try {
    const std::string c = VaultPaths::canonicalVaultPath(vaultFolder);
    const fs::path t = VaultPaths::canonicalVaultPath(vaultFolder / kLegacyTmpDirectoryName);
    // A recursive delete follows, so the target must still be "tmp" directly below the vault
    // folder once both paths are normalised.
    if (t.filename() != kLegacyTmpDirectoryName || VaultPaths::canonicalVaultPath(t.parent_path()) != c) return;
    std::error_code ec;
    // symlink_status: a "tmp" link to a directory elsewhere is left alone.
    if (!fs::is_directory(fs::symlink_status(t, ec))) return;
    // remove_all deletes links inside the folder without following them; its error code is dropped
    // on purpose.
    fs::remove_all(t, ec);
  } catch (...) {
    // Opening the vault goes on whatever happened here.
  }
}

}  // namespace ostrel
