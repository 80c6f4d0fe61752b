/*
 * Turns a vault's sync policy into JSON and back, and answers lookups in it by user or device.
 * Reading raises FormatError out of the whole parse at the first bad value, so a half-read policy
 * never reaches the caller. The lookups are linear scans over vectors, which keep the insertion
 * order that toJson writes out.
 */
#include "core/rights/vault_sync_policy.h"

#include <algorithm>

#include "core/errors.h"

namespace ostrel {
namespace {

// The fallback each caller passes repeats the member's default in the header, so a file without
// the key and a freshly built policy agree; change both together.
bool flagOr(const json::object& object, std::string_view key, bool fallback) {
  return optBool(object, key).value_or(fallback);
}

}  // namespace

json::object UserVaultSyncPolicy::toJson() const {
  json::object out;
  out["userId"] = userId;
  out["auto_approve"] = autoApprove;
  out["accept_inbound_updates"] = acceptInboundUpdates;
  return out;
}

UserVaultSyncPolicy UserVaultSyncPolicy::fromJson(const json::value& value) {
  const json::object& object = requireObject(value, "user policy");
  const json::value* user = object.if_contains("userId");
  // The user id has no fallback, unlike the flags: it is what policyFor matches an entry by.
  if (!user || !user->is_string()) throw FormatError("userId must be a string");
  UserVaultSyncPolicy out;
  out.userId = std::string(user->get_string());
  out.autoApprove = flagOr(object, "auto_approve", false);
  out.acceptInboundUpdates = flagOr(object, "accept_inbound_updates", true);
  return out;
}

json::object VaultSyncPolicyFile::toJson() const {
  json::object out;
  out["sync_rights_metadata"] = syncRightsMetadata;
  json::array policies;
  for (const auto& policy : userPolicies) policies.push_back(policy.toJson());
  out["user_policies"] = std::move(policies);
  if (!skipUnassignedDeviceWarnings.empty()) {
    json::array devices;
    for (const auto& device : skipUnassignedDeviceWarnings) devices.emplace_back(device);
    out["skip_unassigned_device_warnings"] = std::move(devices);
  }
  return out;
}

VaultSyncPolicyFile VaultSyncPolicyFile::fromJson(const json::value& value) {
  const json::object& object = requireObject(value, "sync policy");
  VaultSyncPolicyFile out;
  out.syncRightsMetadata = flagOr(object, "sync_rights_metadata", false);
  if (const json::value* policies = findMember(object, "user_policies")) {
    for (const json::value& policy : requireArray(*policies, "user_policies"))
      out.userPolicies.push_back(UserVaultSyncPolicy::fromJson(policy));
  }
  if (const json::value* devices = findMember(object, "skip_unassigned_device_warnings")) {
    // Adding through the setter drops repeats: "a", "b", "a" is read as "a", "b".
    for (const json::value& device : requireArray(*devices, "skip_unassigned_device_warnings"))
      out.setSkipUnassignedWarning(requireString(device, "skipped device"));
  }
  return out;
}

// The first match wins when an id occurs twice. The pointer leads into userPolicies, so adding a
// policy may leave it dangling.
UserVaultSyncPolicy* VaultSyncPolicyFile::policyFor(std::string_view userId) {
  auto it = std::ranges::find(userPolicies, userId, &UserVaultSyncPolicy::userId);
  return it == userPolicies.end() ? nullptr : &*it;
}

// A new entry starts with the defaults: no automatic approval, inbound updates accepted. The
// reference holds only until the vector next grows.
UserVaultSyncPolicy& VaultSyncPolicyFile::policyForOrCreate(std::string_view userId) {
  if (UserVaultSyncPolicy* existing = policyFor(userId)) return *existing;
  return userPolicies.emplace_back(UserVaultSyncPolicy{std::string(userId)});
}

void VaultSyncPolicyFile::setSkipUnassignedWarning(std::string_view deviceId) {
  if (!shouldSkipUnassignedWarning(deviceId)) skipUnassignedDeviceWarnings.emplace_back(deviceId);
}

bool VaultSyncPolicyFile::shouldSkipUnassignedWarning(std::string_view deviceId) const {
  return std::ranges::find(skipUnassignedDeviceWarnings, deviceId) != skipUnassignedDeviceWarnings.end();
}

}  // namespace ostrel
