/*
 * Reads and edits one item of the vault's JSON document in place: the view keeps no values besides
 * the id remembered for reattach, so its setters can be const and still change the item. Strict
 * accessors raise FormatError on a value of the wrong kind, while the lenient ones, meant for
 * showing an item as it is, answer none or skip it. List accessors may add the list they return,
 * and a new member can move the others, so look references up again after such a call. ListedItem
 * gathers the members that lists need in one pass and shares the helpers at the top, so both
 * classes read a value alike.
 */
#include "core/vault/wrappers/item_wrapper.h"

#include "core/errors.h"
#include "core/utils/document_maps.h"
#include "core/utils/json_lenient.h"
#include "core/utils/links_colors.h"
#include "core/utils/text.h"
#include "core/vault/vault_document.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace ostrel {

namespace {

// The item's "metadata" for reading: none when absent or null.
const json::object* metadataOf(const json::object& item) {
  // The const lookup keeps created() and updated() from adding "metadata"; only setCreated and
  // setUpdated add it.
  const auto* v = findMember(item, doc::kMetadata);
  return v ? &requireObject(*v, doc::kMetadata) : nullptr;
}

// Accepts a decimal integer that fills the whole text. from_chars takes no leading plus, so one is
// cut off first: "+12" gives 12, while "++12", "12a", " 12" and a number beyond 64 bits give none.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads bare hexadecimal digits, without "0x". Up to 16 digits fit the 64-bit value, and the low
// 32 bits are kept: "1FF112233" gives 0xFF112233.
std::optional<std::uint32_t> parseArgbHex(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // A parse that stops early is refused as well: "12G4" would otherwise pass as 0x12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return static_cast<std::uint32_t>(value & 0xFFFFFFFFu);
}

// The readings ItemWrapper and ListedItem share, over a member found (not
// null) or not.
std::int64_t idFrom(const json::value* id) { return id ? requireInt64(*id, doc::kId) : 0; }

// Copies the text out, so the result stays valid when the item changes; an absent title reads as
// "".
std::string titleFrom(const json::value* title) {
  if (!title) return {};
  const json::string& text = requireString(*title, doc::kTitle);
  return std::string(text.data(), text.size());
}

// Only a stored true counts: a text or number in the member's place reads as false and raises
// nothing.
bool isTrueBool(const json::value* v) noexcept { return v && v->is_bool() && v->get_bool(); }

// The order decides: the Bin's id wins over the vault root flag, that over the tag flag, and a
// stored name comes last. For the three special kinds the stored name is not even looked at, so a
// mistyped one raises FormatError only on an ordinary item.
std::optional<std::string> iconNameFrom(std::int64_t id, bool isVaultRoot, bool isTag, const json::value* name) {
  if (id == doc::kBinItemId) return std::string(kTrashIconName);
  if (isVaultRoot) return std::string(kVaultIconName);
  if (isTag) return std::string(kTagIconName);
  if (!name) return std::nullopt;
  const json::string& stored = requireString(*name, doc::kIconName);
  if (stored.empty()) return std::nullopt;
  return std::string(stored.data(), stored.size());
}

// A color that can't be read counts as no color, so one bad value doesn't keep an item from being
// shown.
std::optional<utils::Color> iconColorFrom(const json::value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const auto argb = parseArgbHex(std::string_view(v->get_string().data(), v->get_string().size()));
  if (!argb) return std::nullopt;
  return utils::Color::fromArgb32(*argb);
}

}  // namespace

// The id is read leniently, so a view can be made over an item whose id is missing or mistyped;
// such a view has nothing to reattach by.
ItemWrapper::ItemWrapper(json::object& item) : slot_(item), rememberedId_(lenientIdOf(item)) {}

// The id must come from slot_, since the argument has been moved from by then. This relies on
// slot_ being declared before rememberedId_, because members are initialized in declaration order.
ItemWrapper::ItemWrapper(json::object&& owned) : slot_(std::move(owned)), rememberedId_(lenientIdOf(slot_.get())) {}

// ---- identity and state ----

