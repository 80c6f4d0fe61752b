#pragma once

// The vault document: one JSON object holding the items tree, the vault's
// metadata and the tombstones of removed items. This file names every key
// and the few document-wide operations (new document, parse, the copy that
// is written, lookup of an item by id). Reading and changing single items,
// blocks and fields goes through the views in core/vault/wrappers/.
//
// Ids and times are integers; read them with jsonToInt64/idEquals
// (core/utils/json_access.h) because a document from elsewhere may carry them
// as uint64 or integral doubles. New values are stored as int64.

#include "core/crypto/secret_pages.h"
#include "core/utils/json_access.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace ostrel {

namespace doc {

// Root object.
inline constexpr std::string_view kMetadata = "metadata";
inline constexpr std::string_view kItems = "items";
inline constexpr std::string_view kDeletedItems = "deleted_items";

// Root "metadata".
inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kCreated = "created";  // also in an item's "metadata"
inline constexpr std::string_view kUpdated = "updated";  // item "metadata" only
inline constexpr std::string_view kDefaultLogin = "defaultLogin";
inline constexpr std::string_view kDocumentVersion = "1";  // a string, not a number

// Item.
inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kTitle = "title";
inline constexpr std::string_view kFieldsBlocks = "fields_blocks";
inline constexpr std::string_view kFiles = "files";
inline constexpr std::string_view kTags = "tags";
inline constexpr std::string_view kHistory = "history";
inline constexpr std::string_view kIconName = "iconName";
inline constexpr std::string_view kIconColor = "iconColor";
inline constexpr std::string_view kLinkedItemIds = "linkedItemIds";
inline constexpr std::string_view kPinned = "pinned";
inline constexpr std::string_view kIsVault = "is_vault";  // only on the synthetic vault-root item

// Fields block ("id", "type", "label", "fields") and field.
inline constexpr std::string_view kType = "type";
inline constexpr std::string_view kLabel = "label";
inline constexpr std::string_view kFields = "fields";
inline constexpr std::string_view kValue = "value";
inline constexpr std::string_view kValues = "values";
inline constexpr std::string_view kHidden = "hidden";
inline constexpr std::string_view kMultiline = "multiline";
inline constexpr std::string_view kPasswordProtected = "passwordProtected";
inline constexpr std::string_view kOnlyNumbers = "onlyNumbers";
inline constexpr std::string_view kMaxLength = "maxLength";
inline constexpr std::string_view kTextPattern = "textPattern";
inline constexpr std::string_view kDefaultTitle = "default_title";
inline constexpr std::string_view kName = "name";  // field template labels; file entry's stored name

// Field kinds.
inline constexpr std::string_view kFieldTypeText = "text";
inline constexpr std::string_view kFieldTypeList = "list";
inline constexpr std::string_view kFieldTypeTotp = "totp";

// History entry's list of change records (the entries themselves are the
// history module's).
inline constexpr std::string_view kChanges = "changes";

// Transient keys: never written (see stripTransientKeys).
inline constexpr char kTransientPrefix = '_';
inline constexpr std::string_view kVaultIdKey = "_vault_id";
inline constexpr std::string_view kNewFiles = "_new_files";
inline constexpr std::string_view kFilesToDelete = "_files_to_delete";
inline constexpr std::string_view kIsTag = "_is_tag";
inline constexpr std::string_view kLevel = "_level";

// Special items.
inline constexpr std::int64_t kVaultRootItemId = 0;
inline constexpr std::int64_t kBinItemId = -1;
inline constexpr std::string_view kBinTitle = "Bin";
inline constexpr std::int64_t kTagVaultIdHash = -1;  // "_vault_id" of tag pseudo-items

// Ids are drawn from 0 .. 2^32 - 1.
inline constexpr std::int64_t kIdRange = std::int64_t{1} << 32;

}  // namespace doc

inline bool isTransientKey(std::string_view key) noexcept {
  return !key.empty() && key.front() == doc::kTransientPrefix;
}

// The "id" of an item, block or field as jsonToInt64 reads it: none when
// absent, null or not an integer. Every reader of a stored id goes through
// here, so that all agree on which forms count.
inline std::optional<std::int64_t> lenientIdOf(const json::object& object) noexcept {
  const json::value* id = findMember(object, doc::kId);
  return id != nullptr ? jsonToInt64(*id) : std::nullopt;
}
// lenientIdOf with 0 for none, as the item index reads it.
inline std::int64_t idOrZero(const json::object& object) noexcept { return lenientIdOf(object).value_or(0); }

