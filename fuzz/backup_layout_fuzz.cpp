// The readers of a backup location's files and names: sealed blobs (flag,
// meta, vault key), meta JSON, version names, relative keys and the names a
// restore may write.

#include <cstdlib>

#include "core/backups/backup_layout.h"
#include "core/backups/backup_storage_backend.h"
#include "fuzz/envelope_fuzz_inputs.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const ByteView bytes(data, size);
  const std::string_view text = fuzz::asText(data, size);
  // The sealed blobs and the vault key file keep their PBKDF2 count after the
  // magic and a 16-byte salt. The readers accept up to ten million, seconds
  // each under the sanitizers, so only cheap or refused counts are derived.
  if (fuzz::pbkdf2CountWorthTrying(bytes, 24)) {
    fuzz::expectCoreOutcome([&] { (void)openBackupPasswordBlob(bytes, kBackupMetaMagicV2, "pw"); });
    (void)verifyBackupFlagFile(bytes, "pw");
    (void)parseBackupMetaFile(bytes, "pw");
    (void)tryOpenBackupVaultKeyFile(bytes, "pw");
  }
  if (const auto meta = parseBackupMetaJson(bytes); meta && meta->comment && meta->comment->empty()) std::abort();
  if (const auto time = parseBackupEntryTimestamp(text)) {
    if (formatBackupEntryTimestamp(*time).size() != 16) std::abort();
  }
  (void)parseBackupIsoTime(text);
  const std::string key = normalizeBackupRelativeKey(text);
  if (!key.empty() && (key.front() == '/' || key.back() == '/')) std::abort();
  if (isRestorableVaultFileName(text) && text.find('/') != std::string_view::npos) std::abort();
  (void)sanitizeBackupVaultDisplayName(text);
  return 0;
}