std::int64_t ItemWrapper::id() const { return idFrom(findMember(object(), doc::kId)); }

ItemWrapper ItemWrapper::copy() const { return ItemWrapper(utils::clone(object())); }

std::string ItemWrapper::title() const { return titleFrom(findMember(object(), doc::kTitle)); }
std::optional<std::string> ItemWrapper::titleText() const { return textMember(object(), doc::kTitle); }
void ItemWrapper::setTitle(std::string_view title) const { object()[doc::kTitle] = title; }

std::int64_t ItemWrapper::vaultId() const {
  const auto v = optInt64(object(), doc::kVaultIdKey);
  if (!v) throw FormatError("item without \"_vault_id\"");
  return *v;
}

std::int64_t ItemWrapper::vaultIdOrZero() const { return optInt64(object(), doc::kVaultIdKey).value_or(0); }
void ItemWrapper::setVaultId(std::int64_t vaultIdHash) const { object()[doc::kVaultIdKey] = vaultIdHash; }

// Needs "_vault_id": vaultId() raises FormatError when the item lacks it.
VaultItem ItemWrapper::vaultItem() const { return VaultItem{id(), vaultId()}; }

bool ItemWrapper::isTrash() const { return id() == doc::kBinItemId; }

bool ItemWrapper::isVaultRoot() const { return isTrueBool(findMember(object(), doc::kIsVault)); }

// Presence decides, not the value: anything but null marks a tag, unlike isVaultRoot, which needs
// a stored true. ListedItem::iconName applies the same rule.
bool ItemWrapper::isTag() const { return findMember(object(), doc::kIsTag) != nullptr; }

std::int64_t ItemWrapper::level() const { return optInt64(object(), doc::kLevel).value_or(0); }

bool ItemWrapper::isPinned() const { return optBool(object(), doc::kPinned).value_or(false); }
void ItemWrapper::pin() const { object()[doc::kPinned] = true; }
// Removes the key instead of storing false; isPinned reads both as not pinned.
void ItemWrapper::unpin() const { eraseKey(object(), doc::kPinned); }

void ItemWrapper::revertPinning() const {
  if (isPinned())
    unpin();
  else
    pin();
}

// id() is read first, so an id that isn't an integer raises FormatError here too.
std::optional<std::string> ItemWrapper::iconName() const {
  return iconNameFrom(id(), isVaultRoot(), isTag(), findMember(object(), doc::kIconName));
}

std::optional<std::string> ItemWrapper::storedIconName() const { return textMember(object(), doc::kIconName); }

void ItemWrapper::setIconName(std::optional<std::string_view> name) const {
  if (name && !name->empty())
    object()[doc::kIconName] = *name;
  else
    eraseKey(object(), doc::kIconName);
}

std::optional<utils::Color> ItemWrapper::iconColor() const {
  return iconColorFrom(findMember(object(), doc::kIconColor));
}

void ItemWrapper::setIconColor(std::optional<utils::Color> color) const {
  if (color)
    object()[doc::kIconColor] = utils::colorToHex(*color);
  else
    eraseKey(object(), doc::kIconColor);
}

std::optional<std::int64_t> ItemWrapper::created() const {
  const auto* metadata = metadataOf(object());
  return metadata ? optInt64(*metadata, doc::kCreated) : std::nullopt;
}

std::optional<std::int64_t> ItemWrapper::updated() const {
  const auto* metadata = metadataOf(object());
  return metadata ? optInt64(*metadata, doc::kUpdated) : std::nullopt;
}

// Adds "metadata" when absent, which may move the item's other members. Returns the time given, so
// the caller can go on using the stored value.
std::int64_t ItemWrapper::setCreated(std::int64_t nowMs) const {
  utils::getOrCreateMap(object(), doc::kMetadata)[doc::kCreated] = nowMs;
  return nowMs;
}

std::int64_t ItemWrapper::setUpdated(std::int64_t nowMs) const {
  utils::getOrCreateMap(object(), doc::kMetadata)[doc::kUpdated] = nowMs;
  return nowMs;
}

