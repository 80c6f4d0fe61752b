#pragma once

// Writes imported items into an open vault: folders found or made by title,
// items built from the default block templates, attachments sealed into the
// vault folder, then one save. All or nothing: when the save fails, the
// document in memory and the attachments written go back to what they were
// and the error is raised; the vault file was never touched.

#include <string>
#include <vector>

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

// The vault item map for one imported item (not yet in the tree).
boost::json::object importedItemToVaultMap(Vault& vault, const ImportedItem& item, const Settings& settings);

}  // namespace ostrel
