// Imports of 10,000 entries (Bitwarden JSON, 1Password CSV) into an open vault
// with their one save, and the export of a 10,000-item vault to each format.
// The import benchmarks also report the rise of peak RSS over the open vault's
// baseline, per MiB of import file ("rss_rise_per_file_mib").

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "bench/bench_vault_fixture.h"
#include "core/import_export/import_dedupe.h"
#include "core/import_export/import_detect.h"
#include "core/import_export/import_pipeline.h"
#include "core/import_export/import_writer.h"
#include "core/import_export/vault_export.h"

namespace ostrel::bench {
namespace {

constexpr int kEntries = 10'000;

double peakRssMib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string bitwardenJson() {
  std::string out = R"({"encrypted":false,"folders":[{"id":"f1","name":"Work"}],"items":[)";
  for (int i = 0; i < kEntries; ++i) {
    if (i) out += ",";
    const std::string n = std::to_string(i);
    out += R"({"id":"id-)" + n + R"(","folderId":)" + (i % 3 == 0 ? std::string(R"("f1")") : "null") +
           R"(,"type":1,"name":"Site )" + n + R"(","notes":"Some notes for entry )" + n +
           R"(","fields":[{"name":"PIN","value":")" + n +
           R"(","type":1}],"login":{"uris":[{"match":null,"uri":"https://site)" + n +
           R"(.example/login"}],"username":"user)" + n + R"(@example.com","password":"p4ss-)" + n +
           R"(-word","totp":"JBSWY3DPEHPK3PXP"}})";
  }
  return out + "]}";
}

std::string onePasswordCsv() {
  std::string out = "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\n";
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    out += "Site " + n + ",https://site" + n + ".example,user" + n + ",\"p4ss," + n +
           "\",otpauth://totp/x?secret=JBSWY3DPEHPK3PXP,false,false,\"work, home\",\"Notes line 1\nline 2 of " + n +
           "\"\n";
  }
  return out;
}

void importInto(benchmark::State& state, const std::string& file, const std::string& path) {
  const Bytes bytes(file.begin(), file.end());
  double rise = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_unique<BenchVault>(0);
    const double baseline = peakRssMib();
    state.ResumeTiming();
    const DetectResult detected = detectImportBytes(bytes, path);
    ImportedTree tree = parseImportBytes(bytes, path, detected);
    DedupeResult deduped = dedupeImportTree(std::move(tree), target->vault);
    const WriteResult written = writeImportedTree(target->vault, deduped.kept, Settings{});
    benchmark::DoNotOptimize(written.written);
    state.PauseTiming();
    rise = std::max(rise, peakRssMib() - baseline);
    target.reset();
    state.ResumeTiming();
  }
  state.counters["rss_rise_per_file_mib"] = rise / (static_cast<double>(bytes.size()) / (1024.0 * 1024.0));
  state.counters["file_mib"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
}

void BM_ImportBitwardenJson(benchmark::State& state) { importInto(state, bitwardenJson(), "/in/bitwarden.json"); }
void BM_ImportOnePasswordCsv(benchmark::State& state) { importInto(state, onePasswordCsv(), "/in/1password.csv"); }

void BM_ExportVault(benchmark::State& state) {
  static BenchVault source(kEntries);
  const auto format = static_cast<VaultExportFormat>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(exportVault(source.vault, format));
  state.SetLabel(std::string(vaultExportFormatLabel(format)));
}

}  // namespace

// The import benchmarks run first, while peak RSS is still the open vault's.
BENCHMARK(BM_ImportBitwardenJson)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportOnePasswordCsv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportVault)->DenseRange(0, kVaultExportFormatCount - 1)->Unit(benchmark::kMillisecond);

}  // namespace ostrel::bench