std::string ItemWrapper::getCreated(const DateConverter& dates) const {
  const auto t = created();
  return t ? dates.timestampToDate(*t) : std::string();
}

std::optional<std::string> ItemWrapper::getUpdated(const DateConverter& dates) const {
  const auto t = updated();
  if (!t) return std::nullopt;
  return dates.timestampToDate(*t);
}

// ---- children, blocks and fields ----

json::array& ItemWrapper::items() const { return utils::getOrCreateList(object(), doc::kItems); }

// Looks "items" up directly, since items() would add the list. Entries of every kind are counted,
// also those itemsWrappers would refuse.
std::size_t ItemWrapper::childCount() const {
  const json::value* children = object().if_contains(doc::kItems);
  return children && children->is_array() ? children->get_array().size() : 0;
}

// One entry that isn't an object fails the whole call with FormatError. Only the returned views
// are sorted; the stored "items" keep their order.
std::vector<ItemWrapper> ItemWrapper::itemsWrappers() const {
  std::vector<ItemWrapper> children;
  for (auto& element : items()) children.emplace_back(requireObject(element, "items element"));
  if (isVaultRoot()) return children;
  // Each title is lower-cased once, ahead of the sort, and paired with its index so the views can
  // be picked in sorted order afterwards.
  std::vector<std::pair<std::u16string, std::size_t>> keys;
  keys.reserve(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) keys.emplace_back(utils::lowerCaseSortKey(children[i].title()), i);
  // Stable, so titles that differ only in case stay in document order: "b", "A", "a" come out as
  // "A", "a", "b".
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ItemWrapper> sorted;
  sorted.reserve(children.size());
  for (const auto& key : keys) sorted.push_back(children[key.second]);
  return sorted;
}

json::array& ItemWrapper::fieldsBlocks() const { return utils::getOrCreateList(object(), doc::kFieldsBlocks); }
// The old blocks are destroyed, so views made over them must not be used afterwards.
void ItemWrapper::setFieldsBlocks(json::array blocks) const { object()[doc::kFieldsBlocks] = std::move(blocks); }

std::vector<FieldsBlockWrapper> ItemWrapper::fieldsBlocksWrappers() const {
  std::vector<FieldsBlockWrapper> blocks;
  for (auto& element : fieldsBlocks()) blocks.emplace_back(requireObject(element, "fields_blocks element"));
  return blocks;
}

std::vector<std::int64_t> ItemWrapper::fieldsBlocksOrder() const {
  std::vector<std::int64_t> ids;
  for (const auto& block : fieldsBlocksWrappers()) ids.push_back(block.id());
  return ids;
}

// The search stops at the first match, so a malformed block behind it goes unnoticed, while one
// ahead of it ends the search with none.
std::optional<FieldsBlockWrapper> ItemWrapper::getFieldsBlockWrapper(std::int64_t blockId) const {
  try {
    for (auto& element : fieldsBlocks()) {
      FieldsBlockWrapper block(requireObject(element, "fields_blocks element"));
      if (block.id() == blockId) return block;
    }
  } catch (const FormatError&) {
    // A malformed block before the match: the lookup answers none.
  }
  return std::nullopt;
}

void ItemWrapper::deleteFieldsBlock(std::int64_t blockId) const {
  utils::removeObjInListByAttribute(fieldsBlocks(), blockId);
}

void ItemWrapper::reorderFieldsBlocks(const std::vector<std::int64_t>& requestedOrder) const {
  reorderById(fieldsBlocks(), requestedOrder, "fields block");
}

// Swaps two blocks and leaves those between them alone: with A, B, C, shifting A by 2 gives C, B,
// A.
bool ItemWrapper::shiftFieldsBlock(std::int64_t blockId, std::int64_t delta) const {
  auto& blocks = fieldsBlocks();
  const auto pos = utils::findObjPosInListByAttribute(blocks, blockId);
  if (pos < 0 || delta == 0) return false;
  const auto target = static_cast<std::int64_t>(pos) + delta;
  // Signed arithmetic lets a target before the start show up as negative: position 0 with delta -1
  // gives -1 and is refused.
  if (target < 0 || target >= static_cast<std::int64_t>(blocks.size())) return false;
  std::swap(blocks[static_cast<std::size_t>(pos)], blocks[static_cast<std::size_t>(target)]);
  return true;
}

