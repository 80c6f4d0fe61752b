// Whole-vault save and open (without the key derivation) for large vaults.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <filesystem>
#include <random>
#include <string>

#include "bench/bench_vault_fixture.h"
#include "core/crypto/encryption.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/utils/document_maps.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"

namespace {
namespace fs = std::filesystem;
using namespace ostrel;
using bench::BenchVault;

// The fixture is built once, before the timed loop, so each iteration times only save() on the
// same unchanged document.
void BM_SaveVault(benchmark::State& state) {
  BenchVault bv(int(state.range(0)));
  for (auto _ : state) bv.vault.save();
  // Filled after the loop, so this extra serialization is not timed. Dividing by 1e6 gives decimal
  // megabytes: 15,000,000 bytes show as 15.
  state.counters["json_MB"] = double(Vault::serializeForSave(bv.vault.data).size()) / 1e6;
}
BENCHMARK(BM_SaveVault)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_OpenVaultWithMasterKey(benchmark::State& state) {
  BenchVault bv(int(state.range(0)));
  // Cloned up front and kept for the whole function, because every open below reads the key
  // through a view of it.
  const SecureBytes key = bv.vault.masterKey().clone();
  bv.vault.data = json::object();  // only the reopened copy lives, as in the program
  // The document was replaced directly, so reindex must follow. Nothing may save after this point:
  // the loop reopens what is on disk, and that must still be the full vault.
  bv.vault.reindex();
  for (auto _ : state) {
    // Declared inside the loop, so each iteration starts from a fresh vault and its time also
    // includes destroying the opened one.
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
  // Measured before the document is emptied; afterwards the divisor would be the size of an empty
  // object.
  const double jsonBytes = double(Vault::serializeForSave(bv.vault.data).size());
  bv.vault.data = json::object();  // keep only the reopened copy alive
  bv.vault.reindex();
  for (auto _ : state) {
    // The baseline is read before the vault exists and the second reading while it is still alive,
    // so the difference is what the open vault holds. Growth of 45 MB over 15 MB of JSON gives 3.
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
  // Serialized once outside the loop, leaving only the encryption timed.
  const std::string text = Vault::serializeForSave(bv.vault.data);
  for (auto _ : state) benchmark::DoNotOptimize(encryptVaultMainBlobBytesV3(asBytes(text), bv.vault.masterKey()));
}
BENCHMARK(BM_SaveStepSeal)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SaveStepWrite(benchmark::State& state) {
  BenchVault bv(int(state.range(0)));
  // The serialized string is a temporary that lives until the end of this statement, long enough
  // for the call to read it.
  const Bytes sealed =
      encryptVaultMainBlobBytesV3(asBytes(Vault::serializeForSave(bv.vault.data)), bv.vault.masterKey());
  for (auto _ : state) utils::writeFile(bv.vault.blobPath(), sealed);
}
BENCHMARK(BM_SaveStepWrite)->Arg(10000)->Unit(benchmark::kMillisecond);
}  // namespace
