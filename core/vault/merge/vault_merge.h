#pragma once

// Merge of a copy of a vault received from another device (the remote copy)
// into the same vault on this device. Wherever the copies differ the last
// writer wins, on the timestamps each side's item history holds, at the
// finest grain the history records: an item attribute, a fields block, a
// block attribute, a field, a field attribute, the block order, the field
// order of a block, a tag, an attached file and the parent of an item.
// Whole items come and go through the tombstones ("deleted_items") weighed
// against the items' change times.

#include "core/utils/json_access.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ostrel {

class Vault;

struct SyncOptions {
  // Take nothing from the remote copy (the vault is still saved).
  bool blockAllInbound = false;
  // When given, only these items may change locally, and a new remote item
  // is accepted only when created under one of them.
  std::optional<std::unordered_set<std::int64_t>> inboundWritableItemIds;
};

// What the document merge leaves for the file step: stored attachment names
// to copy from the remote folder, and local names no longer wanted.
struct MergeOutcome {
  std::vector<std::string> filesToCopy;
  std::vector<std::string> filesToRemove;
};

// Item id -> parent id; top-level items have no entry.
using ParentIds = std::unordered_map<std::int64_t, std::int64_t>;

// Whether a remote-only item was created under a writable item: walking up
// the remote parent chain from its parent, the first ancestor held locally
// decides. Reaching the top level, or meeting an ancestor twice, refuses it.
bool createdUnderWritableItem(std::int64_t itemId, const ParentIds& remoteParents,
                              const std::function<bool(std::int64_t)>& isLocal,
                              const std::unordered_set<std::int64_t>& writableIds);

// Merges the remote document into the local one, in memory only. The remote
// document is only read. FormatError on malformed items or histories (the
// local document may then be half-merged: callers merge into a copy).
MergeOutcome mergeVaultDocuments(json::object& local, const json::object& remote, const SyncOptions& options = {});

// Merges the remote vault into the local one and saves it: the document is
// merged in a copy, incoming attachments are written next, the vault file is
// replaced once, and only then are attachments no longer referenced deleted.
// Any error before the save leaves the local vault (file, attachments and
// in-memory document) as it was. Both vaults must be open.
void syncVaults(Vault& local, Vault& remote, const SyncOptions& options = {});

}  // namespace ostrel
