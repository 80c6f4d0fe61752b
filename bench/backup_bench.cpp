// Backup and restore of a 10,000-item vault with 100 attachments of 1 MiB to
// a local folder, and of a small vault with one 50 MiB attachment. Peak RSS
// is printed as the rise over the process before the work (a backup copies
// files in pieces; it never builds the JSON text, and a large attachment
// passes through both ways without being held whole). Run:
// build/bench/backup_bench (Release, scripts/bench).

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
  explicit BackupFixture(int items = 10000, int attachments = 100, std::size_t attachmentBytes = 1 << 20)
      : vault(items) {
    for (int i = 0; i < attachments; ++i) {
      Bytes plain;
      plain.reserve(attachmentBytes);
      while (plain.size() < attachmentBytes) {
        const Bytes piece =
            generateRandomBytes(std::min<std::size_t>(kMaxRandomRequest, attachmentBytes - plain.size()));
        plain.insert(plain.end(), piece.begin(), piece.end());
      }
      utils::writeFile(vault.vault.path() / newVaultAttachmentLeafName(),
                       encryptVaultAttachmentBytesV3(plain, vault.vault.masterKey()));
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
  BenchVault vault;
  SecureBytes masterKey;
  std::string vaultId;
  fs::path folder;
  fs::path root;
  std::unique_ptr<LocalBackupStorageBackend> backend;
  std::uintmax_t vaultFileBytes = 0;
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

// One 50 MiB attachment: the peak of each way on its own.
void BM_LargeAttachmentLocal(benchmark::State& state) {
  BackupFixture fixture(100, 1, std::size_t{50} << 20);
  int round = 0;
  long backupRise = 0, restoreRise = 0;
  for (auto _ : state) {
    long idle = currentRssKiB();
    resetPeakRss();
    const std::string entry =
        backupVaultFolder(*fixture.backend, "pw", fixture.source(), std::nullopt, {}, [&] { return nowPlus(++round); });
    backupRise = std::max(backupRise, peakRssKiB() - idle);
    idle = currentRssKiB();
    resetPeakRss();
    restoreBackupEntryToFolder(*fixture.backend, "pw", fixture.vaultId, entry, fixture.folder);
    restoreRise = std::max(restoreRise, peakRssKiB() - idle);
    fixture.backend->deletePrefix(fixture.vaultId + "/" + entry);
  }
  state.counters["backup_peak_rise_MiB"] = static_cast<double>(backupRise) / 1024;
  state.counters["restore_peak_rise_MiB"] = static_cast<double>(restoreRise) / 1024;
}
BENCHMARK(BM_LargeAttachmentLocal)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ostrel::bench