// The position counts skipped entries too, so it can be used as an index into the stored list:
// with a number at 0 and a block at 1, the one result has position 1.
std::vector<FieldsBlockAt> ItemWrapper::presentFieldsBlocks() const {
  std::vector<FieldsBlockAt> out;
  json::value* list = findMember(object(), doc::kFieldsBlocks);
  if (list == nullptr || !list->is_array()) return out;
  json::array& blocks = list->get_array();
  out.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].is_object()) out.push_back(FieldsBlockAt{i, FieldsBlockWrapper(blocks[i].get_object())});
  return out;
}

std::size_t ItemWrapper::fieldsBlockCount() const {
  const json::array* blocks = arrayMember(object(), doc::kFieldsBlocks);
  return blocks != nullptr ? blocks->size() : 0;
}

// A marked field with an empty or non-text value doesn't end the search; the next marked field,
// also in a later block, can still supply the title.
std::optional<std::string> ItemWrapper::defaultTitleFieldValue() const {
  for (const FieldsBlockAt& at : presentFieldsBlocks()) {
    for (const FieldWrapper& field : at.block.presentFields()) {
      if (!isTrueMember(field.object(), doc::kDefaultTitle)) continue;
      std::optional<std::string> value = textMember(field.object(), doc::kValue);
      if (value && !value->empty()) return value;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> ItemWrapper::insertFieldsBlock(json::object block, std::size_t position) const {
  json::array& blocks = fieldsBlocks();
  // Read before the block is moved into the list, as it can't be relied on afterwards.
  const std::optional<std::int64_t> id = lenientIdOf(block);
  // Clamping makes any large position mean "append": position 9 in a list of 2 inserts at 2.
  const std::size_t at = std::min(position, blocks.size());
  blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(at), std::move(block));
  return id;
}

void ItemWrapper::addMissingLists() const {
  // Called for the lists they add. tags() also checks its elements, so a tag that isn't a text
  // raises FormatError before the other two lists are added.
  tags();
  fieldsBlocks();
  // Only presence is checked, so a "files" member of any kind, null included, stays as it is.
  if (!object().contains(doc::kFiles)) object()[doc::kFiles] = json::array();
}

// Block ids and field ids are searched together in document order, a block before its own fields,
// and the first match wins. Ids are read strictly: a malformed one ahead of the match raises
// FormatError, where getFieldsBlockWrapper answers none.
std::optional<FieldPos> ItemWrapper::findFieldPos(std::int64_t id) const {
  for (auto& block : fieldsBlocksWrappers()) {
    if (block.id() == id) return FieldPos{std::nullopt, block};
    const auto fields = block.fieldsWrappers();
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].id() == id) return FieldPos{i, block};
  }
  return std::nullopt;
}

// Both positions are found before anything changes, so a refused move leaves the order as it was.
// A result without an index stands for a block: as the source it is refused, as the target it
// means the end of that block.
bool ItemWrapper::moveField(std::int64_t fieldId, std::int64_t targetId) const {
  if (fieldId == targetId) return false;
  const auto from = findFieldPos(fieldId);
  if (!from || !from->index) return false;
  const auto to = findFieldPos(targetId);
  if (!to) return false;
  // Dropping a field on its own block is no move. Comparing addresses tells whether both views lie
  // over the same block map.
  if (!to->index && &to->block.object() == &from->block.object()) return false;

  // Only the two "fields" arrays change, so both block views stay valid.
  auto& source = from->block.fields();
  json::value field = std::move(source[*from->index]);
  // Erased before the insertion: within one block both references name the same array, and
  // inserting first could shift the source index.
  source.erase(source.begin() + static_cast<std::ptrdiff_t>(*from->index));
  auto& target = to->block.fields();
  // The target index dates from before the removal. In one block A, B, C, D, moving A onto C
  // inserts at 2 into B, C, D and gives B, C, A, D, so a field moved down lands after its target.
  // Moving D onto B inserts at 1 and gives A, D, B, C, so a field moved up lands before it.
  if (!to->index)
    target.push_back(std::move(field));
  else
    target.insert(target.begin() + static_cast<std::ptrdiff_t>(std::min(*to->index, target.size())), std::move(field));
  return true;
}

