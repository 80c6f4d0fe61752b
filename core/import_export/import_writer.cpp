#include "core/import_export/import_writer.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <map>
#include <set>

#include "core/crypto/base64.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/document_maps.h"
#include "core/utils/files.h"
#include "core/utils/safe_file_name.h"
#include "core/utils/text.h"
#include "core/vault/document_arena.h"
#include "core/vault/item_nesting.h"
#include "core/vault/new_field_blocks.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"

namespace ostrel {
namespace {

namespace json = boost::json;

using ParentId = std::optional<std::int64_t>;

// The writer's state over one call: folders found or made, ids handed out,
// items waiting to be appended under their parent in one batch.
class TreeWriter {
 public:
  explicit TreeWriter(Vault& vault) : vault_(vault) {}

  // The folder of the path, found or made; its level (top level = 0).
  std::pair<ParentId, std::size_t> folderFor(const std::vector<std::string>& path) {
    ParentId parent;
    std::size_t level = 0;
    for (const std::string& title : path) {
      const auto key = std::make_pair(parent, title);
      auto cached = folders_.find(key);
      ParentId next;
      if (cached != folders_.end()) {
        next = cached->second;
      } else {
        next = findFolderChild(parent, title);
        if (!next) next = createFolder(title, parent, level);
        folders_.emplace(key, *next);
      }
      parent = next;
      ++level;
    }
    return {parent, level};
  }

  std::int64_t newId() {
    while (true) {
      const std::int64_t id = vault_.generateNewItemId();
      if (handedOut_.insert(id).second) return id;
    }
  }

  void queue(ParentId parent, json::object item) { pending_[parent].push_back(std::move(item)); }

  // Appends every waiting item under its parent, indexing only what it adds:
  // re-walking the whole tree per batch held the window on a large vault.
  void flush() {
    for (auto& [parent, items] : pending_) vault_.insertItemsIntoTree(std::move(items), parent);
    pending_.clear();
  }

  std::vector<std::string>& storedFiles() { return storedFiles_; }

 private:
  ParentId findFolderChild(ParentId parent, const std::string& title) {
    const json::array* children = nullptr;
    if (parent) {
      if (const json::object* item = vault_.findItem(*parent)) {
        const json::value* list = item->if_contains(doc::kItems);
        children = list ? list->if_array() : nullptr;
      }
    }
    if (!children) {
      const json::value* top = vault_.data.if_contains(doc::kItems);
      children = top ? top->if_array() : nullptr;
    }
    if (!children) return std::nullopt;
    for (const json::value& entry : *children) {
      const json::object* child = entry.if_object();
      if (!child) continue;
      // The Bin is never a folder to import into, whatever the file calls one.
      if (const json::value* id = child->if_contains("id"); id && jsonToInt64(*id) == doc::kBinItemId) continue;
      const json::value* childTitle = child->if_contains("title");
      const std::string_view text =
          childTitle && childTitle->is_string() ? std::string_view(childTitle->get_string()) : "";
      if (text != title) continue;
      const json::value* blocks = child->if_contains("fields_blocks");
      if (blocks && blocks->is_array() && !blocks->get_array().empty()) continue;
      if (blocks && !blocks->is_null() && !blocks->is_array()) continue;
      if (const std::optional<std::int64_t> id = jsonToInt64(child->at("id"))) return id;
    }
    return std::nullopt;
  }

  std::int64_t createFolder(const std::string& title, ParentId parent, std::size_t parentLevel) {
    // Items already waiting must be in place before the tree's indexes move.
    flush();
    assertItemNestingAllowed(parentLevel, 2);
    json::object folder;
    const std::int64_t id = newId();
    folder["id"] = id;
    folder["title"] = title;
    folder["_vault_id"] = vault_.idHash();
    folder["fields_blocks"] = json::array();
    folder["items"] = json::array();
    folder["metadata"] = json::object{{"created", vault_.now()}};
    vault_.insertItemIntoTree(std::move(folder), parent);
    return id;
  }

