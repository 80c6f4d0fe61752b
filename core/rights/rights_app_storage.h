#pragma once

// The users and the device-to-user map, two records of the key store. There
// is no copy in memory: every call reads the store afresh.
//
// Fail closed: a record that is there but cannot be read raises
// RightsUnreadableError and is never overwritten; a single entry that cannot
// be read is left out of the answer but written back untouched. A key store
// that cannot answer raises KeyStoreError.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/rights/rights_user.h"
#include "core/settings/secure_key_store.h"

namespace ostrel {

inline constexpr std::string_view kRightsUsersKey = "ostrel_rights_users_v1";
inline constexpr std::string_view kRightsDeviceUserMapKey = "ostrel_rights_device_user_map_v1";

struct DeviceUserMap {
  // Device id to user id; none when the device is stored without a user.
  std::map<std::string, std::optional<std::string>> users;
  // Devices whose stored user is neither a text nor null: they have no answer.
  std::set<std::string> unreadableDevices;
};

class RightsAppStorage {
 public:
  explicit RightsAppStorage(SecureKeyStore keyStore);

  // In stored order (the order of creation); unreadable entries left out.
  std::vector<RightsUser> loadUsers() const;
  // Replaces the readable users by these; unreadable entries stay.
  void saveUsers(const std::vector<RightsUser>& users) const;
  std::optional<RightsUser> userById(std::string_view uid) const;
  // Appends a user with a new random uid.
  RightsUser createUser(std::string description, std::int64_t lastUpdate, std::string name,
                        std::string updatedOnDevice) const;
  // Replaces the first stored user with that uid; false, writing nothing, when
  // there is none.
  bool updateUser(const RightsUser& user) const;
  // Removes every entry with that uid, then every device mapping to it. Both
  // records are read before either is written, so a map that cannot be read
  // leaves the users untouched too.
  void deleteUser(std::string_view uid) const;

  DeviceUserMap loadDeviceUserMap() const;
  // Replaces the readable mappings by these; unreadable ones stay unless the
  // map names their device.
  void saveDeviceUserMap(const std::map<std::string, std::optional<std::string>>& users) const;
  // A non-empty user id maps the device (replacing any earlier entry, even an
  // unreadable one); none or "" removes its entry.
  void assignDeviceToUser(std::string_view deviceId, std::optional<std::string_view> userId) const;
  // RightsUnreadableError when this device's entry cannot be read.
  std::optional<std::string> userIdForDevice(std::string_view deviceId) const;

 private:
  json::array readUsersRecord() const;
  json::object readDeviceMapRecord() const;
  void writeRecord(std::string_view key, const json::value& value) const;

  SecureKeyStore keyStore_;
};

}  // namespace ostrel
