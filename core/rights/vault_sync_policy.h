#pragma once

// What the users of one vault may do when they sync it, kept in the vault's
// "vault_sync_policy.json" side file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/json_access.h"

namespace ostrel {

struct UserVaultSyncPolicy {
  std::string userId;
  bool autoApprove = false;          // an incoming sync of this user needs no question
  bool acceptInboundUpdates = true;  // changes from this user's peer are merged

  json::object toJson() const;
  // FormatError when "userId" is not a text or a flag is neither a boolean nor null.
  static UserVaultSyncPolicy fromJson(const json::value& value);

  friend bool operator==(const UserVaultSyncPolicy&, const UserVaultSyncPolicy&) = default;
};

struct VaultSyncPolicyFile {
  bool syncRightsMetadata = false;
  std::vector<UserVaultSyncPolicy> userPolicies;
  std::vector<std::string> skipUnassignedDeviceWarnings;  // a set, in insertion order

  // "skip_unassigned_device_warnings" only when not empty.
  json::object toJson() const;
  // FormatError on any violation. The whole policy is then unreadable: a
  // user's policy left out would fall back to accepting inbound updates.
  static VaultSyncPolicyFile fromJson(const json::value& value);

  // None of these saves; the caller saves the whole policy.
  UserVaultSyncPolicy* policyFor(std::string_view userId);
  UserVaultSyncPolicy& policyForOrCreate(std::string_view userId);
  void setSkipUnassignedWarning(std::string_view deviceId);
  bool shouldSkipUnassignedWarning(std::string_view deviceId) const;

  friend bool operator==(const VaultSyncPolicyFile&, const VaultSyncPolicyFile&) = default;
};

}  // namespace ostrel
