#pragma once

// What the backup service does at a location, as blocking calls over a
// storage backend: back up a vault folder, list the location, delete
// versions, restore a version over a local vault folder, import one as a new
// vault, and re-seal the location under a new password. The App runs these
// on workers; nothing here reaches the key store or the vault list.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backups/backup_layout.h"
#include "core/backups/backup_storage_backend.h"
#include "core/crypto/secure_bytes.h"

namespace ostrel {

struct BackupEntrySnapshot {
  std::string entryKey;  // the version folder's name
  BackupTime createdAt;
  std::string deviceName;
  std::optional<std::string> comment;
};

struct BackupVaultSnapshot {
  std::string vaultId;
  std::string displayName;
  std::vector<BackupEntrySnapshot> entries;  // newest first
};

// This device as versions are attributed to it.
struct BackupDeviceContext {
  std::optional<std::string> deviceId;
  std::string deviceName = "Unknown Device";
  // The name a version shows: this device's present name for its own
  // versions and for those without a usable name.
  std::string resolve(const std::optional<std::string>& id, std::string_view name) const;
};

// False when the location has no "flag" or it does not open with the password.
bool verifyLocationPassword(BackupStorageBackend& backend, std::string_view password);

struct BackupVaultSource {
  std::filesystem::path folder;
  std::string vaultId;
  const SecureBytes* masterKey = nullptr;
  std::string displayName;
};

// Writes a new version of the vault, never over an existing one (a second
// already taken moves it on to the next free one); returns its entry key. The location's
// key file for the vault must hold the same master key ("backup location
// holds a different key for this vault"). A failure removes the partial version.
std::string backupVaultFolder(BackupStorageBackend& backend, std::string_view password, const BackupVaultSource& source,
                              const std::optional<std::string>& comment, const BackupDeviceContext& device,
                              const std::function<BackupTime()>& now);

// Throws BackupListingCancelled when cancelled answers true.
std::vector<BackupVaultSnapshot> listBackupLocation(BackupStorageBackend& backend, std::string_view password,
                                                    const BackupDeviceContext& device,
                                                    const std::function<bool()>& cancelled);

// The master key of a backed-up vault; BackupError (vaultKeyUnreadable)
// "cannot decrypt vault key for backup location".
SecureBytes openBackedUpVaultKey(BackupStorageBackend& backend, std::string_view password, std::string_view vaultId);

// The names of a version that a restore or an import writes ("meta", hidden
// names and names the vault rules refuse left out); "vault" must be among
// them ("backup entry missing vault file").
std::vector<std::string> restorableEntryFileNames(BackupStorageBackend& backend, std::string_view vaultId,
                                                  std::string_view entryKey);

// Replaces the data files of the local vault folder with the version's, all
// or nothing: every file is staged and checked against the master key before
// any name changes; the vault file takes its name last; obsolete files go
// after that. The folder's "id", key files, hidden files and rights side
// files stay as they are.
void restoreBackupEntryToFolder(BackupStorageBackend& backend, std::string_view password, std::string_view vaultId,
                                std::string_view entryKey, const std::filesystem::path& folder);

// Checks everything a restore checks without touching local files.
void checkBackupEntryRestorable(BackupStorageBackend& backend, std::string_view password, std::string_view vaultId,
                                std::string_view entryKey);

// Builds a new vault folder from the version under a hidden work name and
// renames it into place when whole. An existing folder of that name with an
// "id" is refused ("vault with this name already exists"); one without is
// moved aside to "<name>.ostrel.leftover-<UTC time>".
std::filesystem::path importBackupEntryAsNewVault(BackupStorageBackend& backend, std::string_view password,
                                                  std::string_view vaultId, std::string_view entryKey,
                                                  const std::filesystem::path& vaultsDirectory,
                                                  std::string_view vaultName, std::string_view newPassword,
                                                  BackupTime now);

// Writes a new flag; returns nothing.
void initBackupLocation(BackupStorageBackend& backend, std::string_view password);

// Re-seals the flag, every vault key and every meta under the new password;
// a failed write puts the files already written back.
void rewrapBackupLocationPassword(BackupStorageBackend& backend, std::string_view currentPassword,
                                  std::string_view newPassword);

}  // namespace ostrel
