/*
 * Stores values in insertion order and finds them through a hash index.
 */
#include "core/utils/json_set.h"

namespace ostrel {

JsonSet::JsonSet(std::initializer_list<json::value> values) {
  for (const auto& v : values) insert(v);
}

bool JsonSet::contains(const json::value& value) const {
  const auto [first, last] = byHash_.equal_range(jsonHash(value));
  // Different values can share a hash, so jsonEquals has the final word.
  for (auto it = first; it != last; ++it)
    if (jsonEquals(values_[it->second], value)) return true;
  return false;
}

bool JsonSet::insert(const json::value& value) {
  const std::size_t h = jsonHash(value);
  const auto [first, last] = byHash_.equal_range(h);
  for (auto it = first; it != last; ++it)
    if (jsonEquals(values_[it->second], value)) return false;
  // Appended first, so that size() - 1 is the new element's index.
  values_.push_back(value);
  byHash_.emplace(h, values_.size() - 1);
  return true;
}

}  // namespace ostrel
