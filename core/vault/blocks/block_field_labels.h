#pragma once

// Reading a block's fields for the block helpers (Wi-Fi, crypto wallet, SSH
// keys, website). These run on every build of a block card, so they read
// leniently and never change the block: a missing or mistyped member reads
// as empty instead of raising.

#include "core/vault/wrappers/fields_block_wrapper.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The block's fields in order (entries that are not maps are skipped).
std::vector<FieldWrapper> blockFieldList(const FieldsBlockWrapper& block);

// `blockTypeTemplateKey` of the block's "type" ("" when it has none).
std::string blockTemplateKey(const FieldsBlockWrapper& block);

// A text member of the field, "" when absent or not a text.
std::string fieldLabelText(const FieldWrapper& field);
// The field's "value" as text ("" when absent).
std::string fieldValueText(const FieldWrapper& field);

using LabelSet = std::initializer_list<std::string_view>;

// The first field whose trimmed label is exactly one of the set.
std::optional<FieldWrapper> fieldByLabelSet(const std::vector<FieldWrapper>& fields, LabelSet labels);

}  // namespace ostrel
