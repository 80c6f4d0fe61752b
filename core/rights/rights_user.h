#pragma once

// One user of the application: a person with whom vaults are shared through
// peer-to-peer sync. Users are application-wide and live in the key store.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/json_access.h"

namespace ostrel {

struct RightsUser {
  std::string uid;
  std::string name;
  std::string description;
  std::int64_t lastUpdate = 0;  // ms since the epoch
  std::string updatedOnDevice;
  std::vector<std::string> knownUids;  // the same person's uids on other devices
  std::map<std::string, std::string> customFields;

  // Keys "uid", "name", "description", "last_update", "updated_on_device",
  // "known_uids", then "custom_fields" only when there are any.
  json::object toJson() const;
  // None when the entry cannot be read (see the rules in the .cpp).
  static std::optional<RightsUser> fromJson(const json::value& value);

  // Same uid, fresh copies of knownUids and customFields.
  RightsUser copyWith(std::string name, std::string description, std::int64_t lastUpdate,
                      std::string updatedOnDevice) const;

  friend bool operator==(const RightsUser&, const RightsUser&) = default;
};

// A random version 4 UUID in its 36-character lower-case text form.
std::string newRightsUserUid();

}  // namespace ostrel
