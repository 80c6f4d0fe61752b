#pragma once

// View over an item's "history" array: the entries in time order and the
// newest-change look-ups the merge of two vault copies decides by.
//
// The array is appended to at its end and is not in time order after a
// merge, so every reader goes through the sorted order here (an entry
// without "timestamp" sorts as 0; equal timestamps keep array order).
// The view sorts once, on first use: make a new view after the array
// changes (see view_lifetime.h).

#include "core/vault/history/ih_diff.h"
#include "core/vault/history/item_history_entry_wrapper.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace ostrel {

class ItemsHistoryWrapper {
 public:
  explicit ItemsHistoryWrapper(json::array& history) noexcept : history_(&history) {}
  // Over a history that is only read (the other copy in a merge): the
  // look-ups never change the array; historyWrappers must not be used to
  // write through this view.
  static ItemsHistoryWrapper readOnly(const json::array& history) noexcept {
    return ItemsHistoryWrapper(const_cast<json::array&>(history));
  }

  json::array& array() const noexcept { return *history_; }

  // One view per entry, ascending by timestamp. FormatError when an entry is
  // not an object or its timestamp is not an integer.
  std::vector<ItemHistoryEntryWrapper> historyWrappers() const;
  // The set of entry timestamps (absent as 0).
  std::set<std::int64_t> timestamps() const;
  bool equalTimestamps(const ItemsHistoryWrapper& other) const;

  // The newest entry whose change record holds a pair at the item
  // attribute key, with that pair's operation.
  std::optional<LastUpdate> lastItemAttributeUpdate(std::string_view key) const;
  std::int64_t lastItemAttributeUpdateTimestamp(std::string_view key) const;  // 0 when none
  // The newest entry holding a record of the block, whatever it holds
  // (operation undefined).
  std::optional<LastUpdate> lastFieldBlockUpdate(std::int64_t blockId) const;
  // The newest entry whose record of the block holds a non-null value at key.
  std::optional<LastUpdate> lastFieldBlockAttributeUpdate(std::int64_t blockId, std::string_view key) const;
  std::int64_t lastFieldBlockAttributeUpdateTimestamp(std::int64_t blockId, std::string_view key) const;
  // The newest entry holding a record of the field in a record of the block
  // (operation undefined).
  std::optional<LastUpdate> lastFieldUpdate(std::int64_t blockId, std::int64_t fieldId) const;
  // The newest entry whose field record has the key, even with a null value
  // (which answers update).
  std::optional<LastUpdate> lastFieldAttributeUpdate(std::int64_t blockId, std::int64_t fieldId,
                                                     std::string_view key) const;
  // The newest entry whose "tags" pair adds or removes the tag.
  std::optional<LastUpdate> lastTagUpdate(std::string_view tag) const;
  // The newest entry holding a record of the stored file name, with the
  // operation of its "title" pair (update without one).
  std::optional<LastUpdate> lastFileUpdate(std::string_view name) const;

 private:
  const std::vector<const json::object*>& sorted() const;
  std::optional<LastUpdate> lastAttributeUpdate(std::optional<std::int64_t> blockId,
                                                std::optional<std::int64_t> fieldId,
                                                std::optional<std::string_view> key) const;

  json::array* history_;
  mutable std::optional<std::vector<const json::object*>> sorted_;
};

}  // namespace ostrel
