#pragma once

// Copying whole vault folders, as they lie on disk, into the vaults
// directory: judged by their file names and the magics of their files,
// copied byte for byte without their device-unlock key files.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct VaultFolderCandidate {
  std::filesystem::path path;
  std::string name;
  std::optional<std::string> vaultId;
  bool importable = false;
};

enum class VaultFolderImportStatus { imported, alreadyPresent, failed };

struct VaultFolderImportResult {
  std::vector<VaultFolderImportStatus> items;
  int imported() const { return count(VaultFolderImportStatus::imported); }
  int skipped() const { return count(VaultFolderImportStatus::alreadyPresent); }
  int failed() const { return count(VaultFolderImportStatus::failed); }

 private:
  int count(VaultFolderImportStatus status) const;
};

// A vault folder with an id, a vault file and at least one password key
// file, each with its magic. Never throws.
bool isImportableVaultDirectory(const std::filesystem::path& folder) noexcept;

class VaultFolderImport {
 public:
  VaultFolderImport() = delete;
  // The picked folder itself when it is a vault folder, else its direct
  // vault sub-folders (links not followed), sorted by path.
  static std::vector<VaultFolderCandidate> inspect(const std::filesystem::path& picked);
  // Copies each source not yet present (by vault id) under a free name.
  // Errors creating or listing the vaults directory propagate.
  static VaultFolderImportResult importSources(const std::filesystem::path& vaultsDirectory,
                                               const std::vector<std::filesystem::path>& sources);
  // "<name>", then "<stem> (2).ostrel", "<stem> (3).ostrel", ...: the first
  // name at which nothing exists (not reserved: the caller creates it exclusively).
  static std::filesystem::path destinationPath(const std::filesystem::path& vaultsDirectory,
                                               const std::string& baseName);
};

}  // namespace ostrel
