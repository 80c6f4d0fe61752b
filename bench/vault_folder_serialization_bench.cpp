// The vault folder text that both kinds of sync move: a 10,000-item vault's
// folder written as that text and read back into a fresh folder. Counters:
// the text's size, the seconds of each way, and each way's rise of peak
// memory over the process just before it (the reader's rise is over the
// process already holding the text). The whole push may raise a process's
// peak by at most twice the text. Run: build-release/bench/vault_folder_serialization_bench.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>

#include "bench/bench_vault_fixture.h"
#include "core/sync/vault_folder_serialization.h"

namespace ostrel::bench {
namespace {

// One line of /proc/self/status ("VmHWM", "VmRSS"), in KiB.
long statusKiB(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long kib = 0;
  const std::string prefix = std::string(field) + ":";
  while (std::fgets(line, sizeof line, status)) {
    if (std::string_view(line).starts_with(prefix)) {
      std::sscanf(line + prefix.size(), "%ld", &kib);
      break;
    }
  }
  std::fclose(status);
  return kib;
}

// Starts the peak over from what is resident now (Linux: "5" to clear_refs),
// after handing freed heap back, so a step cannot hide its rise in memory an
// earlier step freed.
void resetPeakRss() {
  malloc_trim(0);
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

double mebibytes(double kib) { return kib / 1024; }

void BM_VaultFolderText10kItems(benchmark::State& state) {
  BenchVault generated(10000);
  const fs::path folder = generated.vault.path();
  generated.vault.close();
  int round = 0;
  for (auto _ : state) {
    resetPeakRss();
    const long idle = statusKiB("VmRSS");
    const auto writeStart = std::chrono::steady_clock::now();
    const std::string text = serializeVaultFolder(folder);
    const double writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStart).count();
    const long writePeak = statusKiB("VmHWM");

    resetPeakRss();
    const long holding = statusKiB("VmRSS");
    const auto readStart = std::chrono::steady_clock::now();
    const bool read = deserializeVaultFolder(text, generated.root / ("received-" + std::to_string(++round)));
    const double readSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count();
    const long readPeak = statusKiB("VmHWM");
    if (!read) return state.SkipWithError("the text did not read back");

    state.counters["text_MiB"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["serialize_s"] = writeSeconds;
    state.counters["deserialize_s"] = readSeconds;
    state.counters["serialize_peak_rise_MiB"] = mebibytes(static_cast<double>(writePeak - idle));
    state.counters["deserialize_peak_rise_MiB"] = mebibytes(static_cast<double>(readPeak - holding));
  }
}
BENCHMARK(BM_VaultFolderText10kItems)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ostrel::bench
