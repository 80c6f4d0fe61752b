#pragma once

// Blocks pasted from the in-app clipboard record (a copied block or item)
// into an item, each a copy with ids of its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/utils/json_access.h"

namespace ostrel {

// A deep copy of the block with a new random "id" and a new random "id" on
// every field map (below 2^32, not checked against the vault's ids).
json::object copyFieldsBlockWithNewIds(const json::object& block, const std::function<std::int64_t()>& newId = {});

// The blocks a paste of the clipboard record appends, copied with new ids:
// one for a "fields_block", each block of an "item"; none otherwise.
std::vector<json::object> pastedFieldsBlocks(const std::optional<json::object>& record,
                                             const std::function<std::int64_t()>& newId = {});

}  // namespace ostrel
