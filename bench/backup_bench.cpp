// Backup and restore of a 10,000-item vault with 100 attachments of 1 MiB to
// a local folder. Peak RSS is printed as the rise over the process before
// the vault was built (a backup copies files in pieces; it never builds the
// JSON text). Run: build/bench/backup_bench (Release, scripts/bench).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "bench/bench_vault_fixture.h"
#include "core/backups/backup_operations.h"
#include "core/backups/local_backup_storage_backend.h"
#include "core/utils/files.h"
#include "core/vault/attachment_leaf_name.h"

namespace ostrel::bench {
namespace {

// VmHWM of /proc/self/status, in KiB.
long peakRssKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
}

// Starts the peak over from what is resident now (Linux: "5" to clear_refs).
void resetPeakRss() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

long currentRssKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
}

struct BackupFixture {
  BenchVault vault{10000};
  SecureBytes masterKey;
  std::string vaultId;
  fs::path folder;
  fs::path root;
  std::unique_ptr<LocalBackupStorageBackend> backend;
  std::uintmax_t vaultFileBytes = 0;
  BackupFixture() {
    for (int i = 0; i < 100; ++i) {
      utils::writeFile(vault.vault.path() / newVaultAttachmentLeafName(),
                       encryptVaultAttachmentBytesV3(generateRandomBytes(1 << 20), vault.vault.masterKey()));
    }
    vaultFileBytes = fs::file_size(vault.vault.path() / "vault");
    root = vault.root / "disk" / "ostrel_backup";
    fs::create_directories(root);
    backend = std::make_unique<LocalBackupStorageBackend>(root);
    initBackupLocation(*backend, "pw");
    // The document goes: a backup works from the files alone.
    masterKey = vault.vault.masterKey().clone();
    vaultId = vault.vault.id();
    folder = vault.vault.path();
    vault.vault.close();
  }
  BackupVaultSource source() { return {folder, vaultId, &masterKey, "Bench"}; }
};

BackupTime nowPlus(int seconds) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) +
         std::chrono::seconds(seconds);
}

void BM_BackupAndRestoreLocal(benchmark::State& state) {
  BackupFixture fixture;
  const long idle = currentRssKiB();
  resetPeakRss();
  int round = 0;
  long backupPeak = 0, restorePeak = 0;
  for (auto _ : state) {
    const auto backupStart = std::chrono::steady_clock::now();
    const std::string entry =
        backupVaultFolder(*fixture.backend, "pw", fixture.source(), std::nullopt, {}, [&] { return nowPlus(++round); });
    const double backupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - backupStart).count();
    backupPeak = std::max(backupPeak, peakRssKiB());
    const auto restoreStart = std::chrono::steady_clock::now();
    restoreBackupEntryToFolder(*fixture.backend, "pw", fixture.vaultId, entry, fixture.folder);
    const double restoreSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - restoreStart).count();
    restorePeak = std::max(restorePeak, peakRssKiB());
    state.counters["backup_s"] = backupSeconds;
    state.counters["restore_s"] = restoreSeconds;
    fixture.backend->deletePrefix(fixture.vaultId + "/" + entry);
  }
  state.counters["vault_file_MiB"] = static_cast<double>(fixture.vaultFileBytes) / (1 << 20);
  state.counters["backup_peak_rise_MiB"] = static_cast<double>(backupPeak - idle) / 1024;
  state.counters["peak_rss_rise_MiB"] = static_cast<double>(std::max(backupPeak, restorePeak) - idle) / 1024;
}
BENCHMARK(BM_BackupAndRestoreLocal)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ostrel::bench
