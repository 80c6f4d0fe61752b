/*
 * Turns a clipboard record into block copies ready to append to an item. The record's "type"
 * decides how its "data" is read, as one block or as an item whose block list is walked, and both
 * ways end in the same copying function, which changes only its clone. A record of the wrong shape
 * gives an empty result, not an error.
 */
#include "core/vault/pasted_fields_blocks.h"

#include "core/utils/document_maps.h"
#include "core/utils/text.h"
#include "core/vault/vault_document.h"

namespace ostrel {

json::object copyFieldsBlockWithNewIds(const json::object& block, const std::function<std::int64_t()>& newId) {
  // Calling an empty std::function would throw, hence the test. A given newId is asked for the
  // block first, then once per field map in list order.
  const auto next = [&] { return newId ? newId() : utils::randomInt(); };
  json::object copy = utils::clone(block);
  copy[doc::kId] = next();
  if (auto* fields = copy.if_contains(doc::kFields); fields && fields->is_array()) {
    for (auto& field : fields->get_array())
      if (field.is_object()) field.get_object()[doc::kId] = next();
  }
  return copy;
}

std::vector<json::object> pastedFieldsBlocks(const std::optional<json::object>& record,
                                             const std::function<std::int64_t()>& newId) {
  std::vector<json::object> blocks;
  if (!record) return blocks;
  const auto* type = record->if_contains("type");
  const auto* data = record->if_contains("data");
  if (!type || !type->is_string() || !data || !data->is_object()) return blocks;
  if (type->get_string() == "fields_block") {
    blocks.push_back(copyFieldsBlockWithNewIds(data->get_object(), newId));
  } else if (type->get_string() == "item") {
    const auto* list = data->get_object().if_contains(doc::kFieldsBlocks);
    if (list && list->is_array())
      for (const auto& block : list->get_array())
        if (block.is_object()) blocks.push_back(copyFieldsBlockWithNewIds(block.get_object(), newId));
  }
  return blocks;
}

}  // namespace ostrel
