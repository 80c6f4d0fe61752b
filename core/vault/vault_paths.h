#pragma once

// Vault folders: their names, the path tests every other module uses, the
// listing of the "Vaults" directory and the legacy "tmp" clean-up.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

inline constexpr std::string_view kVaultFolderExtension = ".ostrel";
inline constexpr std::string_view kVaultIdFileName = "id";
inline constexpr std::string_view kVaultFileName = "vault";
inline constexpr std::string_view kPasswordKeyFilePrefix = "key_";
inline constexpr std::string_view kDeviceUnlockKeyFilePrefix = "key_la_";
inline constexpr std::string_view kLegacyTmpDirectoryName = "tmp";
// A vault folder is built under "." + folder name + kVaultCreatingMarker + a
// random suffix and renamed into place once whole; a deleted one is first
// renamed to the kVaultDeletingMarker form. Dot-names never list.
inline constexpr std::string_view kVaultCreatingMarker = ".creating-";
inline constexpr std::string_view kVaultDeletingMarker = ".deleting-";
inline constexpr std::array<std::string_view, 3> kRightsSidecarFileNames = {
    "user_rights.json", "vault_sync_policy.json", "sync_audit.jsonl"};

// The longest vault name, in UTF-8 bytes, that still leaves room for the
// ".ostrel" extension within a 255-byte file name.
inline constexpr std::size_t kMaxVaultNameBytes = 248;
inline constexpr const char* kInvalidVaultNameMessage = "Invalid vault name";

class VaultParentDirectory {
 public:
  // parent / (name + ".ostrel"), the name used unchanged. Only for names
  // already on disk; a name from the user goes through vaultPathForValidName.
  static std::string vaultPathForName(const std::filesystem::path& parent, std::string_view name);
};

// Throws VaultNameError (invalid, "Invalid vault name") unless the name can safely become a
// folder name: valid UTF-8, no "/", "\", NUL or control character, not "."
// or "..", no leading ".", at most 248 bytes.
void validateVaultName(std::string_view name);

// The folder path for a vault name inside vaultsDir, after validateVaultName
// and a check that the joined path lies directly inside vaultsDir.
std::string vaultPathForValidName(const std::filesystem::path& vaultsDir, std::string_view name);

class VaultPaths {
 public:
  // Exists as a directory named "*.ostrel" holding the files "id" and "vault".
  static bool isValidVaultDirectory(const std::filesystem::path& path);

  // Absolute (against the current directory), "." and ".." folded, repeated
  // and trailing separators removed; symbolic links are not resolved. Never
  // fails: without an absolute form the path is only normalised.
  static std::string canonicalVaultPath(const std::filesystem::path& path);

  static bool pathsEqual(const std::filesystem::path& a, const std::filesystem::path& b);

  // Strictly below dir (equal paths are not under each other).
  static bool isUnderDirectory(const std::filesystem::path& path, const std::filesystem::path& dir);

  static bool isVaultRightsSidecarFile(std::string_view name);
};

// Paths of the entries of vaultsDir whose name ends with ".ostrel" and does
// not start with ".", in plain text order (a file so named is listed too);
// empty when vaultsDir is missing.
std::vector<std::string> listVaults(const std::filesystem::path& vaultsDir);

// A sibling of the vault folder under a work name: "." + its name + marker +
// random hexadecimal digits.
std::filesystem::path vaultWorkFolderFor(const std::filesystem::path& folder, std::string_view marker);

// Securely removes the folders that an interrupted creation or deletion left
// in vaultsDir, except those this process is still working on. Never throws.
void sweepVaultsDirectory(const std::filesystem::path& vaultsDir) noexcept;

// Removes the legacy working folder vaultFolder/"tmp" when it is a real
// directory directly inside the vault folder. Every failure is ignored.
void tryRemoveLegacyVaultTmpDirectory(const std::filesystem::path& vaultFolder) noexcept;

}  // namespace ostrel
