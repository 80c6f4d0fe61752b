#include "core/import_export/import_placement.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "core/utils/document_maps.h"
#include "core/vault/item_nesting.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_refusal.h"

namespace ostrel {
namespace {

namespace json = boost::json;

using ImportParentId = std::optional<std::int64_t>;

}  // namespace

// The placement's state over its calls: folders found or made, ids handed
// out, items waiting to be appended under their parent in one batch.
class ImportPlacement::Tree {
 public:
  explicit Tree(Vault& vault) : vault_(vault) {}

  // The folder of the path, found or made; its level (top level = 0).
  std::pair<ImportParentId, std::size_t> folderFor(const std::vector<std::string>& path) {
    ImportParentId parent;
    std::size_t level = 0;
    for (const std::string& title : path) {
      const auto key = std::make_pair(parent, title);
      auto cached = folders_.find(key);
      ImportParentId next;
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

  void queue(ImportParentId parent, json::object item) { pending_[parent].push_back(std::move(item)); }

  // Appends every waiting item under its parent, indexing only what it adds:
  // re-walking the whole tree per batch held the window on a large vault.
  void flush() {
    for (auto& [parent, items] : pending_) vault_.insertItemsIntoTree(std::move(items), parent);
    pending_.clear();
  }

 private:
  ImportParentId findFolderChild(ImportParentId parent, const std::string& title) {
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

  std::int64_t createFolder(const std::string& title, ImportParentId parent, std::size_t parentLevel) {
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
  std::map<std::pair<ImportParentId, std::string>, std::int64_t> folders_;
  std::set<std::int64_t> handedOut_;
  std::map<ImportParentId, std::vector<json::object>> pending_;
};

ImportPlacement::ImportPlacement(Vault& vault, const std::vector<ImportedItem>& items,
                                 std::vector<PreparedImportItem> prepared, SealedImportFiles sealed)
    : vault_(vault),
      items_(items),
      prepared_(std::move(prepared)),
      sealed_(std::move(sealed)),
      tree_(std::make_unique<Tree>(vault)),
      folder_(vault.path()),
      vaultFile_(vault.blobPath()) {
  if (prepared_.size() != items_.size() || sealed_.size() != items_.size()) {
    Vault::dropSealedAttachments(folder_, sealedImportFileNames(sealed_));
    throw Error("prepared import items do not match the items");
  }
  // Refused before anything is placed; past this point memory only differs
  // from the file until the save, and a failure reads the file back (no copy
  // of the whole document is kept meanwhile: it cost the UI thread as much
  // as the write on a large vault).
  try {
    vault_.assertSavable();
  } catch (...) {
    Vault::dropSealedAttachments(folder_, sealedImportFileNames(sealed_));
    throw;
  }
  documentSerial_ = vault_.documentSerial();
  vaultFileStamp_ = utils::fileStamp(vaultFile_);
  // Handed out from here on, as addFileBytes does: a failed save discards them.
  storedFiles_ = sealedImportFileNames(sealed_);
  for (const std::string& name : storedFiles_) vault_.adoptSealedAttachment(name);
}

ImportPlacement::~ImportPlacement() = default;

void ImportPlacement::assertPlacing() {
  if (settled_) throw Error("the import placement is over");
  if (vault_.documentSerial() == documentSerial_) return;
  // Read again between two calls (the end of a merge or a restore): memory
  // holds the file, without what was placed.
  settled_ = true;
  vault_.discardAttachments(storedFiles_);
  throw VaultRefusedError(VaultRefusedError::Reason::busy, std::string(kVaultBusyMessage));
}

void ImportPlacement::placeNext(std::size_t count) {
  assertPlacing();
  try {
    const std::size_t end = next_ + std::min(count, items_.size() - next_);
    for (; next_ < end; ++next_) {
      const ImportedItem& item = items_[next_];
      PreparedImportItem& prepared = prepared_[next_];
      const std::vector<SealedImportFile>& files = sealed_[next_];
      try {
        const auto [parent, level] = tree_->folderFor(item.path);
        assertItemNestingAllowed(level, 1);
        if (!prepared.map) throw Error(prepared.failure);
        json::object map(std::move(*prepared.map), vault_.data.storage());
        prepared.map.reset();
        map["id"] = tree_->newId();
        map["metadata"].as_object()["created"] = vault_.now();
        if (!files.empty()) {
          json::array list;
          for (const SealedImportFile& file : files)
            list.push_back(json::object{{"name", file.name}, {"title", file.title}});
          map["files"] = std::move(list);
        }
        tree_->queue(parent, std::move(map));
        ++result_.written;
      } catch (const std::exception& error) {
        result_.errors.push_back(item.title + ": " + error.what());
        // Its files go with it: nothing will name them.
        std::vector<std::string> unplaced;
        for (const SealedImportFile& file : files) unplaced.push_back(file.name);
        vault_.discardAttachments(unplaced);
      }
    }
    tree_->flush();
  } catch (...) {
    readBack();
    throw;
  }
}

WriteResult ImportPlacement::save() {
  while (!placedAll()) placeNext(std::numeric_limits<std::size_t>::max());
  assertPlacing();
  try {
    vault_.save();
  } catch (...) {
    readBack();
    throw;
  }
  settled_ = true;
  return std::move(result_);
}

std::shared_ptr<const Vault::SaveOutcome> ImportPlacement::startSave() {
  while (!placedAll()) placeNext(std::numeric_limits<std::size_t>::max());
  assertPlacing();
  try {
    const Vault::SaveInSteps steps(vault_);
    vault_.save();
    return steps.outcome();
  } catch (...) {
    readBack();
    throw;
  }
}

WriteResult ImportPlacement::saved(const std::exception_ptr& failure, bool vaultOpen) {
  settled_ = true;
  if (!failure) return std::move(result_);
  if (vaultOpen)
    vault_.discardAttachments(storedFiles_);
  else
    Vault::dropSealedAttachments(folder_, storedFiles_);
  std::rethrow_exception(failure);
}

void ImportPlacement::readBack() {
  settled_ = true;
  // Memory goes back to what the file on disk still holds.
  try {
    vault_.reload();
  } catch (const std::exception& error) {
    log::warn("import", std::string("the vault file could not be read back after a failed import: ") + error.what());
  }
  vault_.discardAttachments(storedFiles_);
}

void ImportPlacement::abandon() noexcept {
  if (settled_) return;
  settled_ = true;
  // A vault file saved since may name them: the sweep of the folder's next
  // opening deletes those it does not.
  if (utils::fileStamp(vaultFile_) != vaultFileStamp_) {
    log::info("import", "the vault was saved during the import; its new files are left to the next sweep");
    return;
  }
  Vault::dropSealedAttachments(folder_, storedFiles_);
}

}  // namespace ostrel
