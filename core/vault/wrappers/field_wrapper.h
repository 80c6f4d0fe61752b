#pragma once

// View over one field of a fields block. See view_lifetime.h.

#include "core/vault/wrappers/view_lifetime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class FieldsBlockWrapper;

class FieldWrapper {
 public:
  explicit FieldWrapper(json::object& field);

  // A view owning a new field {"id": random below 2^32, "label": "",
  // "type": "text", "value": ""}; set it up, then append takeObject().
  static FieldWrapper create();

  json::object& object() const noexcept { return slot_.get(); }
  json::object takeObject() { return slot_.take(); }

  // "id"; FormatError when absent or not an integer.
  std::int64_t id() const;
  // "id" for showing the field as it is: none when absent or not an integer.
  std::optional<std::int64_t> integerId() const;

  std::optional<std::string> type() const;
  void setType(std::string_view type) const;
  std::optional<std::string> label() const;
  void setLabel(std::string_view label) const;
  bool labelIsEmpty() const;  // absent or "" (a blank label is not empty)
  // "label" for showing the field as it is: none when absent or not a text.
  std::optional<std::string> labelText() const;

  // The raw "value", nullptr when absent or null.
  const json::value* value() const;
  void setValue(json::value value) const;
  void setValueText(std::string_view text) const;
  // The value as shown and compared: a text as is, an array as its
  // elements' texts joined with ", ", any other value in its JSON text form.
  std::optional<std::string> valueText() const;
  // True for a non-empty text or a non-empty list: what view mode lists.
  bool hasTextOrListValue() const;

  // Options of a "list" field; every element must be a text.
  std::vector<std::string> values() const;
  void setValues(const std::vector<std::string>& values) const;
  void clearValues() const;

  bool hidden() const;
  void setHidden(bool on) const;
  bool multiline() const;
  void setMultiline(bool on) const;
  bool passwordProtected() const;
  void setPasswordProtected(bool on) const;
  bool onlyNumbers() const;
  void setOnlyNumbers(bool on) const;

  std::optional<std::int64_t> maxLength() const;
  // None stores null ("no limit"), as the field settings hand it back.
  void setMaxLength(std::optional<std::int64_t> maxLength) const;

  std::optional<std::string> textPattern() const;
  void setTextPattern(std::string_view pattern) const;
  void clearTextPattern() const;

  // Id captured when the view was made; reattach re-finds the field by it.
  std::optional<std::int64_t> rememberedId() const noexcept { return rememberedId_; }
  bool reattach(const FieldsBlockWrapper& block);

 private:
  explicit FieldWrapper(json::object&& owned);
  bool flag(std::string_view key) const;

  detail::ObjectSlot slot_;
  std::optional<std::int64_t> rememberedId_;
};

}  // namespace ostrel
