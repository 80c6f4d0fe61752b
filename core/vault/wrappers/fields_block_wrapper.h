#pragma once

// View over one fields block of an item. See view_lifetime.h.

#include "core/utils/list_algebra.h"
#include "core/vault/wrappers/field_wrapper.h"
#include "core/vault/wrappers/view_lifetime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class ItemWrapper;

class FieldsBlockWrapper {
 public:
  explicit FieldsBlockWrapper(json::object& block);

  json::object& object() const noexcept { return slot_.get(); }

  // "id"; FormatError when absent or not an integer.
  std::int64_t id() const;
  std::optional<std::string> type() const;  // block type id
  std::optional<std::string> label() const;
  bool labelIsEmpty() const;  // absent or "" (a blank label is not empty)
  void setLabel(std::string_view label) const;

  // ---- for showing the block as it is: these never raise and add nothing ----
  std::optional<std::int64_t> integerId() const;  // none when not an integer
  std::optional<std::string> labelText() const;   // none when not a text
  std::optional<std::string> typeText() const;    // none when not a text
  // The field maps in order; other entries are skipped, and a missing or
  // mistyped "fields" gives none.
  std::vector<FieldWrapper> presentFields() const;

  // "fields", added when absent; FormatError for null or another kind.
  json::array& fields() const;
  std::vector<FieldWrapper> fieldsWrappers() const;
  // First field with this id; none also when reading an id fails first.
  std::optional<FieldWrapper> getFieldWrapper(std::int64_t fieldId) const;
  std::vector<std::int64_t> order() const;
  // Sorts the fields to follow the requested ids (utils::reorderList merge).
  void reorderFields(const std::vector<std::int64_t>& requestedOrder) const;
  void deleteField(std::int64_t fieldId) const;

  std::optional<std::int64_t> rememberedId() const noexcept { return rememberedId_; }
  bool reattach(const ItemWrapper& item);

 private:
  detail::ObjectSlot slot_;
  std::optional<std::int64_t> rememberedId_;
};

// Sorts the maps of a list by the position of their "id" in the merged
// order; shared by blocks and fields.
void reorderById(json::array& list, const std::vector<std::int64_t>& requestedOrder, std::string_view what);

}  // namespace ostrel
