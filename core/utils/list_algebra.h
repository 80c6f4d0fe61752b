#pragma once

// The small list and set algebra of the history diff and the merge.

#include "core/utils/json_access.h"
#include "core/utils/json_set.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::utils {

// Key values only in first, in both, only in second. A map without the key
// gives null. Either list may be null (nullptr). A non-map element raises
// FormatError.
std::array<JsonSet, 3> listsIntersections(const json::array* first, const json::array* second,
                                          std::string_view key = "id");

// Same elements (order ignored).
bool setsEqual(const JsonSet& a, const JsonSet& b);

// Union in first-seen order; no argument is changed.
JsonSet joinSets(const std::vector<JsonSet>& sets);

// current rearranged to follow wanted: ids of wanted that current holds, in
// wanted's order, then each other id of current placed next to its former
// neighbour as soon as that neighbour is placed, the rest at the end.
std::vector<std::int64_t> reorderList(const std::vector<std::int64_t>& current,
                                      const std::vector<std::int64_t>& wanted);

using IndexRange = std::pair<std::int64_t, std::int64_t>;
// The [start, end] pairs covering positions outside the given ranges, which
// are taken in the order given. The position just before and just after each
// range is left out, as the link view of the field screen expects.
std::vector<IndexRange> rangesForGaps(std::int64_t length, const std::vector<IndexRange>& ranges);

}  // namespace ostrel::utils