// ---- files ----

std::vector<json::object*> ItemWrapper::files() const {
  // The pointers lead into the stored "files" list, so they hold only until that list is changed
  // or moved.
  std::vector<json::object*> entries;
  for (auto& element : utils::getOrCreateList(object(), doc::kFiles))
    entries.push_back(&requireObject(element, "files element"));
  return entries;
}

void ItemWrapper::setFiles(json::array files) const { object()[doc::kFiles] = std::move(files); }

std::vector<VaultFileWrapper> ItemWrapper::filesWrappers() const {
  std::vector<VaultFileWrapper> out;
  for (auto* entry : files()) out.emplace_back(*entry);
  return out;
}

std::optional<VaultFileWrapper> ItemWrapper::getFile(std::string_view name) const {
  try {
    for (auto* entry : files()) {
      VaultFileWrapper file(*entry);
      if (file.name() == name) return file;
    }
  } catch (const FormatError&) {
    // A malformed entry before the match: the lookup answers none.
  }
  return std::nullopt;
}

void ItemWrapper::addFileFromExternalVault(std::string_view name, std::string_view title, std::string_view type) const {
  utils::getOrCreateList(object(), doc::kFiles).push_back(VaultFileWrapper::fromParams(name, title, type).takeObject());
}

// Shared end of deleteFile and deleteFileByTitle. The index must lie inside "files"; it isn't
// checked here, as both callers take it from a loop over files().
bool ItemWrapper::removeFileAt(std::size_t index) const {
  // Kept as a string of its own, because the entry it comes from is erased below.
  const std::string name = VaultFileWrapper(*files()[index]).name();
  // Adding "_files_to_delete" may move the item's members: look "files" up again after.
  utils::getOrCreateList(object(), doc::kFilesToDelete).emplace_back(name);
  auto& list = utils::getOrCreateList(object(), doc::kFiles);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// Looks the queue up without adding it. A queue emptied this way stays as an empty list;
// clearFilesToDelete removes the key.
void ItemWrapper::unqueueFileDeletion(std::string_view name) const {
  json::value* queued = object().if_contains(doc::kFilesToDelete);
  if (!queued || !queued->is_array()) return;
  json::array& list = queued->get_array();
  for (auto it = list.begin(); it != list.end();)
    it = it->is_string() && it->get_string() == name ? list.erase(it) : it + 1;
}

// Names are compared on the raw member, so an entry without a text name is passed over. Only the
// first match is removed, and the loop ends there because the removal makes the collected pointers
// stale.
bool ItemWrapper::deleteFile(std::string_view name) const {
  const auto entries = files();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto* v = entries[i]->if_contains(doc::kName);
    if (v && v->is_string() && v->get_string() == name) return removeFileAt(i);
  }
  return false;
}

// The title only finds the entry; what gets queued for deletion is its stored name. With equal
// titles, only the first entry goes.
bool ItemWrapper::deleteFileByTitle(std::string_view title) const {
  const auto entries = files();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (VaultFileWrapper(*entries[i]).title() == title) return removeFileAt(i);
  return false;
}

json::array& ItemWrapper::filesToDelete() const { return utils::getOrCreateList(object(), doc::kFilesToDelete); }
void ItemWrapper::clearFilesToDelete() const { eraseKey(object(), doc::kFilesToDelete); }

// The names are copied, so they stay valid while the caller changes the item, for instance through
// deleteFile, which can add a member.
std::vector<std::string> ItemWrapper::newFiles() const {
  std::vector<std::string> names;
  for (const auto& element : utils::getOrCreateList(object(), doc::kNewFiles)) {
    const auto& s = requireString(element, "_new_files element");
    names.emplace_back(s.data(), s.size());
  }
  return names;
}

