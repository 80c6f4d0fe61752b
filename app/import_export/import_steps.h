#pragma once

// The import pipeline as the flows run it, with the UI thread kept free:
// detecting, reading, de-duplicating, making the item maps and reading and
// sealing the attachments run on a worker over plain values (the vault's
// items are copied for the de-duplication, its key for the sealing); only
// placing the items touches the vault, on the UI thread, in steps that
// return to the event loop between them.

#include <QCoro/QCoroTask>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/import_export/import_dedupe.h"
#include "core/import_export/import_detect.h"
#include "core/import_export/import_model.h"
#include "core/import_export/import_writer.h"
#include "core/settings/settings.h"

namespace ostrel {

class Vault;

// What reading found, counted before de-duplication takes the tree.
struct ImportRead {
  std::size_t scanned = 0;
  std::size_t unusableTotp = 0;
  std::size_t leftOutRows = 0;
  std::shared_ptr<const std::vector<ImportedItem>> kept;
  std::size_t duplicates = 0;
};

QCoro::Task<DetectResult> detectImportOnWorker(std::filesystem::path file);

// Reads the file and de-duplicates it against the vault's items as they were.
QCoro::Task<ImportRead> readImportOnWorker(std::filesystem::path file, DetectResult detected,
                                           DedupeBaseline vaultItems);

// The vault the items go into, looked up again after every step; nullptr
// once it has closed.
using ImportTarget = std::function<Vault*()>;

// Items moved into the document's memory, or placed, between two returns to
// the event loop. Moving 1,000 took up to 18 ms on one core (the document's
// memory is faulted in as the copies fill it); placing 1,000 about 2.
inline constexpr std::size_t kImportItemsPerStep = 500;

// The copy of the vault's items the read de-duplicates against, made a
// share a turn (a whole copy of 20,000 items held the window 55-185 ms on
// one core). VaultRefusedError (notOpen) once the vault has closed.
QCoro::Task<DedupeBaseline> dedupeBaselineInSteps(ImportTarget target);
inline constexpr std::size_t kBaselineItemsPerStep = 2'000;

// Makes the maps and seals the attachments into the vault's folder on a
// worker, moves the maps into the vault's memory step by step, places and
// indexes them step by step (ImportPlacement: a failure reads the vault file
// back), then saves once in a step of its own. A vault that closed meanwhile
// ends it with VaultRefusedError (notOpen), nothing written and the sealed
// files deleted.
QCoro::Task<WriteResult> writeImportInSteps(ImportTarget target, std::shared_ptr<const std::vector<ImportedItem>> items,
                                            Settings settings);

}  // namespace ostrel
