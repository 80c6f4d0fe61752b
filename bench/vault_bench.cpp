// Whole-vault save and open (without the key derivation) for large vaults.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <malloc.h>
#include <random>
#include <string>

#include "core/utils/encryption.h"
#include "core/utils/utils.h"
#include "core/utils/vault_format_crypto.h"
#include "core/vault/vault.h"

namespace {
namespace fs = std::filesystem;
using namespace ostrel;

json::object makeItem(std::int64_t id) {
  json::array blocks;
  for (int b = 0; b < 2; ++b) {
    json::array fields;
    for (int f = 0; f < 4; ++f) {
      fields.push_back(json::object{{"id", id * 100 + b * 10 + f},
                                    {"label", "Field label " + std::to_string(f)},
                                    {"type", "text"},
                                    {"value", "value-" + std::to_string(id) + "-" + std::to_string(f) +
                                                  "-some-longer-secret-text"},
                                    {"hidden", f == 1}});
    }
    blocks.push_back(
        json::object{{"id", id * 10 + b}, {"type", b == 0 ? "web_site" : "generic"}, {"label", "Block"}, {"fields", fields}});
  }
  json::array history;
  for (int h = 0; h < 3; ++h) {
    history.push_back(json::object{
        {"timestamp", 1700000000000 + id * 3 + h},
        {"device", "bench-host"},
        {"changes", json::array{json::object{{"type", "field"}, {"id", id * 100 + h},
                                             {"old_value", "old-" + std::to_string(h)},
                                             {"new_value", "new-" + std::to_string(h)}}}}});
  }
  return json::object{{"id", id},
                      {"title", "Item " + std::to_string(id)},
                      {"tags", json::array{"tag" + std::to_string(id % 20)}},
                      {"fields_blocks", blocks},
                      {"files", json::array{}},
                      {"items", json::array{}},
                      {"history", history},
                      {"metadata", json::object{{"created", 1700000000000}, {"updated", 1700000000000 + id}}}};
}

struct BenchVault {
  fs::path root;
  Vault vault;
  explicit BenchVault(int items) {
    root = fs::temp_directory_path() / ("ostrel-bench-" + std::to_string(std::random_device{}()));
    setVaultArgon2idWriteParams({8, 1, 1});
    vault.create(root / "Vaults" / "Bench.ostrel", "pw");
    json::array list;
    for (int i = 1; i <= items; ++i) list.push_back(makeItem(i));
    vault.data["items"] = std::move(list);
    vault.reindex();
    vault.save();
  }
  ~BenchVault() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_SaveVault(benchmark::State& state) {
  BenchVault bv(int(state.range(0)));
  for (auto _ : state) bv.vault.save();
  state.counters["json_MB"] = double(Vault::serializeForSave(bv.vault.data).size()) / 1e6;
}
BENCHMARK(BM_SaveVault)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_OpenVaultWithMasterKey(benchmark::State& state) {
  BenchVault bv(int(state.range(0)));
  const SecureBytes key = bv.vault.masterKey().clone();
  bv.vault.data = json::object();  // only the reopened copy lives, as in the program
  bv.vault.reindex();
  for (auto _ : state) {
    Vault v;
    v.open(bv.vault.path(), key.view());
    benchmark::DoNotOptimize(v.itemsCount());
  }
}
BENCHMARK(BM_OpenVaultWithMasterKey)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Bytes currently allocated on the heap.
double heapInUse() { return double(mallinfo2().uordblks); }

// Memory of the open document relative to the size of its JSON text.
void BM_OpenVaultMemory(benchmark::State& state) {
  BenchVault bv(int(state.range(0)));
  const SecureBytes key = bv.vault.masterKey().clone();
  const double jsonBytes = double(Vault::serializeForSave(bv.vault.data).size());
  bv.vault.data = json::object();  // keep only the reopened copy alive
  bv.vault.reindex();
  for (auto _ : state) {
    const double before = heapInUse();
    Vault v;
    v.open(bv.vault.path(), key.view());
    state.counters["heap_of_open_vault_over_json"] = (heapInUse() - before) / jsonBytes;
  }
}
BENCHMARK(BM_OpenVaultMemory)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// The three steps of a save, apart.
void BM_SaveStepSerialize(benchmark::State& state) {
  BenchVault bv(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Vault::serializeForSave(bv.vault.data));
}
BENCHMARK(BM_SaveStepSerialize)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SaveStepSeal(benchmark::State& state) {
  BenchVault bv(int(state.range(0)));
  const std::string text = Vault::serializeForSave(bv.vault.data);
  for (auto _ : state) benchmark::DoNotOptimize(encryptVaultMainBlobBytesV3(asBytes(text), bv.vault.masterKey()));
}
BENCHMARK(BM_SaveStepSeal)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SaveStepWrite(benchmark::State& state) {
  BenchVault bv(int(state.range(0)));
  const Bytes sealed = encryptVaultMainBlobBytesV3(asBytes(Vault::serializeForSave(bv.vault.data)), bv.vault.masterKey());
  for (auto _ : state) utils::writeFile(bv.vault.blobPath(), sealed);
}
BENCHMARK(BM_SaveStepWrite)->Arg(10000)->Unit(benchmark::kMillisecond);
}  // namespace
