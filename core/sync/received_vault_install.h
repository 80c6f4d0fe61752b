#pragma once

// A vault received from a peer that is new on this device becomes a vault
// folder of its own: the unpacked staging copy, opened with the transfer key,
// is cloned under the password the user chose (a new master key, the same
// vault id). Runs on a worker.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"
#include "core/errors.h"

namespace ostrel {

// A vault of that name is already there (its folder holds an "id").
class VaultNameTakenError : public Error {
 public:
  using Error::Error;
};

struct ReceivedVaultInstall {
  std::filesystem::path stagingPath;
  SecureBytes transferKey;
  std::filesystem::path vaultsDirectory;
  std::string name;        // checked as a folder name (VaultNameError)
  SecureBytes password;    // UTF-8
  std::int64_t nowMs = 0;  // names a leftover folder that is set aside
};

// The new folder. A folder of that name without an "id" is moved aside to
// "<name>.ostrel.leftover-<UTC time>", never destroyed. The staging folder is
// the caller's to remove.
std::filesystem::path installReceivedVault(const ReceivedVaultInstall& install);

// A received vault folder that already opens on its own (its password key
// files came with it), unpacked into the staging folder, moved into the
// vaults directory as "<name>.ostrel" under the same rules. The staging
// folder is the caller's to remove when it is still there.
std::filesystem::path installReceivedVaultFolder(const std::filesystem::path& stagingPath,
                                                 const std::filesystem::path& vaultsDirectory, std::string_view name,
                                                 std::int64_t nowMs);

}  // namespace ostrel
