#pragma once

// Placing an import's prepared items into an open vault over several calls,
// so that no call holds the vault's thread for long: each places a share of
// the items under their folders and into the tree, the last one saves. Until
// the save, memory differs from the vault file: any failure after the first
// placement reads the file back and deletes the import's stored files.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/import_export/import_model.h"
#include "core/import_export/import_writer.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"

namespace ostrel {

class ImportPlacement {
 public:
  // Refused before anything is placed (prepared or sealed not matching the
  // items, Vault::assertSavable), the sealed files deleted. Otherwise the
  // vault takes the sealed files' names. `vault` and `items` outlive the
  // placement or abandon() is called once the vault is gone.
  ImportPlacement(Vault& vault, const std::vector<ImportedItem>& items, std::vector<PreparedImportItem> prepared,
                  SealedImportFiles sealed);
  ~ImportPlacement();
  ImportPlacement(const ImportPlacement&) = delete;
  ImportPlacement& operator=(const ImportPlacement&) = delete;

  // Places up to `count` more items, in order, and puts them into the tree
  // (indexing only them). An item that cannot be placed becomes one of the
  // result's errors and its files are deleted.
  void placeNext(std::size_t count);
  bool placedAll() const noexcept { return next_ == items_.size(); }
  // Places what is left, then saves once.
  WriteResult save();
  // The same save asked for in steps (Vault::SaveInSteps), for the window's
  // thread: the outcome settles as the vault's save goes on; saved() then
  // gives the result. A refusal reads the file back and is raised here.
  std::shared_ptr<const Vault::SaveOutcome> startSave();
  // Once that outcome settled: its failure (the vault already read back)
  // deletes the stored files and is raised; `vaultOpen` false when the vault
  // is no longer the one placed into.
  WriteResult saved(const std::exception_ptr& failure, bool vaultOpen);
  // The vault closed between two calls: its object may be gone, so only the
  // stored files are deleted, by their folder.
  void abandon() noexcept;

 private:
  class Tree;

  // Memory back to what the vault file holds, the stored files deleted.
  void readBack();
  // Error once settled; VaultRefusedError (busy) once the vault's document
  // was read again since placing began, the stored files deleted.
  void assertPlacing();

  Vault& vault_;
  const std::vector<ImportedItem>& items_;
  std::vector<PreparedImportItem> prepared_;
  SealedImportFiles sealed_;
  std::unique_ptr<Tree> tree_;
  std::vector<std::string> storedFiles_;
  std::filesystem::path folder_;
  // The vault file when placing began: one saved since (by another change
  // between two calls) may name the stored files.
  std::filesystem::path vaultFile_;
  std::optional<utils::FileStamp> vaultFileStamp_;
  std::uint64_t documentSerial_ = 0;
  std::size_t next_ = 0;
  bool settled_ = false;
  WriteResult result_;
};

}  // namespace ostrel
