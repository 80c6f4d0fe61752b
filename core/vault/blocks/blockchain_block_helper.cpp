/*
 * Finds two wallet fields by label and falls back to position.
 */
#include "core/vault/blocks/blockchain_block_helper.h"

#include "core/vault/blocks/block_field_labels.h"

namespace ostrel {

std::vector<FieldWrapper> resolveBlockchainSlots(const std::vector<FieldWrapper>& fields) {
  auto network = fieldByLabelSet(fields, {"Network", "Réseau", "Сеть"});
  auto address = fieldByLabelSet(fields, {"Public address", "Adresse publique", "Публичный адрес"});
  // One matching label is not enough: both fields then come from position, so the pair never mixes
  // the two methods.
  if (network && address) return {*network, *address};
  if (fields.size() >= 2) return {fields[0], fields[1]};
  return {};
}

}  // namespace ostrel
