#pragma once

// View over one item of the vault document (or of an item copy a screen
// edits). Reading an array the item owns adds it when absent, so what the
// caller adds lands in the item. See view_lifetime.h for how long a view and
// the references it returns stay valid.

#include "core/utils/date_converter.h"
#include "core/utils/links_colors.h"
#include "core/utils/text.h"
#include "core/vault/history/items_history_wrapper.h"
#include "core/vault/open_vaults.h"
#include "core/vault/vault_item.h"
#include "core/vault/wrappers/field_wrapper.h"
#include "core/vault/wrappers/fields_block_wrapper.h"
#include "core/vault/wrappers/vault_file_wrapper.h"
#include "core/vault/wrappers/view_lifetime.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class Vault;

// Where a field (or block) id was found: the block, and the field's index
// in it (none when the id is the block's own).
struct FieldPos {
  std::optional<std::size_t> index;
  FieldsBlockWrapper block;
};

// A block map and where it lies in "fields_blocks".
struct FieldsBlockAt {
  std::size_t position;
  FieldsBlockWrapper block;
};

inline constexpr std::string_view kTrashIconName = "trashCan";
inline constexpr std::string_view kVaultIconName = "vault";
inline constexpr std::string_view kTagIconName = "tag";

class ItemWrapper {
 public:
  explicit ItemWrapper(json::object& item);
  // A view owning an item copy that belongs to no document (the vault's
  // copies handed out for editing).
  static ItemWrapper owning(json::object&& item) { return ItemWrapper(std::move(item)); }

  json::object& object() const noexcept { return slot_.get(); }
  // A view owning a deep copy of the item, for a screen that keeps what it
  // shows. The copy lives on the default heap, never in the document's arena.
  ItemWrapper copy() const;

  // ---- identity and state ----
  std::int64_t id() const;    // 0 when absent
  std::string title() const;  // "" when absent
  // "title" for showing the item as it is: none when absent or not a text.
  std::optional<std::string> titleText() const;
  void setTitle(std::string_view title) const;
  std::int64_t vaultId() const;        // "_vault_id"; FormatError when the item lacks it
  std::int64_t vaultIdOrZero() const;  // "_vault_id", 0 when absent
  void setVaultId(std::int64_t vaultIdHash) const;
  VaultItem vaultItem() const;
  bool isTrash() const;
  bool isVaultRoot() const;
  bool isTag() const;
  std::int64_t level() const;  // "_level", 0 when absent
  bool isPinned() const;
  void pin() const;
  void unpin() const;
  void revertPinning() const;
  // "trashCan", "vault" or "tag" for the special items, else a non-empty
  // "iconName"; none otherwise.
  std::optional<std::string> iconName() const;
  void setIconName(std::optional<std::string_view> name) const;  // none or "" removes it
  // "iconName" as stored, for the icon picker: none when absent or not a text.
  std::optional<std::string> storedIconName() const;
  // None when absent, not a text or not hexadecimal.
  std::optional<utils::Color> iconColor() const;
  void setIconColor(std::optional<utils::Color> color) const;  // none removes it
  std::optional<std::int64_t> created() const;                 // reading never adds "metadata"
  std::optional<std::int64_t> updated() const;
  std::int64_t setCreated(std::int64_t nowMs) const;
  std::int64_t setUpdated(std::int64_t nowMs) const;
  std::string getCreated(const DateConverter& dates = DateConverter()) const;  // "" when absent
  std::optional<std::string> getUpdated(const DateConverter& dates = DateConverter()) const;

  // ---- children, blocks and fields ----
  json::array& items() const;
  // How many items lie directly in this one (reading adds nothing).
  std::size_t childCount() const;
  // Sorted by lower-cased title (UTF-16 code units), except under the vault
  // root, whose children keep their order.
  std::vector<ItemWrapper> itemsWrappers() const;
  json::array& fieldsBlocks() const;
  void setFieldsBlocks(json::array blocks) const;
  std::vector<FieldsBlockWrapper> fieldsBlocksWrappers() const;
  std::vector<std::int64_t> fieldsBlocksOrder() const;
  // First block with this id; none also when reading an id fails first.
  std::optional<FieldsBlockWrapper> getFieldsBlockWrapper(std::int64_t blockId) const;
  void deleteFieldsBlock(std::int64_t blockId) const;
  void reorderFieldsBlocks(const std::vector<std::int64_t>& requestedOrder) const;
  // Swaps the block with the one delta places away; false when there is no
  // such block, the target lies outside, or delta is 0.
  bool shiftFieldsBlock(std::int64_t blockId, std::int64_t delta) const;
  std::optional<FieldPos> findFieldPos(std::int64_t id) const;
  // Moves a field next to another field (or to the end of another block).
  bool moveField(std::int64_t fieldId, std::int64_t targetId) const;
  // The block maps in order, for showing the item as it is: other entries
  // are skipped, and a missing or mistyped "fields_blocks" gives none.
  std::vector<FieldsBlockAt> presentFieldsBlocks() const;
  // Entries of "fields_blocks" of any kind; 0 when it is missing or not a list.
  std::size_t fieldsBlockCount() const;
  // The first non-empty text value of a field marked "default_title", in
  // block and field order; none when there is none. Reads only.
  std::optional<std::string> defaultTitleFieldValue() const;
  // Inserts the block at the position, clamped to the list's end; the
  // block's id when it has an integer one.
  std::optional<std::int64_t> insertFieldsBlock(json::object block, std::size_t position) const;
  // Adds "tags", "fields_blocks" and "files" where the item has none, so
  // what a screen appends to them lands in the item.
  void addMissingLists() const;

