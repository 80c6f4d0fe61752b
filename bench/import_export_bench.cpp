// Imports of 10,000 entries (Bitwarden JSON, 1Password CSV) into an open vault
// with their one save, and the export of a 10,000-item vault to each format.
// The import benchmarks also report the rise of peak RSS over the open vault's
// baseline, per MiB of import file ("rss_rise_per_file_mib"). The readers
// also read 10 MiB files of the shapes that would cost them most (goal: each
// well under a second), and the write stage takes one item of many fields.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_vault_fixture.h"
#include "core/import_export/import_dedupe.h"
#include "core/import_export/import_detect.h"
#include "core/import_export/import_pipeline.h"
#include "core/import_export/import_placement.h"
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

constexpr std::size_t kLargeFile = 10u << 20;

// A LastPass secure note of many typed lines, each label new.
std::string lastPassNoteOfManyLabels() {
  std::string extra = "NoteType:Server";
  for (int i = 0; extra.size() < kLargeFile; ++i) extra += "\nLabel " + std::to_string(i) + ":v";
  return "url,username,password,totp,extra,name,grouping,fav\nhttp://sn,,,,\"" + extra + "\",Note,,0\n";
}

// A LastPass secure note whose key runs over many lines.
std::string lastPassNoteOfALongKey() {
  std::string extra = "NoteType:SSH Key\nPrivate Key:-----BEGIN KEY-----";
  while (extra.size() < kLargeFile) extra += "\nQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo";
  return "url,username,password,totp,extra,name,grouping,fav\nhttp://sn,,,,\"" + extra + "\",Key,,0\n";
}

// One Bitwarden item whose custom fields all share one name.
std::string bitwardenFieldsOfOneName() {
  std::string fields;
  for (int i = 0; fields.size() < kLargeFile; ++i) {
    if (i) fields += ",";
    fields += R"({"name":"Q","value":")" + std::to_string(i) + R"("})";
  }
  return R"({"items":[{"type":1,"name":"n","fields":[)" + fields + "]}]}";
}

// A Bitwarden CSV with thousands of columns the reader has no place for.
std::string bitwardenCsvOfManyColumns() {
  std::string header = "name,login_uri";
  for (int c = 0; c < 4000; ++c) header += ",c" + std::to_string(c);
  std::string out = header + "\n";
  while (out.size() < kLargeFile) {
    out += "n,u";
    for (int c = 0; c < 4000; ++c) out += ",v";
    out += "\n";
  }
  return out;
}

// One 1Password item whose fields have no title.
std::string onePuxFieldsWithoutTitles() {
  std::string fields;
  for (int i = 0; fields.size() < kLargeFile; ++i) {
    if (i) fields += ",";
    fields += R"({"title":"","id":"f","value":{"phone":")" + std::to_string(i) + R"("}})";
  }
  return R"({"accounts":[{"vaults":[{"items":[{"uuid":"u","categoryUuid":"004","overview":{"title":"t"},)"
         R"("details":{"sections":[{"title":"s","fields":[)" +
         fields + "]}]}}]}]}]}";
}

void BM_ReadLargeFile(benchmark::State& state) {
  struct Shape {
    const char* name;
    std::string (*make)();
    const char* path;
  };
  static const Shape kShapes[] = {
      {"lastpass note of many labels", lastPassNoteOfManyLabels, "/in/lastpass.csv"},
      {"lastpass note of a long key", lastPassNoteOfALongKey, "/in/lastpass.csv"},
      {"bitwarden fields of one name", bitwardenFieldsOfOneName, "/in/bitwarden.json"},
      {"bitwarden csv of many columns", bitwardenCsvOfManyColumns, "/in/bitwarden.csv"},
      {"1pux fields without titles", onePuxFieldsWithoutTitles, "/in/export.json"},
  };
  const Shape& shape = kShapes[state.range(0)];
  const std::string file = shape.make();
  const Bytes bytes(file.begin(), file.end());
  for (auto _ : state) {
    const DetectResult detected = detectImportBytes(bytes, shape.path);
    benchmark::DoNotOptimize(parseImportBytes(bytes, shape.path, detected).items.size());
  }
  state.SetLabel(shape.name);
}

// The write stage of one item whose block holds many fields (as the large
// files above make): each field's place in the block is found by label.
void BM_WriteItemOfManyFields(benchmark::State& state) {
  ImportedBlock block{.type = "generic"};
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    block.fields.push_back({.label = "Field " + std::to_string(i), .value = std::to_string(i)});
  }
  const std::vector<ImportedItem> items{ImportedItem{.title = "Many fields", .blocks = {std::move(block)}}};
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_unique<BenchVault>(0);
    state.ResumeTiming();
    benchmark::DoNotOptimize(writeImportedTree(target->vault, items, Settings{}).written);
    state.PauseTiming();
    target.reset();
    state.ResumeTiming();
  }
  state.SetLabel(std::to_string(state.range(0)) + " fields");
}

// Placing 20,000 logins into a vault of 20,000 items in calls of the
// argument's size, as the App does between returns to its event loop (all in
// one call: the write as one turn). The counters: the longest call and the
// save after them, in ms.
void BM_PlaceImportInSteps(benchmark::State& state) {
  constexpr int kPlaced = 20'000;
  std::vector<ImportedItem> items;
  for (int i = 0; i < kPlaced; ++i) {
    const std::string n = std::to_string(i);
    ImportedItem item{.title = "Site " + n, .tags = {"work", "home"}};
    item.blocks.push_back(webSiteBlock({.urls = {"https://site" + n + ".example"}, .login = "user" + n}));
    items.push_back(std::move(item));
  }
  const auto perCall = static_cast<std::size_t>(state.range(0));
  double longest = 0;
  double save = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_unique<BenchVault>(kPlaced);
    std::vector<PreparedImportItem> prepared = prepareImportedItems(items, target->vault.idHash(), Settings{});
    movePreparedItemsInto(prepared, 0, prepared.size(), target->vault.data.storage());
    state.ResumeTiming();
    ImportPlacement placement(target->vault, items, std::move(prepared), SealedImportFiles(items.size()));
    while (!placement.placedAll()) {
      const auto start = std::chrono::steady_clock::now();
      placement.placeNext(perCall);
      longest = std::max(longest,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(placement.save().written);
    save = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    target.reset();
    state.ResumeTiming();
  }
  state.counters["longest_call_ms"] = longest;
  state.counters["save_ms"] = save;
}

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
BENCHMARK(BM_ReadLargeFile)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WriteItemOfManyFields)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlaceImportInSteps)->Arg(20'000)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExportVault)->DenseRange(0, kVaultExportFormatCount - 1)->Unit(benchmark::kMillisecond);

}  // namespace ostrel::bench
