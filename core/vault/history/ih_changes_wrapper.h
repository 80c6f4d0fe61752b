#pragma once

// Read-only views over one change record of a history entry and over its
// block, field and file records. Each view holds one pointer into the
// record and copies nothing; see view_lifetime.h for how long it stays valid.

#include "core/vault/history/ih_diff.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// A field record: {"id": field id, <key>: [old, new], ...}.
class IHCFieldWrapper {
 public:
  explicit IHCFieldWrapper(const json::object& record) noexcept : record_(&record) {}

  std::int64_t id() const;  // FormatError without an integer "id"
  IHDiff attribute(std::string_view key) const;
  std::set<std::string> attributes() const;  // the record's keys minus "id"

 private:
  const json::object* record_;
};

// A block record: {"id": block id, <key>: [old, new], "order": [...],
// "fields": [field records]}, or none.
class IHCFieldsBlockWrapper {
 public:
  IHCFieldsBlockWrapper() noexcept = default;
  explicit IHCFieldsBlockWrapper(const json::object& record) noexcept : record_(&record) {}

  bool isNone() const noexcept { return record_ == nullptr; }
  std::int64_t id() const;  // FormatError without an integer "id" (or over none)
  // Empty when there is no record or no value at the key.
  IHDiff attribute(std::string_view key) const;
  std::vector<IHCFieldWrapper> fieldsWrappers() const;
  std::set<std::string> attributes() const;  // the record's keys minus "id", "fields", "order"

  // "IHCFieldsBlockWrapper{<record>}"
  std::string toString() const;

 private:
  const json::object* record_ = nullptr;
};

// A file record: {"id": stored file name, "name"/"title"/"type": [old, new]},
// or none.
class IHCFileWrapper {
 public:
  IHCFileWrapper() noexcept = default;
  explicit IHCFileWrapper(const json::object& record) noexcept : record_(&record) {}

  bool isNone() const noexcept { return record_ == nullptr; }
  std::string id() const;  // FormatError without a text "id" (or over none)
  IHDiff name() const;
  IHDiff title() const;
  IHDiff type() const;

 private:
  IHDiff pairAt(std::string_view key) const;
  const json::object* record_ = nullptr;
};

// The whole change record of one entry.
class IHChangesWrapper {
 public:
  explicit IHChangesWrapper(const json::object& changes) noexcept : changes_(&changes) {}

  const json::object& object() const noexcept { return *changes_; }

  // FormatError when a value is present and not an array.
  IHDiff attribute(std::string_view key) const;
  IHDiff title() const;
  // The item attributes and "parent" / "parent_id": the keys minus "id",
  // "metadata", "files", "fields_blocks", "items", "history", "tags" and
  // "fb_order".
  std::set<std::string> attributes() const;
  std::vector<IHCFieldsBlockWrapper> fieldsBlocksWrappers() const;
  std::vector<IHCFileWrapper> filesWrappers() const;
  bool isEmpty() const noexcept { return changes_->empty(); }
  bool isNotEmpty() const noexcept { return !changes_->empty(); }

 private:
  const json::object* changes_;
};

// The objects of an optional list member of a record ("fields_blocks",
// "files", "fields"): none when absent or null; FormatError when it is not
// an array or an element is not an object.
std::vector<const json::object*> recordList(const json::object& record, std::string_view key);

}  // namespace ostrel
