/*
 * Builds one JSON vault map per imported item, seals the items' attachments, then hands both to
 * ImportPlacement, which places and saves them. Maps, sealed files and items are matched by index
 * alone, so each step keeps one entry per item, even for an item that failed or has no files.
 * Building and sealing take only an id hash, a folder and a key, not the vault; writeImportedTree
 * runs them both before any placing starts.
 */
#include "core/import_export/import_writer.h"

#include <algorithm>
#include <boost/json/array.hpp>

#include "core/crypto/base64.h"
#include "core/errors.h"
#include "core/import_export/import_placement.h"
#include "core/log.h"
#include "core/utils/files.h"
#include "core/utils/safe_file_name.h"
#include "core/utils/text.h"
#include "core/vault/document_arena.h"
#include "core/vault/new_field_blocks.h"
#include "core/vault/vault.h"

namespace ostrel {
namespace {

namespace json = boost::json;

// Bytes held in memory win over a path. A path starting with "b64:" is itself the content:
// "b64:QUJD" drops four characters and decodes "QUJD" to "ABC". With neither bytes nor path there
// is no content, and the caller passes over the reference without logging.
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
    // A type without a template falls back to the generic block, so an unfamiliar type does not
    // fail the item.
    if (!block) block = createEmptyFieldBlockOfType("generic", settings);
    if (!block) throw Error("no generic block template");
    applyFieldsToVaultBlock(*block, imported.fields);
    // Set after the fields, so the imported label replaces one from the template; a missing or
    // empty label leaves the template's.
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
  // Runs last so that it covers the title, blocks and tags together.
  utils::replaceInvalidUtf8(map);
  return map;
}

boost::json::object importedItemToVaultMap(Vault& vault, const ImportedItem& item, const Settings& settings) {
  json::object map = importedItemToVaultMap(item, vault.idHash(), settings);
  // The id is drawn only once the map is built, so an item that throws on the way uses none up.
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
      // The failed entry is still pushed, without a map, so later entries keep the index of their
      // item.
      entry.failure = error.what();
    }
    prepared.push_back(std::move(entry));
  }
  return prepared;
}

std::size_t movePreparedItemsInto(std::vector<PreparedImportItem>& prepared, std::size_t first, std::size_t count,
                                  const boost::json::storage_ptr& storage) {
  // With 10 maps, first 8 and count 4, end is 10 and two are visited. Entries without a map count
  // too, so the return value reaches the size of the list.
  const std::size_t end = std::min(prepared.size(), first + count);
  for (std::size_t i = first; i < end; ++i) {
    std::optional<json::object>& map = prepared[i].map;
    if (!map || map->storage().get() == storage.get()) continue;
    json::object moved(std::move(*map), storage);
    // A JSON object keeps the storage it was constructed with, and assigning to it would copy the
    // values back into the old one. Emptying the optional and constructing afresh lets the map
    // take over the new storage.
    map.reset();
    map.emplace(std::move(moved));
  }
  return end;
}

SealedImportFiles sealImportedAttachments(const std::vector<ImportedItem>& items, const std::filesystem::path& folder,
                                          ByteView masterKey) {
  // Sized up front, so an item without attachments has an empty list at its own index.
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
    // Reached by exceptions not derived from std::exception, or by one thrown inside the inner
    // handler. The names come from what was recorded in `sealed` so far.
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
  // The loop below offers the whole item count as each step's size, and saving waits until
  // everything is placed.
  ImportPlacement placement(vault, items, std::move(prepared), std::move(sealed));
  while (!placement.placedAll()) placement.placeNext(items.size());
  return placement.save();
}

WriteResult writeImportedTree(Vault& vault, const std::vector<ImportedItem>& items, const Settings& settings) {
  std::vector<PreparedImportItem> prepared = prepareImportedItems(items, vault.idHash(), settings);
  // The two arguments may be evaluated in either order, which is harmless: sealing reads `items`,
  // not `prepared`. If sealing throws, nothing has been placed yet.
  return writePreparedItems(vault, items, std::move(prepared),
                            sealImportedAttachments(items, vault.path(), vault.masterKey()));
}

}  // namespace ostrel
