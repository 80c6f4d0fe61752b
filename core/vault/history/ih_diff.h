#pragma once

// One [old value, new value] pair of a change record, and the answer of the
// newest-change look-ups of ItemsHistoryWrapper.

#include "core/utils/json_access.h"

#include <cstdint>
#include <string>

namespace ostrel {

enum class LastUpdateOperation { add, update, delete_, undefined };

// "LastUpdateOperation.add", ... (the delete value prints as "delete").
std::string toString(LastUpdateOperation operation);

struct LastUpdate {
  std::int64_t timestamp = 0;
  LastUpdateOperation operation = LastUpdateOperation::undefined;

  // "LastUpdate ts: <timestamp> oper: <operation>"
  std::string toString() const;
};

// View over one pair, or over none. A pair is an array; a missing cell
// reads as null.
class IHDiff {
 public:
  IHDiff() noexcept = default;
  // FormatError when the value is present (not null) and not an array.
  explicit IHDiff(const json::value* pair);

  bool isEmpty() const noexcept { return pair_ == nullptr; }
  bool isNotEmpty() const noexcept { return pair_ != nullptr; }
  // The old / new cell; nullptr when there is no pair.
  const json::value* leftValue() const noexcept;
  const json::value* rightValue() const noexcept;
  bool isInRightOnly() const noexcept;  // a pair whose old cell is null
  bool isInLeftOnly() const noexcept;   // a pair whose new cell is null
  // add, else delete, else update (also without a pair).
  LastUpdateOperation operation() const noexcept;

  // "IHDiff{<old> => <new>}"
  std::string toString() const;

 private:
  const json::array* pair_ = nullptr;
};

}  // namespace ostrel
