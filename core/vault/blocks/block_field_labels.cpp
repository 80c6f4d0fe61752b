/*
 * Gives the block helpers a lenient view of a block's JSON: its fields as a list of wrappers, and
 * labels and values as plain text. A helper takes the list from blockFieldList and searches it
 * with fieldByLabelSet.
 */
#include "core/vault/blocks/block_field_labels.h"

#include "core/utils/text.h"
#include "core/vault/default_item_types.h"
#include "core/vault/vault_document.h"

#include <algorithm>

namespace ostrel {

namespace {
std::string labelTextOf(const json::object& object, std::string_view key) {
  const json::value* v = object.if_contains(key);
  if (!v || !v->is_string()) return {};
  return std::string(v->get_string());
}
}  // namespace

std::vector<FieldWrapper> blockFieldList(const FieldsBlockWrapper& block) {
  std::vector<FieldWrapper> out;
  json::value* fields = block.object().if_contains(doc::kFields);
  if (!fields || !fields->is_array()) return out;
  for (json::value& f : fields->get_array()) {
    if (f.is_object()) out.emplace_back(f.get_object());
  }
  return out;
}

std::string blockTemplateKey(const FieldsBlockWrapper& block) {
  return blockTypeTemplateKey(labelTextOf(block.object(), doc::kType));
}

std::string fieldLabelText(const FieldWrapper& field) { return labelTextOf(field.object(), doc::kLabel); }

std::string fieldValueText(const FieldWrapper& field) { return field.valueText().value_or(std::string()); }

// Field order decides, not label order: of two matching fields the earlier one in the list wins.
// Only the field's label is trimmed, so the set must hold labels without surrounding spaces.
std::optional<FieldWrapper> fieldByLabelSet(const std::vector<FieldWrapper>& fields, LabelSet labels) {
  for (const FieldWrapper& f : fields) {
    const std::string label = utils::trimText(fieldLabelText(f));
    if (std::find(labels.begin(), labels.end(), label) != labels.end()) return f;
  }
  return std::nullopt;
}

}  // namespace ostrel
