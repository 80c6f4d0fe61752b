/*
 * Reads a change pair as an old and a new cell and tells from the null one whether a value was
 * added, deleted or updated. The constructor makes the only shape check, which lets the accessors
 * be noexcept.
 */
#include "core/vault/history/ih_diff.h"

namespace ostrel {

namespace {

// Has static lifetime, so cell can return its address.
const json::value kNull;

// For the short array [5], index 0 gives 5 and index 1 gives kNull, so the pair reads as a
// deletion.
const json::value* cell(const json::array* pair, std::size_t index) noexcept {
  if (!pair) return nullptr;
  return index < pair->size() ? &(*pair)[index] : &kNull;
}

}  // namespace

std::string toString(LastUpdateOperation operation) {
  switch (operation) {
    case LastUpdateOperation::add:
      return "LastUpdateOperation.add";
    case LastUpdateOperation::update:
      return "LastUpdateOperation.update";
    case LastUpdateOperation::delete_:
      return "LastUpdateOperation.delete";
    case LastUpdateOperation::undefined:
      break;
  }
  return "LastUpdateOperation.undefined";
}

std::string LastUpdate::toString() const {
  return "LastUpdate ts: " + std::to_string(timestamp) + " oper: " + ostrel::toString(operation);
}

IHDiff::IHDiff(const json::value* pair) {
  if (pair && !pair->is_null()) pair_ = &requireArray(*pair, "change pair");
}

const json::value* IHDiff::leftValue() const noexcept { return cell(pair_, 0); }
const json::value* IHDiff::rightValue() const noexcept { return cell(pair_, 1); }

// pair_ is tested first because leftValue() is nullptr without a pair.
bool IHDiff::isInRightOnly() const noexcept { return pair_ && leftValue()->is_null(); }
bool IHDiff::isInLeftOnly() const noexcept { return pair_ && rightValue()->is_null(); }

LastUpdateOperation IHDiff::operation() const noexcept {
  // Tested first, so [null, null] counts as add.
  if (isInRightOnly()) return LastUpdateOperation::add;
  if (isInLeftOnly()) return LastUpdateOperation::delete_;
  return LastUpdateOperation::update;
}

std::string IHDiff::toString() const {
  if (!pair_) return "IHDiff{null => null}";
  return "IHDiff{" + toJsonText(*leftValue()) + " => " + toJsonText(*rightValue()) + "}";
}

}  // namespace ostrel
