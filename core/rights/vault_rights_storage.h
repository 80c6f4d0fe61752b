#pragma once

// The three rights side files of one vault folder: explicit item rights,
// sync policy and sync audit, each a JSON value sealed with this device's
// rights key in the older envelope form and replaced atomically (0600).
//
// Fail closed: a missing file is "absent" (no rights, the default policy, no
// audit), but a file that is there and does not read (foreign, damaged, no
// key for it) raises RightsUnreadableError, never reads as absent, and is
// never overwritten by a change; setAsideUnreadable clears the way on
// purpose. An entry that does not read is left out of the answer and written
// back untouched. A key store that cannot answer raises KeyStoreError.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/crypto/vault_format_crypto.h"
#include "core/rights/item_right_level.h"
#include "core/rights/sync_audit_entry.h"
#include "core/rights/vault_sync_policy.h"
#include "core/settings/secure_key_store.h"

namespace ostrel {

inline constexpr Magic8 kRightsSidecarMagic = format_detail::magic8("OTLRGT01");

enum class RightsSideFile { rights, policy, audit };

class VaultRightsStorage {
 public:
  VaultRightsStorage(std::filesystem::path vaultPath, SecureKeyStore keyStore);

  const std::filesystem::path& vaultPath() const { return vaultPath_; }
  // "user_rights.json", "vault_sync_policy.json", "sync_audit.jsonl".
  static std::string_view fileName(RightsSideFile file) noexcept;
  std::filesystem::path filePath(RightsSideFile file) const { return vaultPath_ / fileName(file); }

  // In the order they were set.
  std::vector<ExplicitItemRight> loadExplicitRights() const;
  void saveExplicitRights(const std::vector<ExplicitItemRight>& rights) const;
  // Removes every entry of that user and item, then appends the right.
  void setExplicitRight(const ExplicitItemRight& right) const;
  // Writes the file also when nothing was removed.
  void removeExplicitRight(std::string_view userId, std::int64_t itemId) const;
  std::vector<ExplicitItemRight> rightsForUser(std::string_view userId) const;
  // A right of any level, none included.
  bool hasRightsForUser(std::string_view userId) const;
  bool hasAnyRightsDefined() const;

  VaultSyncPolicyFile loadSyncPolicy() const;
  void saveSyncPolicy(const VaultSyncPolicyFile& policy) const;

  // Newest first (the reverse of the file's order).
  std::vector<SyncAuditEntry> loadAuditEntries() const;
  void appendAuditEntry(const SyncAuditEntry& entry) const;

  // Renames a file that does not read to "." + its name + ".unreadable-" + a
  // random suffix in the same folder (kept, never listed or copied), so that
  // the next change starts afresh. False, changing nothing, when the file is
  // absent or reads.
  bool setAsideUnreadable(RightsSideFile file) const;

 private:
  // None when the file is absent.
  std::optional<json::value> readSealedJson(RightsSideFile file) const;
  void writeSealedJson(RightsSideFile file, const json::value& value) const;
  json::array readRightsList() const;
  json::array readAuditList() const;

  std::filesystem::path vaultPath_;
  SecureKeyStore keyStore_;
};

}  // namespace ostrel
