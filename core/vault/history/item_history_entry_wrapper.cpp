/*
 * Reads the time, device name and change record of one history entry and orders two entries by
 * time. Asking for the change record can write to the entry.
 */
#include "core/vault/history/item_history_entry_wrapper.h"

#include "core/errors.h"
#include "core/utils/document_maps.h"
#include "core/utils/text.h"
#include "core/vault/history/history_keys.h"

namespace ostrel {

std::optional<std::int64_t> ItemHistoryEntryWrapper::timestamp() const { return optInt64(*entry_, hist::kTimestamp); }

std::optional<std::string> ItemHistoryEntryWrapper::device() const { return optString(*entry_, hist::kDevice); }

bool ItemHistoryEntryWrapper::deviceIsNotEmpty() const {
  const auto name = device();
  // A name made up of blanks counts as empty.
  return name && !utils::trimText(*name).empty();
}

// const covers only the view's pointer; the entry behind it may gain a member.
json::object& ItemHistoryEntryWrapper::changes() const { return utils::getOrCreateMap(*entry_, hist::kChanges); }

int ItemHistoryEntryWrapper::compareTo(const ItemHistoryEntryWrapper& other) const {
  const auto mine = timestamp();
  const auto theirs = other.timestamp();
  if (!mine || !theirs) throw FormatError("history entry without \"timestamp\"");
  // Compares instead of subtracting, since a difference could overflow.
  return *mine < *theirs ? -1 : (*mine > *theirs ? 1 : 0);
}

}  // namespace ostrel
