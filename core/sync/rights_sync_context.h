#pragma once

// Each side of a peer-to-peer vault exchange decides from its own rights
// files what it sends to the peer and what it accepts: the peer's device
// maps to a user, whose rights in the vault give the visible, skeleton and
// writable items, and the vault's policy says whether the peer's changes are
// taken at all and whether its requests need a question.
//
// Synchronous: every call reads the key store and the vault's side files, so
// the App runs them on a worker. The tree of an open vault is taken on its
// thread (RightsVaultItems::of) and handed in.
//
// Fail closed: no verified peer device id means no exchange, and a mapping,
// rights or policy file that cannot be read refuses (RightsUnreadableError)
// instead of meaning "no restriction". Nothing the peer sends relaxes a rule
// or reaches the audit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"
#include "core/errors.h"
#include "core/rights/rights_service.h"
#include "core/sync/vault_sync_copies.h"
#include "core/utils/json_access.h"

namespace ostrel {

inline constexpr const char* kUnverifiedPeerMessage = "The peer device is not verified; the vault is not exchanged";
inline constexpr std::string_view kAuditDirectionInbound = "inbound";
inline constexpr std::string_view kAuditSyncSucceeded = "Vault synced successfully";
inline constexpr std::int64_t kRightsSyncVersion = 1;

class UnverifiedPeerError : public Error {
 public:
  using Error::Error;
};

// The rights decision for one vault and one peer.
struct RightsSyncContext {
  std::filesystem::path vaultPath;
  std::optional<std::string> mappedUserId;
  bool useFilteredSync = false;      // the copy is limited to the visible items, inbound to the writable
  bool blockInboundUpdates = false;  // nothing of the peer's copy is merged
  std::optional<std::set<std::int64_t>> visibleItemIds;
  std::optional<std::set<std::int64_t>> skeletonItemIds;  // visible only as the path to a granted item
  std::optional<std::set<std::int64_t>> writableItemIds;
  bool fullSyncConfirmed = false;  // the whole vault, no restriction

  // The extra keys of a vault sync request: "mappedUserId" (when there is
  // one), "rightsVersion" 1, "useFilteredSync", "blockInboundUpdates",
  // "fullSyncConfirmed".
  json::object requestExtras() const;
};

// What the receiving side keeps of an incoming vault sync request.
struct InboundRightsSyncOptions {
  std::optional<std::string> mappedUserId;

  // FormatError when "mappedUserId" is not a text or a flag is not a boolean.
  static InboundRightsSyncOptions fromRequest(const json::object& request);
};

// The restriction handed to the merge of a received copy.
struct InboundMergePolicy {
  std::optional<std::set<std::int64_t>> writableItemIds;  // none: no restriction by item
  bool blockAll = false;

  // A missing context restricts nothing (an exchange the owner confirmed in full).
  static InboundMergePolicy fromContext(const RightsSyncContext* context);
};

// The context of the side that accepts a request, without any question.
// With the tree of the open vault the item sets are filled at once.
RightsSyncContext prepareRightsSyncContextSilent(const RightsService& rights, std::string_view peerDeviceId,
                                                 const std::filesystem::path& vaultPath,
                                                 const RightsVaultItems* openVault = nullptr);
// The filtered context of a user with rights in the vault.
RightsSyncContext buildFilteredContext(const RightsService& rights, std::string userId,
                                       const std::filesystem::path& vaultPath,
                                       const RightsVaultItems* openVault = nullptr);
// Fills the item sets of a filtered context that lacks them, from the open
// vault's tree or else by opening the folder with the master key (and closing
// it again). Errors to open the vault or read the rights pass.
void computeRightsFilterSets(RightsSyncContext& context, const RightsService& rights, ByteView masterKey,
                             const RightsVaultItems* openVault = nullptr);
// True only for a mapped user with rights in the vault whose policy auto-approves.
bool shouldAutoApproveVaultSync(const RightsService& rights, std::string_view peerDeviceId,
                                const std::filesystem::path& vaultPath);
// "Vault synced successfully", else "Vault sync " and the outcome's name.
std::string syncAuditSummary(SyncVaultStatus status);
// Appends an "inbound" entry for the peer, with the user this device maps it to.
void recordSyncAudit(const RightsService& rights, std::string_view peerDeviceId, std::string summary,
                     std::string vaultId, const std::filesystem::path& vaultPath, std::int64_t nowMs);

}  // namespace ostrel