// ---- tags, links, history ----

json::array& ItemWrapper::tags() const {
  auto& list = utils::getOrCreateList(object(), doc::kTags);
  // Checked on each call, so tagTexts, addTag and removeTag can use get_string on the elements
  // without a test of their own.
  for (const auto& element : list) requireString(element, "tags element");
  return list;
}

std::vector<std::string> ItemWrapper::tagTexts() const {
  std::vector<std::string> out;
  for (const auto& element : tags()) out.emplace_back(element.get_string().data(), element.get_string().size());
  return out;
}

void ItemWrapper::setTags(json::array tags) const { object()[doc::kTags] = std::move(tags); }

// The comparison is exact, so "Work" and "work" are two tags.
void ItemWrapper::addTag(std::string_view tag) const {
  auto& list = tags();
  for (const auto& element : list)
    if (element.get_string() == tag) return;
  list.emplace_back(tag);
}

void ItemWrapper::appendTag(std::string_view tag) const { tags().emplace_back(tag); }

void ItemWrapper::setTagTexts(const std::vector<std::string>& tags) const {
  json::array list;
  list.reserve(tags.size());
  for (const std::string& tag : tags) list.emplace_back(tag);
  setTags(std::move(list));
}

bool ItemWrapper::removeTag(std::string_view tag) const {
  json::array& list = tags();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get_string() == tag) {
      // Erasing invalidates the iterator, so the method returns at once and later duplicates of
      // the tag stay.
      list.erase(it);
      return true;
    }
  }
  return false;
}

// Reading also rewrites the stored array, so references into it don't survive the call. A stored
// 7, "+12", "x" becomes 7, 12; order and duplicates are kept.
std::vector<std::int64_t> ItemWrapper::linkedItemIds() const {
  std::vector<std::int64_t> ids;
  auto* stored = object().if_contains(doc::kLinkedItemIds);
  if (!stored || !stored->is_array()) return ids;
  for (const auto& element : stored->get_array()) {
    if (const auto v = jsonToInt64(element)) {
      ids.push_back(*v);
    } else if (element.is_string()) {
      if (const auto parsed = parseInteger(std::string_view(element.get_string().data(), element.get_string().size())))
        ids.push_back(*parsed);
    }
  }
  // Built apart and assigned once the loop is done, since the loop still reads the old elements.
  json::array cleaned;
  for (auto id : ids) cleaned.emplace_back(id);
  *stored = std::move(cleaned);
  return ids;
}

void ItemWrapper::setLinkedItemIds(const std::vector<std::int64_t>& ids) const {
  if (ids.empty()) {
    eraseKey(object(), doc::kLinkedItemIds);
    return;
  }
  json::array list;
  for (auto id : ids) list.emplace_back(id);
  object()[doc::kLinkedItemIds] = std::move(list);
}

// An item can't link to itself, and a link is stored once. The existing links are cleaned even
// when the new one is then refused as a duplicate.
bool ItemWrapper::addLinkedItemId(std::int64_t itemId) const {
  if (itemId == id()) return false;
  auto ids = linkedItemIds();
  if (std::find(ids.begin(), ids.end(), itemId) != ids.end()) return false;
  ids.push_back(itemId);
  setLinkedItemIds(ids);
  return true;
}

bool ItemWrapper::removeLinkedItemId(std::int64_t itemId) const {
  auto ids = linkedItemIds();
  // Drops every occurrence, not just the first: removing 4 from 4, 9, 4 leaves 9. When nothing is
  // left, setLinkedItemIds removes the key.
  const auto end = std::remove(ids.begin(), ids.end(), itemId);
  if (end == ids.end()) return false;
  ids.erase(end, ids.end());
  setLinkedItemIds(ids);
  return true;
}

// Goes through linkedItemIds, so it cleans the stored array too, and a list holding only unusable
// entries counts as empty.
bool ItemWrapper::hasLinkedItems() const { return !linkedItemIds().empty(); }

