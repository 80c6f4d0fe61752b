#pragma once

// Tells when every vault exchange of a batch of syncs has settled, so that a
// session shows one completion message for all of them; and the status of
// one vault in a sync screen's list.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

enum class VaultSyncStatus { idle, waitingForApproval, synchronizing, completed, canceled };

// The open flags of one vault's exchange.
struct VaultExchange {
  bool outboundPending = false;  // our copy waits for the peer's acknowledgement
  bool inboundPending = false;   // the peer's copy is still to be received and applied

  friend bool operator==(const VaultExchange&, const VaultExchange&) = default;
};

class VaultSyncCompletionBatch {
 public:
  // Opens (or replaces) the vault's exchange; with nothing expected it
  // settles at once.
  void begin(const std::string& vaultId, bool inboundExpected, bool outboundExpected);
  void markOutboundAcked(std::string_view vaultId);
  void markInboundApplied(std::string_view vaultId);
  // The settled vaults in the order they settled, once no exchange is open;
  // they are then forgotten. Empty while one is open.
  std::vector<std::string> takeReadyIfIdle();
  void abandon(std::string_view vaultId);
  void clear();

  bool hasOpenExchanges() const { return !exchanges_.empty(); }
  bool isOpen(std::string_view vaultId) const;
  const std::vector<std::string>& finishedVaultIds() const { return finished_; }

 private:
  void settleIfComplete(std::string_view vaultId);
  void removeFinished(std::string_view vaultId);

  // Insertion order is not needed for the open ones: only "any open" and
  // lookups are asked of them.
  std::map<std::string, VaultExchange, std::less<>> exchanges_;
  std::vector<std::string> finished_;
};

}  // namespace ostrel
