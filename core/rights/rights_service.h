#pragma once

// What the rest of the program calls for users, device mappings and rights.
// Synchronous: the App runs it on a worker, since every call reaches the key
// store and most read a sealed side file. A vault's tree is taken on the
// thread that owns the vault (RightsVaultItems::of) and handed over as values.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rights/rights_app_storage.h"
#include "core/rights/rights_filter.h"
#include "core/rights/vault_rights_storage.h"
#include "core/settings/secure_key_store.h"

namespace ostrel {

class Vault;

// The parts of an open vault the rights computations read.
struct RightsVaultItems {
  std::filesystem::path vaultPath;    // the key of its side files
  std::vector<std::int64_t> itemIds;  // every item, depth first in document order, the Bin included
  RightsParentMap parents;            // an entry for every item below the top level

  static RightsVaultItems of(const Vault& vault);
};

class RightsService {
 public:
  // Milliseconds since the epoch, stamped on users created here.
  using Clock = std::function<std::int64_t()>;

  RightsService(SecureKeyStore keyStore, Clock nowMillis);

  std::vector<RightsUser> listUsers() const { return storage_.loadUsers(); }
  const RightsAppStorage& appStorage() const { return storage_; }
  std::optional<RightsUser> userById(std::string_view uid) const { return storage_.userById(uid); }
  RightsUser createUser(std::string name, std::string updatedOnDevice, std::string description = {}) const;
  bool updateUser(const RightsUser& user) const { return storage_.updateUser(user); }
  void deleteUser(std::string_view uid) const { storage_.deleteUser(uid); }

  DeviceUserMap loadDeviceUserMap() const { return storage_.loadDeviceUserMap(); }
  void assignDeviceToUser(std::string_view deviceId, std::optional<std::string_view> userId) const {
    storage_.assignDeviceToUser(deviceId, userId);
  }
  std::optional<std::string> userIdForDevice(std::string_view deviceId) const {
    return storage_.userIdForDevice(deviceId);
  }

  VaultRightsStorage vaultStorage(const std::filesystem::path& vaultPath) const {
    return VaultRightsStorage(vaultPath, keyStore_);
  }

  RightsFilter filterForVaultUser(const RightsVaultItems& vault, std::string_view userId) const;
  std::vector<ItemUserRightEntry> usersWithRightsForItem(const RightsVaultItems& vault, std::int64_t itemId) const;

 private:
  SecureKeyStore keyStore_;
  RightsAppStorage storage_;
  Clock nowMillis_;
};

}  // namespace ostrel