// {"metadata": {"version": "1", "created": createdMs}}
json::object newVaultDocument(std::int64_t createdMs);

// Parses a decrypted vault file (nesting limit 256). FormatError when the
// text is not JSON or the root is not an object.
json::object parseVaultDocument(std::string_view text);

// Adds every attachment name that `items` and their children name (trimmed).
void collectDocumentAttachmentNames(const json::array& items, std::unordered_set<std::string>& names);

// The same parse into `storage`, keeping each item's "history" as packed text
// (core/utils/packed_json.h) once the text is checked: histories are most of
// a vault and rarely read. Everything that reads a history unpacks it first
// (utils::getOrCreateList, Vault::findItem, historyOf); the save writes it
// back as it was read.
json::value parseVaultDocumentPackingHistories(std::string_view text, json::storage_ptr storage);

// The item's history for reading, unpacked in `holder` when packed (the item
// itself is left as it is); empty when absent. FormatError when not an array.
const json::array& historyOf(const json::object& item, json::value& holder);

// Removes every key beginning with "_" from the object and, at any depth,
// from every object value and every object element of an array value. An
// array that is itself an array element is not entered.
void stripTransientKeys(json::object& object);

// The copy that is written: the document without transient keys (same walk
// as stripTransientKeys); the in-memory document keeps them.
json::object copyWithoutTransientKeys(const json::object& document);

// The top-level item, the Bin left out, whose lower-cased title comes first
// (in UTF-16 code units; the first of equal titles); none when the vault
// has no such item. Entries without an integer id are skipped.
std::optional<std::int64_t> firstTopLevelItemByTitle(const json::object& document);

// Compact JSON text of copyWithoutTransientKeys(document), for the vault file;
// sizeHint (the previous length) lets the text be reserved once.
std::string vaultDocumentTextForSave(const json::object& document, std::size_t sizeHint = 0);

// The same text on secret pages (wiped when released), `size` bytes at
// `offset`, with `offset` bytes of room before it and `tailroom` after it for
// an envelope sealed around it in place.
struct SaveText {
  SecretPageBuffer pages;
  std::size_t offset = 0;
  std::size_t size = 0;
};
// Told of the text while it is written on secret pages, a piece of `step`
// bytes at a time: written() says that the bytes before `end` (counted from
// the pages' start) are final; moving(), before the text moves to larger
// pages, must return only once nothing reads the old ones. The tail room is
// not reported.
class SaveTextListener {
 public:
  virtual void written(std::uint8_t* pages, std::size_t end) = 0;
  virtual void moving() = 0;

 protected:
  ~SaveTextListener() = default;
};
SaveText vaultDocumentTextOnSecretPages(const json::object& document, std::size_t sizeHint, std::size_t offset,
                                        std::size_t tailroom, SaveTextListener* listener = nullptr,
                                        std::size_t step = kHugePageSize);

// The same text made over several calls, for a document too large to write
// in one go on a thread that must keep drawing. Each call reads the document
// again from its root, finds its place by the ids of the items it is inside
// and writes whole items until its deadline; the document may change between
// calls. When the place is gone (a list moved, an item left, a member of an
// item it is inside appeared or went), the call says so and the text is no
// single state of the document: drop it and start again. The caller starts
// again on every change it knows of; this check catches what it does not.
class SteppedDocumentText {
 public:
  enum class Progress { more, done, lost };
  SteppedDocumentText(std::size_t sizeHint, std::size_t offset, std::size_t tailroom,
                      SaveTextListener* listener = nullptr, std::size_t step = kHugePageSize);
  ~SteppedDocumentText();
  SteppedDocumentText(const SteppedDocumentText&) = delete;
  SteppedDocumentText& operator=(const SteppedDocumentText&) = delete;

  // At least one item is written whatever the deadline.
  Progress advance(const json::object& document, std::chrono::steady_clock::time_point deadline);
  // Once advance() said done.
  SaveText release() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The first item (depth first, in document order) with this id in an items
// array and the "items" arrays below it; nullptr when none. The pointer is
// valid until an array on the way to the item changes. FormatError when an
// element is not an object or an "items" value is not an array.
json::object* findItemById(json::array& items, std::int64_t id);
const json::object* findItemById(const json::array& items, std::int64_t id);

}  // namespace ostrel
