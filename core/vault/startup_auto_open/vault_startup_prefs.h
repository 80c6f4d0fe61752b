#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/settings/preferences.h"
#include "core/settings/writes_blocked.h"

namespace ostrel {

inline constexpr const char* kLastSessionOpenIdsKey = "vault_last_session_open_ids";
// Written by an earlier version; removed at every start.
inline constexpr const char* kLegacyOpenOnAppStartKey = "vault_open_on_app_start";

// The ids of the vaults open when the program last ran, in the order of the
// open-vault list, for the start-up reopen. Preference errors (IoError) reach
// the caller.
class VaultStartupPrefs {
 public:
  // Without a write block, writes are never blocked.
  explicit VaultStartupPrefs(Preferences preferences, std::shared_ptr<const WriteBlock> writeBlock = nullptr);

  // Removes the legacy key.
  void init();
  // Empty before init.
  std::vector<std::string> lastSessionOpenVaultIds();
  // Nothing while the secure erase blocks writes; an empty list removes the key.
  void setLastSessionOpenVaultIds(const std::vector<std::string>& ids);
  // The remembered ids that still exist, in their stored order; stores the
  // result when it differs from what was stored.
  std::vector<std::string> pruneLastSessionToExistingVaultIds(const std::set<std::string>& existingIds);

  // Non-null elements by their text form; anything unreadable is an empty list.
  static std::vector<std::string> decodeIdList(const std::optional<std::string>& text);

 private:
  static std::optional<std::string> encodeIdList(const std::vector<std::string>& ids);

  Preferences preferences_;
  std::shared_ptr<const WriteBlock> writeBlock_;
};

}  // namespace ostrel