  Vault& vault_;
  std::map<std::pair<ParentId, std::string>, std::int64_t> folders_;
  std::set<std::int64_t> handedOut_;
  std::map<ParentId, std::vector<json::object>> pending_;
  std::vector<std::string> storedFiles_;
};

std::optional<Bytes> attachmentContent(const ImportedFileRef& ref) {
  if (ref.bytes) return *ref.bytes;
  if (!ref.path) return std::nullopt;
  if (ref.path->starts_with("b64:")) return base64Decode(std::string_view(*ref.path).substr(4));
  return utils::readFile(*ref.path);
}

}  // namespace

boost::json::object importedItemToVaultMap(const ImportedItem& item, std::int64_t vaultIdHash, const Settings& settings,
                                           boost::json::storage_ptr storage) {
  json::array blocks;
  for (const ImportedBlock& imported : item.blocks) {
    std::optional<json::object> block = createEmptyFieldBlockOfType(imported.type, settings);
    if (!block) block = createEmptyFieldBlockOfType("generic", settings);
    if (!block) throw Error("no generic block template");
    applyFieldsToVaultBlock(*block, imported.fields);
    if (imported.label && !imported.label->empty()) (*block)["label"] = *imported.label;
    blocks.emplace_back(std::move(*block));
  }
  // An item without blocks would be an empty folder: never found again by a
  // second import, nor written by an export. It gets an empty block.
  if (item.blocks.empty()) {
    std::optional<json::object> block = createEmptyFieldBlockOfType("generic", settings);
    if (!block) throw Error("no generic block template");
    if (item.notes && !item.notes->empty()) {
      applyFieldsToVaultBlock(*block, {ImportedField{.label = "Notes", .value = *item.notes}});
    }
    blocks.emplace_back(std::move(*block));
  }
  json::object map(storage);
  // Id and creation time hold their places in the key order until placing sets them.
  map["id"] = 0;
  map["title"] = item.title;
  map["_vault_id"] = vaultIdHash;
  map["fields_blocks"] = std::move(blocks);
  map["items"] = json::array();
  if (item.icon && !item.icon->empty()) map["iconName"] = *item.icon;
  if (!item.tags.empty()) {
    json::array tags;
    for (const std::string& tag : item.tags) tags.emplace_back(tag);
    map["tags"] = std::move(tags);
  }
  map["metadata"] = json::object{{"created", 0}};
  utils::replaceInvalidUtf8(map);
  return map;
}

boost::json::object importedItemToVaultMap(Vault& vault, const ImportedItem& item, const Settings& settings) {
  json::object map = importedItemToVaultMap(item, vault.idHash(), settings);
  map["id"] = vault.generateNewItemId();
  map["metadata"].as_object()["created"] = vault.now();
  return map;
}

std::vector<PreparedImportItem> prepareImportedItems(const std::vector<ImportedItem>& items, std::int64_t vaultIdHash,
                                                     const Settings& settings) {
  // One arena for all the maps: they are freed (and wiped) at once, not value by value.
  const json::storage_ptr storage = makeDocumentStorage();
  std::vector<PreparedImportItem> prepared;
  prepared.reserve(items.size());
  for (const ImportedItem& item : items) {
    PreparedImportItem entry;
    try {
      entry.map = importedItemToVaultMap(item, vaultIdHash, settings, storage);
    } catch (const std::exception& error) {
      entry.failure = error.what();
    }
    prepared.push_back(std::move(entry));
  }
  return prepared;
}

std::size_t movePreparedItemsInto(std::vector<PreparedImportItem>& prepared, std::size_t first, std::size_t count,
                                  const boost::json::storage_ptr& storage) {
  const std::size_t end = std::min(prepared.size(), first + count);
  for (std::size_t i = first; i < end; ++i) {
    std::optional<json::object>& map = prepared[i].map;
    if (!map || map->storage().get() == storage.get()) continue;
    json::object moved(std::move(*map), storage);
    map.reset();
    map.emplace(std::move(moved));
  }
  return end;
}

SealedImportFiles sealImportedAttachments(const std::vector<ImportedItem>& items, const std::filesystem::path& folder,
                                          ByteView masterKey) {
  SealedImportFiles sealed(items.size());
  try {
    for (std::size_t i = 0; i < items.size(); ++i) {
      for (const ImportedFileRef& ref : items[i].files) {
        try {
          const std::optional<Bytes> content = attachmentContent(ref);
          if (!content) continue;
          const std::optional<std::string> name = Vault::sealAttachmentIn(folder, masterKey, *content);
          if (!name) continue;
          sealed[i].push_back({*name, safeBaseFileName(ref.name)});
        } catch (const std::exception& error) {
          // One unreadable attachment never costs the item.
          log::warn("import", std::string("attachment skipped: ") + error.what());
        }
      }
    }
  } catch (...) {
    Vault::dropSealedAttachments(folder, sealedImportFileNames(sealed));
    throw;
  }
  return sealed;
}

std::vector<std::string> sealedImportFileNames(const SealedImportFiles& sealed) {
  std::vector<std::string> names;
  for (const std::vector<SealedImportFile>& files : sealed)
    for (const SealedImportFile& file : files) names.push_back(file.name);
  return names;
}

WriteResult writePreparedItems(Vault& vault, const std::vector<ImportedItem>& items,
                               std::vector<PreparedImportItem> prepared, SealedImportFiles sealed) {
  if (prepared.size() != items.size() || sealed.size() != items.size()) {
    Vault::dropSealedAttachments(vault.path(), sealedImportFileNames(sealed));
    throw Error("prepared import items do not match the items");
  }
  // Refused before anything is placed; past this point memory only differs
  // from the file until the save, and a failed save reads the file back
  // (no copy of the whole document is kept meanwhile: it cost the UI thread
  // as much as the write on a large vault).
  try {
    vault.assertSavable();
  } catch (...) {
    Vault::dropSealedAttachments(vault.path(), sealedImportFileNames(sealed));
    throw;
  }
  WriteResult result;
  TreeWriter writer(vault);
  // Handed out from here on, as addFileBytes does: a failed save discards them.
  for (std::string& name : sealedImportFileNames(sealed)) {
    writer.storedFiles().push_back(name);
    vault.adoptSealedAttachment(std::move(name));
  }
  try {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ImportedItem& item = items[i];
      try {
        const auto [parent, level] = writer.folderFor(item.path);
        assertItemNestingAllowed(level, 1);
        if (!prepared[i].map) throw Error(prepared[i].failure);
        json::object map(std::move(*prepared[i].map), vault.data.storage());
        prepared[i].map.reset();
        map["id"] = writer.newId();
        map["metadata"].as_object()["created"] = vault.now();
        if (!sealed[i].empty()) {
          json::array files;
          for (const SealedImportFile& file : sealed[i])
            files.push_back(json::object{{"name", file.name}, {"title", file.title}});
          map["files"] = std::move(files);
        }
        writer.queue(parent, std::move(map));
        ++result.written;
      } catch (const std::exception& error) {
        result.errors.push_back(item.title + ": " + error.what());
        // Its files go with it: nothing will name them.
        std::vector<std::string> unplaced;
        for (const SealedImportFile& file : sealed[i]) unplaced.push_back(file.name);
        vault.discardAttachments(unplaced);
      }
    }
    writer.flush();
    vault.save();
  } catch (...) {
    // Memory goes back to what the file on disk still holds.
    try {
      vault.reload();
    } catch (const std::exception& error) {
      log::warn("import", std::string("the vault file could not be read back after a failed import: ") + error.what());
    }
    vault.discardAttachments(writer.storedFiles());
    throw;
  }
  return result;
}

WriteResult writeImportedTree(Vault& vault, const std::vector<ImportedItem>& items, const Settings& settings) {
  std::vector<PreparedImportItem> prepared = prepareImportedItems(items, vault.idHash(), settings);
  return writePreparedItems(vault, items, std::move(prepared),
                            sealImportedAttachments(items, vault.path(), vault.masterKey()));
}

}  // namespace ostrel
