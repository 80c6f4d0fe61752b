#include "app/import_export/import_steps.h"

#include <QCoro/QCoroTimer>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/utils/vault_save_in_steps.h"
#include "app/utils/worker_task.h"
#include "core/import_export/import_pipeline.h"
#include "core/import_export/import_placement.h"
#include "core/vault/vault.h"
#include "core/vault/vault_refusal.h"

namespace ostrel {
namespace {

Vault& requireImportTarget(const ImportTarget& target) {
  Vault* vault = target();
  if (vault == nullptr) throw VaultRefusedError(VaultRefusedError::Reason::notOpen, "the vault is not open");
  return *vault;
}

// The vault being placed into, still open: one that closed (or closed and
// opened again: its memory no longer holds what was placed) ends the import,
// its object perhaps gone, with the import's files deleted.
void requirePlacementTarget(const ImportTarget& target, const Vault& placing, ImportPlacement& placement) {
  if (target() == &placing) return;
  placement.abandon();
  throw VaultRefusedError(VaultRefusedError::Reason::notOpen, "the vault is not open");
}

// What the worker makes ahead of placing.
struct PreparedImport {
  std::vector<PreparedImportItem> items;
  SealedImportFiles files;
};

// Deletes the sealed files it still names when it goes.
struct SealedFilesGuard {
  std::filesystem::path folder;
  std::vector<std::string> names;
  SealedFilesGuard(std::filesystem::path folderOf, std::vector<std::string> sealed)
      : folder(std::move(folderOf)), names(std::move(sealed)) {}
  SealedFilesGuard(const SealedFilesGuard&) = delete;
  SealedFilesGuard& operator=(const SealedFilesGuard&) = delete;
  ~SealedFilesGuard() { Vault::dropSealedAttachments(folder, names); }
};

}  // namespace

QCoro::Task<DetectResult> detectImportOnWorker(std::filesystem::path file) {
  auto detect = [file = std::move(file)] { return detectImportFormat(file); };
  co_return co_await runOnWorker(std::move(detect));
}

QCoro::Task<ImportRead> readImportOnWorker(std::filesystem::path file, DetectResult detected,
                                           DedupeBaseline vaultItems) {
  auto read = [file = std::move(file), detected = std::move(detected), baseline = std::move(vaultItems)] {
    ImportedTree tree = parseImportFile(file, detected);
    ImportRead result;
    result.scanned = tree.items.size();
    result.unusableTotp = tree.unusableTotpValues;
    result.leftOutRows = tree.leftOutRows;
    DedupeResult deduped = baseline.dedupe(std::move(tree));
    result.duplicates = deduped.duplicates.size();
    result.kept = std::make_shared<const std::vector<ImportedItem>>(std::move(deduped.kept));
    return result;
  };
  co_return co_await runOnWorker(std::move(read));
}

QCoro::Task<DedupeBaseline> dedupeBaselineInSteps(ImportTarget target) {
  DedupeBaseline baseline;
  while (!baseline.copyNext(requireImportTarget(target), kBaselineItemsPerStep))
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  co_return baseline;
}

QCoro::Task<WriteResult> writeImportInSteps(ImportTarget target, std::shared_ptr<const std::vector<ImportedItem>> items,
                                            Settings settings) {
  Vault& first = requireImportTarget(target);
  const std::int64_t idHash = first.idHash();
  const std::filesystem::path folder = first.path();
  // The maps, and the attachments read and sealed into the folder (megabytes
  // each), all on the worker; it holds its own copy of the key, wiped with it.
  auto prepare = [items, idHash, settings = std::move(settings), folder, key = first.masterKey().clone()] {
    PreparedImport made;
    made.items = prepareImportedItems(*items, idHash, settings);
    made.files = sealImportedAttachments(*items, folder, key);
    return made;
  };
  PreparedImport made = co_await runOnWorker(std::move(prepare));
  // Until the vault takes them, the sealed files are nobody's: a vault that
  // closed meanwhile leaves none behind.
  SealedFilesGuard unclaimed{folder, sealedImportFileNames(made.files)};
  std::size_t next = 0;
  while (next < made.items.size()) {
    // Copying into the document's memory is the UI thread's: a share of it a turn.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    Vault& vault = requireImportTarget(target);
    next = movePreparedItemsInto(made.items, next, kImportItemsPerStep, vault.data.storage());
  }
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  Vault& vault = requireImportTarget(target);
  unclaimed.names.clear();
  ImportPlacement placement(vault, *items, std::move(made.items), std::move(made.files));
  // Placing and indexing are the UI thread's too: a share a turn, then the
  // save in a turn of its own.
  do {
    placement.placeNext(kImportItemsPerStep);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    requirePlacementTarget(target, vault, placement);
  } while (!placement.placedAll());
  // A large vault's save goes on over the next turns too.
  std::shared_ptr<const Vault::SaveOutcome> saving = placement.startSave();
  std::exception_ptr failure;
  try {
    QCoro::Task<> saved = awaitSavedInSteps(target, saving);
    co_await std::move(saved);
  } catch (...) {
    failure = std::current_exception();
  }
  // Looked up only for a failure: whose files are to be deleted.
  co_return placement.saved(failure, failure && target() == &vault);
}

}  // namespace ostrel
