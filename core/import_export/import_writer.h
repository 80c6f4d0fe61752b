#pragma once

// Writes imported items into an open vault: folders found or made by title,
// items built from the default block templates, attachments sealed into the
// vault folder, then one save. All or nothing: when the save fails, the
// document in memory and the attachments written go back to what they were
// and the error is raised; the vault file was never touched.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/secure_bytes.h"
#include "core/import_export/import_model.h"
#include "core/settings/settings.h"

namespace ostrel {

class Vault;

struct WriteResult {
  int written = 0;
  // "<title>: <failure>" per item that could not be placed.
  std::vector<std::string> errors;
};

WriteResult writeImportedTree(Vault& vault, const std::vector<ImportedItem>& items, const Settings& settings);

// The same in parts, so that only the placing needs the vault (and its
// thread): the maps are made anywhere, moved into the document's memory a
// few at a time, then placed at once.

// One imported item's vault map, all but its id and creation time (placing
// sets them), or why it could not be made.
struct PreparedImportItem {
  std::optional<boost::json::object> map;
  std::string failure;
};

// The maps of `items`, in order, for the vault with that id hash; touches no
// vault, so it may run on a worker.
std::vector<PreparedImportItem> prepareImportedItems(const std::vector<ImportedItem>& items, std::int64_t vaultIdHash,
                                                     const Settings& settings);

// Moves up to `count` maps from `first` on into `storage` (the document's),
// so that placing them copies nothing; returns where the next call starts.
std::size_t movePreparedItemsInto(std::vector<PreparedImportItem>& prepared, std::size_t first, std::size_t count,
                                  const boost::json::storage_ptr& storage);

// One attachment of an imported item, sealed into the vault's folder.
struct SealedImportFile {
  std::string name;   // its leaf name in the folder
  std::string title;  // the name the item shows
};
using SealedImportFiles = std::vector<std::vector<SealedImportFile>>;

// Per item of `items`, in order: its attachments read and sealed into
// `folder` under `masterKey` (Vault::sealAttachmentIn: no vault is touched,
// so it may run on a worker). One that cannot be read is left out, logged;
// on any other failure what was sealed is dropped and the error raised.
SealedImportFiles sealImportedAttachments(const std::vector<ImportedItem>& items, const std::filesystem::path& folder,
                                          ByteView masterKey);
// Every leaf name of them.
std::vector<std::string> sealedImportFileNames(const SealedImportFiles& sealed);

// writeImportedTree from the prepared maps and sealed attachments of `items`
// (same order and size), placed at once (ImportPlacement, for doing it in
// parts). The vault takes the sealed files' names; those of items that cannot
// be placed, and all of them when the save fails, are deleted.
WriteResult writePreparedItems(Vault& vault, const std::vector<ImportedItem>& items,
                               std::vector<PreparedImportItem> prepared, SealedImportFiles sealed);

// The vault item map for one imported item (not yet in the tree), with a new
// id and created now.
boost::json::object importedItemToVaultMap(Vault& vault, const ImportedItem& item, const Settings& settings);
// The same made away from the vault: id and creation time 0.
boost::json::object importedItemToVaultMap(const ImportedItem& item, std::int64_t vaultIdHash, const Settings& settings,
                                           boost::json::storage_ptr storage = boost::json::storage_ptr());

}  // namespace ostrel
