#include "app/import_export/import_steps.h"

#include <QCoro/QCoroTimer>
#include <chrono>
#include <utility>

#include "app/utils/worker_task.h"
#include "core/import_export/import_pipeline.h"
#include "core/vault/vault.h"
#include "core/vault/vault_refusal.h"

namespace ostrel {
namespace {

Vault& requireImportTarget(const ImportTarget& target) {
  Vault* vault = target();
  if (vault == nullptr) throw VaultRefusedError(VaultRefusedError::Reason::notOpen, "the vault is not open");
  return *vault;
}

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

QCoro::Task<WriteResult> writeImportInSteps(ImportTarget target, std::shared_ptr<const std::vector<ImportedItem>> items,
                                            Settings settings) {
  const std::int64_t idHash = requireImportTarget(target).idHash();
  auto prepare = [items, idHash, settings = std::move(settings)] {
    return prepareImportedItems(*items, idHash, settings);
  };
  std::vector<PreparedImportItem> prepared = co_await runOnWorker(std::move(prepare));
  std::size_t next = 0;
  while (next < prepared.size()) {
    // Copying into the document's memory is the UI thread's: a share of it a turn.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    Vault& vault = requireImportTarget(target);
    next = movePreparedItemsInto(prepared, next, kImportItemsPerStep, vault.data.storage());
  }
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  Vault& vault = requireImportTarget(target);
  co_return writePreparedItems(vault, *items, std::move(prepared));
}

}  // namespace ostrel