  // ---- files ----
  // The item's own entries in a new list (changing the list does not change
  // the item; changing an entry does).
  std::vector<json::object*> files() const;
  void setFiles(json::array files) const;
  std::vector<VaultFileWrapper> filesWrappers() const;
  std::optional<VaultFileWrapper> getFile(std::string_view name) const;
  void addFileFromExternalVault(std::string_view name, std::string_view title, std::string_view type) const;
  // Takes the entry off "files" and queues its stored name in
  // "_files_to_delete"; the file itself is deleted when the item is saved.
  bool deleteFile(std::string_view name) const;
  bool deleteFileByTitle(std::string_view title) const;
  json::array& filesToDelete() const;
  // Takes every queued deletion of that stored name back.
  void unqueueFileDeletion(std::string_view name) const;
  void clearFilesToDelete() const;
  std::vector<std::string> newFiles() const;  // copy of "_new_files" (added when absent)
  // Discards an edit: deleteFile for every name in newFiles; then, when the
  // item's vault is open, the files attached during the edit that the
  // document does not reference are deleted from the vault folder, so a
  // discarded edit leaves no orphaned attachment.
  void abort(const OpenVaults& vaults) const;

  // ---- tags, links, history ----
  json::array& tags() const;  // every element must be a text
  std::vector<std::string> tagTexts() const;
  void setTags(json::array tags) const;
  void addTag(std::string_view tag) const;
  // Appends the tag even when the item has it already.
  void appendTag(std::string_view tag) const;
  void setTagTexts(const std::vector<std::string>& tags) const;
  // Removes the first occurrence; false when the item has no such tag.
  bool removeTag(std::string_view tag) const;
  // Cleaned links: integers kept, numeric texts converted, the rest dropped;
  // the cleaned array is stored back. Empty (nothing added) when absent or
  // not an array.
  std::vector<std::int64_t> linkedItemIds() const;
  void setLinkedItemIds(const std::vector<std::int64_t>& ids) const;  // empty removes the key
  bool addLinkedItemId(std::int64_t itemId) const;
  bool removeLinkedItemId(std::int64_t itemId) const;
  bool hasLinkedItems() const;
  json::array& history() const;
  // Takes a deep copy of the other item's "history" (an empty list when it
  // has none), as it is stored now.
  void copyHistoryFrom(const ItemWrapper& stored) const;
  // The history views over "history" (added when absent).
  ItemsHistoryWrapper historyWrapper() const { return ItemsHistoryWrapper(history()); }

  // ---- the item's open vault: "_vault_id" looked up among the open vaults ----
  // None when that vault is not open or the item has no "_vault_id".
  Vault* vault(const OpenVaults& vaults) const;
  bool isVaultOpen(const OpenVaults& vaults) const { return vault(vaults) != nullptr; }
  // The vault folder's name without its extension; none when not open.
  std::optional<std::string> vaultName(const OpenVaults& vaults) const;
  // False when the vault is not open; the Bin itself is not in the Bin.
  bool isInTrash(const OpenVaults& vaults) const;
  // The item is the one with that id or lies below it; false when the
  // vault is not open (there is no tree to ask).
  bool isChildOf(std::int64_t itemId, const OpenVaults& vaults) const;
  // A view owning a new item {"id", "title", "_vault_id"} of that vault; the
  // id is unused there. The item is not in the document yet.
  static ItemWrapper create(std::string_view title, Vault& vault);
  // Seals a copy of the file into the item's vault and adds its entry (and
  // its type as a tag); the stored leaf name. None when the file is larger
  // than maxFileSize (the controller's "maxFileSize"), the vault is not open
  // or cannot store it. A file that cannot be read raises the file system's
  // error.
  std::optional<std::string> addFile(const std::filesystem::path& path, const OpenVaults& vaults,
                                     std::uintmax_t maxFileSize) const;

  // "ItemWrapper: <title>, id: <id>"
  std::string toString() const;

  // Id captured when the view was made; reattach re-finds the item by it in
  // a tree of items (the root "items").
  std::optional<std::int64_t> rememberedId() const noexcept { return rememberedId_; }
  bool reattach(json::array& topLevelItems);

 private:
  explicit ItemWrapper(json::object&& owned);
  bool removeFileAt(std::size_t index) const;

  detail::ObjectSlot slot_;
  std::optional<std::int64_t> rememberedId_;
};

// What the item lists read of an item, found in one pass over its members: a
// list reads some ten members of each of tens of thousands of items, and each
// lookup alone walks the members again. Each reads as ItemWrapper's accessor
// of the same name (the same values, the same FormatErrors); null reads as
// absent. Valid while the item keeps its members.
class ListedItem {
 public:
  explicit ListedItem(json::object& item) noexcept;

  std::int64_t id() const;                                 // as ItemWrapper::id
  std::optional<std::int64_t> lenientId() const noexcept;  // as lenientIdOf
  std::string title() const;
  std::optional<std::string> iconName() const;
  std::optional<utils::Color> iconColor() const;
  bool isPinned() const;
  // "items"; none when absent, FormatError when not an array.
  json::array* children() const;
  // The texts of "tags", in order; what is not a text is skipped.
  std::vector<std::string> tags() const;
  bool hasBlocks() const noexcept;  // a non-empty "fields_blocks"

 private:
  json::value* id_ = nullptr;
  json::value* title_ = nullptr;
  json::value* iconName_ = nullptr;
  json::value* iconColor_ = nullptr;
  json::value* isVault_ = nullptr;
  json::value* isTag_ = nullptr;
  json::value* pinned_ = nullptr;
  json::value* tags_ = nullptr;
  json::value* blocks_ = nullptr;
  json::value* items_ = nullptr;
};

}  // namespace ostrel
