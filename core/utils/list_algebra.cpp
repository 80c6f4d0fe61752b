/*
 * Compares and merges lists of ids and sets of JSON values, reorders id lists, and computes the
 * gaps between index ranges. The set functions rely on JsonSet for equality and for first-seen
 * order, so their results are deterministic.
 */
#include "core/utils/list_algebra.h"

#include "core/errors.h"
#include "core/log.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace ostrel::utils {

namespace fs = std::filesystem;

std::array<JsonSet, 3> listsIntersections(const json::array* first, const json::array* second, std::string_view key) {
  auto keyValue = [key](const json::value& element) -> json::value {
    const auto& map = requireObject(element, "list element");
    const auto* v = map.if_contains(json::string_view(key.data(), key.size()));
    // A missing key and a stored null both give null, and end up as one element of the set.
    return v ? *v : json::value();
  };
  JsonSet firstValues;
  JsonSet secondValues;
  if (first)
    for (const auto& e : *first) firstValues.insert(keyValue(e));
  if (second)
    for (const auto& e : *second) secondValues.insert(keyValue(e));

  std::array<JsonSet, 3> result;
  // Common values take their order, and their stored form, from first.
  for (const auto& v : firstValues) (secondValues.contains(v) ? result[1] : result[0]).insert(v);
  for (const auto& v : secondValues)
    if (!firstValues.contains(v)) result[2].insert(v);
  return result;
}

bool setsEqual(const JsonSet& a, const JsonSet& b) {
  if (&a == &b) return true;
  // Elements of a set are distinct, so with equal sizes a one-way containment check is enough.
  if (a.size() != b.size()) return false;
  return std::all_of(b.begin(), b.end(), [&a](const json::value& v) { return a.contains(v); });
}

JsonSet joinSets(const std::vector<JsonSet>& sets) {
  JsonSet result;
  for (const auto& set : sets)
    for (const auto& v : set) result.insert(v);
  return result;
}

// With current {1,2,3,4} and wanted {4,1}, the result starts as {4,1}. Then 2 goes after its
// former neighbour 1 and 3 after 2, giving {4,1,2,3}.
std::vector<std::int64_t> reorderList(const std::vector<std::int64_t>& current,
                                      const std::vector<std::int64_t>& wanted) {
  auto holds = [](const std::vector<std::int64_t>& list, std::int64_t v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  std::vector<std::int64_t> result;
  for (auto id : wanted)
    if (holds(current, id)) result.push_back(id);
  std::vector<std::int64_t> missing;
  for (auto id : current)
    if (!holds(result, id)) missing.push_back(id);

  bool inserted = true;
  // Placing one id can give another its neighbour, so passes repeat until one places nothing.
  while (inserted) {
    inserted = false;
    for (auto s : missing) {
      if (holds(result, s)) continue;
      const auto at = std::find(current.begin(), current.end(), s);
      if (at != current.begin()) {
        const auto prev = std::find(result.begin(), result.end(), *(at - 1));
        if (prev != result.end()) {
          result.insert(prev + 1, s);
          inserted = true;
          continue;
        }
      }
      // Tried when the previous neighbour is not placed: with current {1,2} and wanted {2}, 1 goes
      // before 2.
      if (at + 1 != current.end()) {
        const auto next = std::find(result.begin(), result.end(), *(at + 1));
        if (next != result.end()) {
          result.insert(next, s);
          inserted = true;
        }
      }
    }
  }
  // Reached by ids with no placed neighbour, for instance when wanted shares nothing with current.
  for (auto s : missing)
    if (!holds(result, s)) result.push_back(s);
  return result;
}

// For length 10 and the single range (3,5) the result is (0,2) and (6,10).
std::vector<IndexRange> rangesForGaps(std::int64_t length, const std::vector<IndexRange>& ranges) {
  if (ranges.empty()) return {{0, length}};
  std::vector<IndexRange> gaps;
  std::int64_t p = 0;
  for (const auto& [s, e] : ranges) {
    if (p < s) gaps.emplace_back(p, s - 1);
    p = e + 1;
  }
  if (ranges.back().second < length) gaps.emplace_back(ranges.back().second + 1, length);
  return gaps;
}

}  // namespace ostrel::utils
