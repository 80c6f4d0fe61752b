#pragma once

// View over one history entry: {"timestamp": ms, "device": name,
// "changes": change record}. See view_lifetime.h for its lifetime.

#include "core/vault/history/ih_changes_wrapper.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

class ItemHistoryEntryWrapper {
 public:
  explicit ItemHistoryEntryWrapper(json::object& entry) noexcept : entry_(&entry) {}

  json::object& object() const noexcept { return *entry_; }

  std::optional<std::int64_t> timestamp() const;  // FormatError when not an integer
  std::optional<std::string> device() const;
  bool deviceIsNotEmpty() const;
  // "changes", added empty when absent; FormatError when it is not an object.
  json::object& changes() const;
  IHChangesWrapper changesWrapper() const { return IHChangesWrapper(changes()); }
  // <0, 0, >0 as this entry's timestamp is older, equal, newer; FormatError
  // when either entry has none.
  int compareTo(const ItemHistoryEntryWrapper& other) const;

 private:
  json::object* entry_;
};

}  // namespace ostrel