json::array& ItemWrapper::history() const { return utils::getOrCreateList(object(), doc::kHistory); }

// A "history" of the wrong kind is treated like a missing one, so the target ends up with a list
// in each case.
void ItemWrapper::copyHistoryFrom(const ItemWrapper& stored) const {
  const json::value* history = findMember(stored.object(), doc::kHistory);
  object()[doc::kHistory] =
      history != nullptr && history->is_array() ? utils::clone(*history) : json::value(json::array());
}

std::string ItemWrapper::toString() const { return "ItemWrapper: " + title() + ", id: " + std::to_string(id()); }

// Looks for the id captured at construction, not the item's current one. On false the slot is
// unchanged and still refers to the earlier object, so the caller must not go on as if the view
// were renewed.
bool ItemWrapper::reattach(json::array& topLevelItems) {
  if (!rememberedId_) return false;
  auto* found = findItemById(topLevelItems, *rememberedId_);
  if (!found) return false;
  slot_.rebind(*found);
  return true;
}

// ---- ListedItem ----

ListedItem::ListedItem(json::object& item) noexcept {
  // Ties each key to the pointer it fills. A further member needs a row here and a field in the
  // class; without the row its pointer stays null and reads as absent.
  static constexpr std::pair<std::string_view, json::value * ListedItem::*> kMembers[] = {
      {doc::kId, &ListedItem::id_},
      {doc::kTitle, &ListedItem::title_},
      {doc::kItems, &ListedItem::items_},
      {doc::kTags, &ListedItem::tags_},
      {doc::kFieldsBlocks, &ListedItem::blocks_},
      {doc::kIconName, &ListedItem::iconName_},
      {doc::kIconColor, &ListedItem::iconColor_},
      {doc::kPinned, &ListedItem::pinned_},
      {doc::kIsVault, &ListedItem::isVault_},
      {doc::kIsTag, &ListedItem::isTag_},
  };
  for (json::key_value_pair& member : item) {
    // Leaving the pointer null makes a stored null read as absent in all accessors.
    if (member.value().is_null()) continue;
    const std::string_view key = member.key();
    for (const auto& [name, slot] : kMembers) {
      if (key != name) continue;
      // Points into the item instead of copying, so adding or removing members of the item
      // afterwards can leave the pointer dangling.
      this->*slot = &member.value();
      break;
    }
  }
}

std::int64_t ListedItem::id() const { return idFrom(id_); }

// Gives none for a missing or unusable id, where id() gives 0 for a missing one and raises
// FormatError for a mistyped one.
std::optional<std::int64_t> ListedItem::lenientId() const noexcept {
  return id_ != nullptr ? jsonToInt64(*id_) : std::nullopt;
}

std::string ListedItem::title() const { return titleFrom(title_); }

std::optional<std::string> ListedItem::iconName() const {
  return iconNameFrom(id(), isTrueBool(isVault_), isTag_ != nullptr, iconName_);
}

std::optional<utils::Color> ListedItem::iconColor() const { return iconColorFrom(iconColor_); }

bool ListedItem::isPinned() const { return pinned_ != nullptr && requireBool(*pinned_, doc::kPinned); }

// Unlike ItemWrapper::items(), this never adds the list, so walking the tree leaves the items
// unchanged.
json::array* ListedItem::children() const { return items_ ? &requireArray(*items_, doc::kItems) : nullptr; }

// Differs from ItemWrapper::tagTexts, which adds a missing list and raises FormatError on an
// element that isn't a text.
std::vector<std::string> ListedItem::tags() const {
  std::vector<std::string> tags;
  if (tags_ == nullptr || !tags_->is_array()) return tags;
  for (const json::value& tag : tags_->get_array())
    if (tag.is_string()) tags.emplace_back(tag.get_string());
  return tags;
}

// Looks only at whether the list has entries, not at their kind, so a list holding a single number
// counts too.
bool ListedItem::hasBlocks() const noexcept {
  return blocks_ != nullptr && blocks_->is_array() && !blocks_->get_array().empty();
}

}  // namespace ostrel
