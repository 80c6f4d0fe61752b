/*
 * Keeps a list of vault ids as one JSON array text under a single preference key. Reading is
 * lenient, while setting and pruning encode the new list inside a preference update and leave the
 * stored list alone while the shared write block is in force.
 */
#include "core/vault/startup_auto_open/vault_startup_prefs.h"

#include <memory>

#include "core/utils/json_access.h"
#include "core/utils/json_text_form.h"

namespace ostrel {
VaultStartupPrefs::VaultStartupPrefs(Preferences preferences, std::shared_ptr<const WriteBlock> writeBlock)
    : preferences_(std::move(preferences)), writeBlock_(std::move(writeBlock)) {}

void VaultStartupPrefs::init() { preferences_.remove(kLegacyOpenOnAppStartKey); }

std::vector<std::string> VaultStartupPrefs::decodeIdList(const std::optional<std::string>& text) {
  std::vector<std::string> ids;
  if (!text || text->empty()) return ids;
  json::value value;
  try {
    value = parseJson(*text);
  } catch (const FormatError&) {
    return ids;
  }
  if (!value.is_array()) return ids;
  for (const auto& element : value.get_array())
    if (!element.is_null()) ids.push_back(jsonTextForm(element));
  return ids;
}

std::vector<std::string> VaultStartupPrefs::lastSessionOpenVaultIds() {
  if (!preferences_.isBound()) return {};
  return decodeIdList(preferences_.getString(kLastSessionOpenIdsKey));
}

std::optional<std::string> VaultStartupPrefs::encodeIdList(const std::vector<std::string>& ids) {
  // nullopt makes the update drop the key, so an empty list is not stored as "[]".
  if (ids.empty()) return std::nullopt;
  json::array array;
  for (const auto& id : ids) array.emplace_back(id);
  return json::serialize(array);
}

void VaultStartupPrefs::setLastSessionOpenVaultIds(const std::vector<std::string>& ids) {
  // Tested before init, so a blocked call does not remove the legacy key either.
  if (writeBlock_ && writeBlock_->isBlocked()) return;
  init();
  preferences_.update(kLastSessionOpenIdsKey, [&](const std::optional<std::string>&) { return encodeIdList(ids); });
}

std::vector<std::string> VaultStartupPrefs::pruneLastSessionToExistingVaultIds(
    const std::set<std::string>& existingIds) {
  init();
  std::vector<std::string> kept;
  // The list is read and written back under the update lock: an open or a
  // close recorded meanwhile is not undone by the prune.
  preferences_.update(kLastSessionOpenIdsKey, [&](const std::optional<std::string>& stored) {
    const std::vector<std::string> ids = decodeIdList(stored);
    kept.clear();
    for (const auto& id : ids)
      if (existingIds.count(id) > 0) kept.push_back(id);
    // Returning the text as read leaves it unchanged, even one that decodes to nothing; a blocked
    // prune still gives the caller the shortened list. With a, b, c stored and only a and c
    // existing, kept is a, c and gets written.
    if (kept == ids || (writeBlock_ && writeBlock_->isBlocked())) return stored;
    return encodeIdList(kept);
  });
  return kept;
}

}  // namespace ostrel
