/*
 * Decides how far a sync with a peer is limited by the rights of the user mapped to its device. A
 * context is prepared from the peer's device id and the stored rights and policy; its item sets
 * are filled at once if the vault is open, or later by computeRightsFilterSets with the master
 * key. The finished context yields the members added to a request and the policy for merging
 * inbound changes. Separate functions answer whether a sync may start without asking and write the
 * audit entry.
 */
#include "core/sync/rights_sync_context.h"

#include "core/vault/vault.h"

namespace ostrel {
namespace {

// An empty device id stands for a peer whose identity was not proved; throwing here comes before
// any rights are looked up or audit entry written.
void requireVerifiedPeer(std::string_view peerDeviceId) {
  if (peerDeviceId.empty()) throw UnverifiedPeerError(kUnverifiedPeerMessage);
}

// Dereferences mappedUserId, so callers make sure it is set. All three sets come from one filter
// and so describe the same state of the vault.
void fillSets(RightsSyncContext& context, const RightsService& rights, const RightsVaultItems& vault) {
  const RightsFilter filter = rights.filterForVaultUser(vault, *context.mappedUserId);
  context.visibleItemIds = filter.visibleItemIds();
  context.skeletonItemIds = filter.skeletonItemIds();
  context.writableItemIds = filter.writableItemIds();
}

}  // namespace

// An unmapped user is left out rather than sent as null. The item sets stay on this device.
json::object RightsSyncContext::requestExtras() const {
  json::object out;
  if (mappedUserId) out["mappedUserId"] = *mappedUserId;
  out["rightsVersion"] = kRightsSyncVersion;
  out["useFilteredSync"] = useFilteredSync;
  out["blockInboundUpdates"] = blockInboundUpdates;
  out["fullSyncConfirmed"] = fullSyncConfirmed;
  return out;
}

// A missing member and an explicit null mean the same.
InboundRightsSyncOptions InboundRightsSyncOptions::fromRequest(const json::object& request) {
  InboundRightsSyncOptions options;
  if (const json::value* user = request.if_contains("mappedUserId"); user && !user->is_null()) {
    if (!user->is_string()) throw FormatError("mappedUserId must be a text");
    options.mappedUserId = std::string(user->get_string());
  }
  // The flags are checked for their type only; their values are not carried into the options.
  for (const char* flag : {"blockInboundUpdates", "useFilteredSync", "fullSyncConfirmed"}) {
    const json::value* value = request.if_contains(flag);
    if (value && !value->is_null() && !value->is_bool()) throw FormatError(std::string(flag) + " must be a boolean");
  }
  return options;
}

InboundMergePolicy InboundMergePolicy::fromContext(const RightsSyncContext* context) {
  // No context, an unfiltered sync or a confirmed full sync leaves the default policy.
  if (!context || !context->useFilteredSync || context->fullSyncConfirmed) return {};
  if (context->blockInboundUpdates) return {std::nullopt, true};
  // If the sets were not computed, the result is an empty set, which names no writable item, and
  // not nullopt as in the default policy. Computing the sets has to come before this call.
  return {context->writableItemIds.value_or(std::set<std::int64_t>{}), false};
}

RightsSyncContext buildFilteredContext(const RightsService& rights, std::string userId,
                                       const std::filesystem::path& vaultPath, const RightsVaultItems* openVault) {
  RightsSyncContext context;
  context.vaultPath = vaultPath;
  VaultSyncPolicyFile policy = rights.vaultStorage(vaultPath).loadSyncPolicy();
  const UserVaultSyncPolicy* userPolicy = policy.policyFor(userId);
  // A user without a policy of their own is not blocked; only a stored refusal blocks.
  context.blockInboundUpdates = userPolicy && !userPolicy->acceptInboundUpdates;
  // Moved only after the policy lookup above has used the id, and before fillSets reads it from
  // the context.
  context.mappedUserId = std::move(userId);
  context.useFilteredSync = true;
  if (openVault) fillSets(context, rights, *openVault);
  return context;
}

RightsSyncContext prepareRightsSyncContextSilent(const RightsService& rights, std::string_view peerDeviceId,
                                                 const std::filesystem::path& vaultPath,
                                                 const RightsVaultItems* openVault) {
  requireVerifiedPeer(peerDeviceId);
  std::optional<std::string> userId = rights.userIdForDevice(peerDeviceId);
  // Filtering needs both a mapped user and stored rights for that user in this vault. Otherwise
  // the context is a full sync, which may still carry a user id when the user is known but has no
  // rights here.
  if (userId && rights.vaultStorage(vaultPath).hasRightsForUser(*userId))
    return buildFilteredContext(rights, std::move(*userId), vaultPath, openVault);
  RightsSyncContext context;
  context.vaultPath = vaultPath;
  context.mappedUserId = std::move(userId);
  context.fullSyncConfirmed = true;
  return context;
}

void computeRightsFilterSets(RightsSyncContext& context, const RightsService& rights, ByteView masterKey,
                             const RightsVaultItems* openVault) {
  if (!context.useFilteredSync || !context.mappedUserId) return;
  // Repeated calls cost nothing once all three sets exist; if even one is missing, all are
  // computed again.
  if (context.visibleItemIds && context.writableItemIds && context.skeletonItemIds) return;
  if (openVault) {
    fillSets(context, rights, *openVault);
    return;
  }
  // Without an open vault, one is opened just for this and closed on both the normal and the
  // failing path.
  Vault vault;
  vault.open(context.vaultPath, masterKey);
  try {
    const RightsVaultItems items = RightsVaultItems::of(vault);
    fillSets(context, rights, items);
  } catch (...) {
    vault.close();
    throw;
  }
  vault.close();
}

// Each missing piece, from device id to policy, answers no, so approval needs an explicit
// autoApprove. An empty device id gives false here instead of throwing.
bool shouldAutoApproveVaultSync(const RightsService& rights, std::string_view peerDeviceId,
                                const std::filesystem::path& vaultPath) {
  if (peerDeviceId.empty()) return false;
  const std::optional<std::string> userId = rights.userIdForDevice(peerDeviceId);
  if (!userId) return false;
  const VaultRightsStorage storage = rights.vaultStorage(vaultPath);
  if (!storage.hasRightsForUser(*userId)) return false;
  VaultSyncPolicyFile policy = storage.loadSyncPolicy();
  const UserVaultSyncPolicy* userPolicy = policy.policyFor(*userId);
  return userPolicy && userPolicy->autoApprove;
}

std::string syncAuditSummary(SyncVaultStatus status) {
  switch (status) {
    case SyncVaultStatus::success:
      return std::string(kAuditSyncSucceeded);
    case SyncVaultStatus::failed:
      return "Vault sync failed";
    case SyncVaultStatus::needsNewVault:
      return "Vault sync needsNewVault";
  }
  // Reached only by a value outside the enumerators; the switch has no default label.
  return "Vault sync";
}

void recordSyncAudit(const RightsService& rights, std::string_view peerDeviceId, std::string summary,
                     std::string vaultId, const std::filesystem::path& vaultPath, std::int64_t nowMs) {
  requireVerifiedPeer(peerDeviceId);
  SyncAuditEntry entry;
  // Milliseconds become microseconds: 1500 turns into 1500000.
  entry.timestamp = LocalDateTime::fromEpochMicros(nowMs * 1000);
  entry.peerDeviceId = std::string(peerDeviceId);
  // Looked up when the entry is written, so it shows the mapping at that moment and stays empty
  // for an unmapped device.
  entry.mappedUserId = rights.userIdForDevice(peerDeviceId);
  entry.direction = std::string(kAuditDirectionInbound);
  entry.summary = std::move(summary);
  entry.vaultId = std::move(vaultId);
  rights.vaultStorage(vaultPath).appendAuditEntry(entry);
}

}  // namespace ostrel
