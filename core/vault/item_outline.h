#pragma once

// A vault's items as one outline, for screens that list the whole tree with
// every level open (the item rights editor).

#include <cstdint>
#include <string>
#include <vector>

#include "core/utils/json_access.h"

namespace ostrel {

struct ItemOutlineRow {
  std::int64_t id = 0;  // 0 when absent
  std::string title;    // "" when absent
  int depth = 0;        // 0 for the top level
  bool hasChildren = false;

  friend bool operator==(const ItemOutlineRow&, const ItemOutlineRow&) = default;
};

// Depth first: the top level in the document's order (the vault root
// itself left out), the children of each item by lower-cased title. Reads
// only: odd entries are skipped, nothing is added to the document.
std::vector<ItemOutlineRow> itemOutline(const json::object& document);

}  // namespace ostrel
