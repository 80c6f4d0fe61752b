/*
 * Reads a change record by walking down from the whole record to its blocks, their fields and its
 * files, handing out a small view at each level. List members pass through recordList, which turns
 * a JSON list into object pointers, and single attributes come back as an IHDiff over the stored
 * pair. Building a view checks nothing; a wrong shape raises FormatError when the member concerned
 * is read.
 */
#include "core/vault/history/ih_changes_wrapper.h"

#include "core/errors.h"
#include "core/vault/history/history_keys.h"
#include "core/vault/vault_document.h"

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

// The null test comes first because a block view can be default-built over no record; "what" only
// names the record in the messages.
std::int64_t requireRecordId(const json::object* record, std::string_view what) {
  if (!record) throw FormatError(std::string(what) + " over no record");
  const json::value* id = findMember(*record, doc::kId);
  if (!id) throw FormatError(std::string(what) + " without \"id\"");
  return requireInt64(*id, what);
}

// N is deduced from the array passed in. The set is sorted and owns copies of the keys, so it does
// not depend on the record afterwards.
template <std::size_t N>
std::set<std::string> keysExcept(const json::object& record, const std::array<std::string_view, N>& skipped) {
  std::set<std::string> out;
  for (const auto& member : record) {
    const std::string_view key = member.key();
    if (std::find(skipped.begin(), skipped.end(), key) == skipped.end()) out.emplace(key);
  }
  return out;
}

}  // namespace

std::vector<const json::object*> recordList(const json::object& record, std::string_view key) {
  std::vector<const json::object*> out;
  const json::value* list = findMember(record, key);
  if (!list) return out;
  // Each element is checked as it is added, so one element that is not an object fails the whole
  // call instead of shortening the list. The pointers lead into the record's own array.
  for (const auto& element : requireArray(*list, key)) out.push_back(&requireObject(element, key));
  return out;
}

// ---- IHCFieldWrapper ----

std::int64_t IHCFieldWrapper::id() const { return requireRecordId(record_, "field record"); }

// No null test is needed here, since a field view can only be built from a reference.
IHDiff IHCFieldWrapper::attribute(std::string_view key) const { return IHDiff(findMember(*record_, key)); }

std::set<std::string> IHCFieldWrapper::attributes() const {
  return keysExcept(*record_, std::array<std::string_view, 1>{doc::kId});
}

// ---- IHCFieldsBlockWrapper ----

std::int64_t IHCFieldsBlockWrapper::id() const { return requireRecordId(record_, "block record"); }

IHDiff IHCFieldsBlockWrapper::attribute(std::string_view key) const {
  if (!record_) return IHDiff();
  return IHDiff(findMember(*record_, key));
}

std::vector<IHCFieldWrapper> IHCFieldsBlockWrapper::fieldsWrappers() const {
  std::vector<IHCFieldWrapper> out;
  if (!record_) return out;
  for (const json::object* field : recordList(*record_, doc::kFields)) out.emplace_back(*field);
  return out;
}

std::set<std::string> IHCFieldsBlockWrapper::attributes() const {
  if (!record_) return {};
  // "fields" and "order" describe the block's structure. If they stayed in, a caller treating each
  // key as an attribute would read the list of field records as an [old, new] pair.
  return keysExcept(*record_, std::array<std::string_view, 3>{doc::kId, doc::kFields, hist::kOrder});
}

std::string IHCFieldsBlockWrapper::toString() const {
  return "IHCFieldsBlockWrapper{" + (record_ ? toJsonText(*record_) : std::string("null")) + "}";
}

// ---- IHCFileWrapper ----

std::string IHCFileWrapper::id() const {
  // File ids are text, so requireRecordId, which demands an integer, cannot serve here.
  if (!record_) throw FormatError("file record over no record");
  const json::value* id = findMember(*record_, doc::kId);
  if (!id) throw FormatError("file record without \"id\"");
  return std::string(requireString(*id, "file record id"));
}

IHDiff IHCFileWrapper::pairAt(std::string_view key) const {
  if (!record_) return IHDiff();
  return IHDiff(findMember(*record_, key));
}

IHDiff IHCFileWrapper::name() const { return pairAt(doc::kName); }
IHDiff IHCFileWrapper::title() const { return pairAt(doc::kTitle); }
IHDiff IHCFileWrapper::type() const { return pairAt(doc::kType); }

// ---- IHChangesWrapper ----

IHDiff IHChangesWrapper::attribute(std::string_view key) const { return IHDiff(findMember(*changes_, key)); }

IHDiff IHChangesWrapper::title() const { return attribute(doc::kTitle); }

std::set<std::string> IHChangesWrapper::attributes() const {
  // "title" stays in the set although it also has its own accessor.
  return keysExcept(
      *changes_, std::array<std::string_view, 8>{doc::kId, doc::kMetadata, doc::kFiles, doc::kFieldsBlocks, doc::kItems,
                                                 doc::kHistory, doc::kTags, hist::kFbOrder});
}

std::vector<IHCFieldsBlockWrapper> IHChangesWrapper::fieldsBlocksWrappers() const {
  std::vector<IHCFieldsBlockWrapper> out;
  for (const json::object* block : recordList(*changes_, doc::kFieldsBlocks)) out.emplace_back(*block);
  return out;
}

std::vector<IHCFileWrapper> IHChangesWrapper::filesWrappers() const {
  std::vector<IHCFileWrapper> out;
  for (const json::object* file : recordList(*changes_, doc::kFiles)) out.emplace_back(*file);
  return out;
}

}  // namespace ostrel
