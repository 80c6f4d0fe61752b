/*
 * Gives access to one fields block of an item: its label, its type and its list of fields, wrapped
 * as views over the same JSON. Methods that go through fields() create the list when it is absent,
 * so even a lookup can add a key to the document; presentFields does not, and skips elements that
 * are not objects. Views refer to elements inside the list, so reordering or deleting can leave
 * them stale until they are reattached.
 */
#include "core/vault/wrappers/fields_block_wrapper.h"

#include "core/errors.h"
#include "core/utils/document_maps.h"
#include "core/utils/json_lenient.h"
#include "core/utils/list_algebra.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/item_wrapper.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace ostrel {

namespace {
// Accepts only an object with an integer id; what names the kind of element in the error message.
std::int64_t requiredId(const json::value& element, std::string_view what) {
  const auto& map = requireObject(element, what);
  const auto* v = findMember(map, doc::kId);
  if (!v) throw FormatError(std::string(what) + " without \"id\"");
  return requireInt64(*v, doc::kId);
}
}  // namespace

// Sorts the elements by the place of their id in the merged order. With ids 7, 8, 9 and a merged
// order 9, 7, 8 the positions are 9:0, 7:1, 8:2, so the indices sort to 2, 0, 1 and the elements
// are moved in that sequence.
void reorderById(json::array& list, const std::vector<std::int64_t>& requestedOrder, std::string_view what) {
  std::vector<std::int64_t> current;
  current.reserve(list.size());
  // Every id is read before anything moves, so a malformed element throws while the list is still
  // untouched.
  for (const auto& element : list) current.push_back(requiredId(element, what));
  const auto merged = utils::reorderList(current, requestedOrder);
  std::unordered_map<std::int64_t, std::size_t> position;
  // emplace keeps the first place of a repeated id; the stable sort then leaves elements sharing
  // an id in their present order.
  for (std::size_t i = 0; i < merged.size(); ++i) position.emplace(merged[i], i);

  std::vector<std::size_t> indices(list.size());
  std::iota(indices.begin(), indices.end(), 0);
  // Indices are sorted, not the elements, because current is addressed by original position.
  std::stable_sort(indices.begin(), indices.end(),
                   [&](std::size_t a, std::size_t b) { return position[current[a]] < position[current[b]]; });
  // Built on the list's own storage: Boost.JSON moves between arrays by handing over memory only
  // when both use the same storage, and copies otherwise.
  json::array sorted(list.storage());
  sorted.reserve(list.size());
  for (auto i : indices) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

FieldsBlockWrapper::FieldsBlockWrapper(json::object& block) : slot_(block), rememberedId_(lenientIdOf(block)) {}

std::int64_t FieldsBlockWrapper::id() const {
  const auto* v = findMember(object(), doc::kId);
  if (!v) throw FormatError("fields block without \"id\"");
  return requireInt64(*v, doc::kId);
}

std::optional<std::string> FieldsBlockWrapper::type() const { return optString(object(), doc::kType); }
std::optional<std::string> FieldsBlockWrapper::label() const { return optString(object(), doc::kLabel); }

void FieldsBlockWrapper::setLabel(std::string_view label) const { object()[doc::kLabel] = label; }

std::optional<std::int64_t> FieldsBlockWrapper::integerId() const { return lenientIdOf(object()); }
std::optional<std::string> FieldsBlockWrapper::labelText() const { return textMember(object(), doc::kLabel); }
std::optional<std::string> FieldsBlockWrapper::typeText() const { return textMember(object(), doc::kType); }

std::vector<FieldWrapper> FieldsBlockWrapper::presentFields() const {
  std::vector<FieldWrapper> out;
  json::value* list = findMember(object(), doc::kFields);
  // A missing list, or a value of another type, reads as no fields and is left as it is.
  if (list == nullptr || !list->is_array()) return out;
  out.reserve(list->get_array().size());
  for (json::value& element : list->get_array())
    if (element.is_object()) out.emplace_back(element.get_object());
  return out;
}

bool FieldsBlockWrapper::labelIsEmpty() const {
  const auto l = label();
  return !l || l->empty();
}

// The reference is to the list in the document, so callers edit it in place.
json::array& FieldsBlockWrapper::fields() const { return utils::getOrCreateList(object(), doc::kFields); }

std::vector<FieldWrapper> FieldsBlockWrapper::fieldsWrappers() const {
  std::vector<FieldWrapper> out;
  for (auto& element : fields()) out.emplace_back(requireObject(element, "fields element"));
  return out;
}

// The first match wins and ends the scan, so only a malformed field before it matters: with 5, 6
// and then a broken one, looking up 6 succeeds, while looking up 9 reaches the broken field and
// answers none.
std::optional<FieldWrapper> FieldsBlockWrapper::getFieldWrapper(std::int64_t fieldId) const {
  try {
    for (auto& element : fields()) {
      FieldWrapper field(requireObject(element, "fields element"));
      if (field.id() == fieldId) return field;
    }
  } catch (const FormatError&) {
    // A malformed field before the match: the lookup answers none.
  }
  return std::nullopt;
}

std::vector<std::int64_t> FieldsBlockWrapper::order() const {
  std::vector<std::int64_t> ids;
  for (const auto& element : fields()) ids.push_back(requiredId(element, "field"));
  return ids;
}

void FieldsBlockWrapper::reorderFields(const std::vector<std::int64_t>& requestedOrder) const {
  reorderById(fields(), requestedOrder, "field");
}

// The list is contiguous, so views of fields behind the deleted one may then refer to a different
// element and need reattaching.
void FieldsBlockWrapper::deleteField(std::int64_t fieldId) const {
  utils::removeObjInListByAttribute(fields(), fieldId);
}

// The same search one level up. Reattach the block to its item before its fields, since
// FieldWrapper::reattach looks through the block's object.
bool FieldsBlockWrapper::reattach(const ItemWrapper& item) {
  if (!rememberedId_) return false;
  auto found = item.getFieldsBlockWrapper(*rememberedId_);
  if (!found) return false;
  slot_.rebind(found->object());
  return true;
}

}  // namespace ostrel
