#pragma once

#include "core/utils/json_access.h"

#include <cstddef>
#include <initializer_list>
#include <unordered_map>
#include <vector>

namespace ostrel {

// An insertion-ordered set of JSON values (ids, names, null). Iteration
// follows the order in which elements were first added. Equality of elements
// is jsonEquals, so an id read as int64, uint64 or integral double is one
// element.
class JsonSet {
 public:
  JsonSet() = default;
  JsonSet(std::initializer_list<json::value> values);

  // Adds the value unless present; true when it was added.
  bool insert(const json::value& value);
  bool contains(const json::value& value) const;
  std::size_t size() const noexcept { return values_.size(); }
  bool empty() const noexcept { return values_.empty(); }

  const std::vector<json::value>& values() const noexcept { return values_; }
  auto begin() const noexcept { return values_.begin(); }
  auto end() const noexcept { return values_.end(); }

 private:
  std::vector<json::value> values_;
  std::unordered_multimap<std::size_t, std::size_t> byHash_;  // jsonHash -> index in values_
};

}  // namespace ostrel
