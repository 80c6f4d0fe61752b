/*
 * Holds each vault id in at most one of two places: exchanges_ while a direction is still awaited,
 * finished_ once none is. Opening an exchange and clearing either of its flags both end in
 * settleIfComplete, which alone moves an id from the map to the list. The list is handed out only
 * when the map is empty, so one slow vault holds back the others.
 */
#include "core/sync/vault_sync_completion_batch.h"

#include <algorithm>
#include <utility>

namespace ostrel {

void VaultSyncCompletionBatch::removeFinished(std::string_view vaultId) {
  std::erase_if(finished_, [&](const std::string& id) { return id == vaultId; });
}

void VaultSyncCompletionBatch::settleIfComplete(std::string_view vaultId) {
  auto it = exchanges_.find(vaultId);
  if (it == exchanges_.end() || it->second.inboundPending || it->second.outboundPending) return;
  exchanges_.erase(it);
  removeFinished(vaultId);
  finished_.emplace_back(vaultId);
}

void VaultSyncCompletionBatch::begin(const std::string& vaultId, bool inboundExpected, bool outboundExpected) {
  removeFinished(vaultId);
  // VaultExchange takes the outbound flag first, the reverse of this method's parameters.
  exchanges_[vaultId] = VaultExchange{outboundExpected, inboundExpected};
  settleIfComplete(vaultId);
}

void VaultSyncCompletionBatch::markOutboundAcked(std::string_view vaultId) {
  auto it = exchanges_.find(vaultId);
  if (it == exchanges_.end()) return;
  it->second.outboundPending = false;
  settleIfComplete(vaultId);
}

void VaultSyncCompletionBatch::markInboundApplied(std::string_view vaultId) {
  auto it = exchanges_.find(vaultId);
  if (it == exchanges_.end()) return;
  it->second.inboundPending = false;
  settleIfComplete(vaultId);
}

std::vector<std::string> VaultSyncCompletionBatch::takeReadyIfIdle() {
  if (!exchanges_.empty() || finished_.empty()) return {};
  return std::exchange(finished_, {});
}

// An abandoned vault no longer holds back the rest and is not reported as finished.
void VaultSyncCompletionBatch::abandon(std::string_view vaultId) {
  if (auto it = exchanges_.find(vaultId); it != exchanges_.end()) exchanges_.erase(it);
  removeFinished(vaultId);
}

void VaultSyncCompletionBatch::clear() {
  exchanges_.clear();
  finished_.clear();
}

bool VaultSyncCompletionBatch::isOpen(std::string_view vaultId) const { return exchanges_.contains(vaultId); }

}  // namespace ostrel
