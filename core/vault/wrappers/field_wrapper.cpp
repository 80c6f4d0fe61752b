/*
 * Reads and edits one field of a vault document in place, through typed accessors over its JSON
 * object. The object is reached through slot_: borrowed from a document, or owned by a view made
 * with create() until takeObject() hands it over. Setters are const because they change that
 * object and not the view. Strict getters such as id() throw on a malformed member, while
 * integerId() and labelText() answer none. When the document's storage has moved, reattach finds
 * the field again by the id remembered at construction.
 */
#include "core/vault/wrappers/field_wrapper.h"

#include "core/errors.h"
#include "core/utils/json_lenient.h"
#include "core/utils/text.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/fields_block_wrapper.h"

namespace ostrel {

FieldWrapper::FieldWrapper(json::object& field) : slot_(field), rememberedId_(lenientIdOf(field)) {}

// The id is read from slot_ because owned has already been moved from. This relies on slot_ being
// declared before rememberedId_ in the class.
FieldWrapper::FieldWrapper(json::object&& owned) : slot_(std::move(owned)), rememberedId_(lenientIdOf(slot_.get())) {}

FieldWrapper FieldWrapper::create() {
  json::object field;
  field[doc::kId] = utils::randomInt(doc::kIdRange);
  field[doc::kLabel] = "";
  field[doc::kType] = doc::kFieldTypeText;
  field[doc::kValue] = "";
  // The move selects the owning constructor; passing the plain variable would pick the borrowing
  // one and leave the view on a local that is gone after the return.
  return FieldWrapper(std::move(field));
}

std::int64_t FieldWrapper::id() const {
  const auto* v = findMember(object(), doc::kId);
  if (!v) throw FormatError("field without \"id\"");
  return requireInt64(*v, doc::kId);
}

std::optional<std::int64_t> FieldWrapper::integerId() const { return lenientIdOf(object()); }

std::optional<std::string> FieldWrapper::labelText() const { return textMember(object(), doc::kLabel); }

std::optional<std::string> FieldWrapper::type() const { return optString(object(), doc::kType); }
void FieldWrapper::setType(std::string_view type) const { object()[doc::kType] = type; }
std::optional<std::string> FieldWrapper::label() const { return optString(object(), doc::kLabel); }
void FieldWrapper::setLabel(std::string_view label) const { object()[doc::kLabel] = label; }

bool FieldWrapper::labelIsEmpty() const {
  const auto l = label();
  return !l || l->empty();
}

const json::value* FieldWrapper::value() const { return findMember(object(), doc::kValue); }
void FieldWrapper::setValue(json::value value) const { object()[doc::kValue] = std::move(value); }
void FieldWrapper::setValueText(std::string_view text) const { object()[doc::kValue] = text; }

namespace {
// A text is copied as it is, without the quotes and escapes of its JSON form.
std::string fieldTextForm(const json::value& v) {
  if (v.is_string()) return std::string(v.get_string().data(), v.get_string().size());
  return toJsonText(v);
}
}  // namespace

std::optional<std::string> FieldWrapper::valueText() const {
  const auto* v = value();
  if (!v) return std::nullopt;
  // ["a", 2] gives "a, 2", and an empty list gives "" rather than none. The first flag, not
  // joined.empty(), decides on the separator, so ["", "a"] gives ", a".
  if (v->is_array()) {
    std::string joined;
    bool first = true;
    for (const auto& element : v->get_array()) {
      if (!first) joined += ", ";
      joined += fieldTextForm(element);
      first = false;
    }
    return joined;
  }
  return fieldTextForm(*v);
}

// A number or boolean answers false here although valueText() has a text for it.
bool FieldWrapper::hasTextOrListValue() const {
  const auto* v = value();
  if (!v) return false;
  if (v->is_string()) return !v->get_string().empty();
  if (v->is_array()) return !v->get_array().empty();
  return false;
}

// An absent list reads as no options, but a single element that is not a text fails the whole
// call.
std::vector<std::string> FieldWrapper::values() const {
  std::vector<std::string> out;
  const auto* v = findMember(object(), doc::kValues);
  if (!v) return out;
  for (const auto& element : requireArray(*v, doc::kValues)) {
    const auto& s = requireString(element, "values element");
    out.emplace_back(s.data(), s.size());
  }
  return out;
}

// Replaces the whole list. An empty vector leaves an empty list in the field, whereas clearValues
// takes the key out.
void FieldWrapper::setValues(const std::vector<std::string>& values) const {
  json::array list;
  for (const auto& v : values) list.emplace_back(v);
  object()[doc::kValues] = std::move(list);
}

void FieldWrapper::clearValues() const { eraseKey(object(), doc::kValues); }

// An absent option reads as false, so a field needs no key for options it does not use; the
// setters below store false explicitly.
bool FieldWrapper::flag(std::string_view key) const { return optBool(object(), key).value_or(false); }
bool FieldWrapper::hidden() const { return flag(doc::kHidden); }
void FieldWrapper::setHidden(bool on) const { object()[doc::kHidden] = on; }
bool FieldWrapper::multiline() const { return flag(doc::kMultiline); }
void FieldWrapper::setMultiline(bool on) const { object()[doc::kMultiline] = on; }
bool FieldWrapper::passwordProtected() const { return flag(doc::kPasswordProtected); }
void FieldWrapper::setPasswordProtected(bool on) const { object()[doc::kPasswordProtected] = on; }
bool FieldWrapper::onlyNumbers() const { return flag(doc::kOnlyNumbers); }
void FieldWrapper::setOnlyNumbers(bool on) const { object()[doc::kOnlyNumbers] = on; }

std::optional<std::int64_t> FieldWrapper::maxLength() const { return optInt64(object(), doc::kMaxLength); }
// Unlike clearTextPattern, clearing the limit keeps the key, with null as its value.
void FieldWrapper::setMaxLength(std::optional<std::int64_t> maxLength) const {
  if (maxLength)
    object()[doc::kMaxLength] = *maxLength;
  else
    object()[doc::kMaxLength] = nullptr;
}

std::optional<std::string> FieldWrapper::textPattern() const { return optString(object(), doc::kTextPattern); }
void FieldWrapper::setTextPattern(std::string_view pattern) const { object()[doc::kTextPattern] = pattern; }
void FieldWrapper::clearTextPattern() const { eraseKey(object(), doc::kTextPattern); }

// Searches by the remembered id and does not read the old object, which may no longer exist. The
// block must itself be attached, so it is reattached first. On false the slot is unchanged and the
// view must not be used if its storage has gone.
bool FieldWrapper::reattach(const FieldsBlockWrapper& block) {
  if (!rememberedId_) return false;
  auto found = block.getFieldWrapper(*rememberedId_);
  if (!found) return false;
  slot_.rebind(found->object());
  return true;
}

}  // namespace ostrel
