// One item update (history entry, whole-vault save, reindex) in large vaults,
// and what binning an item costs before its save: the move into the Bin, the
// link clean-up and the move back out.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_vault_fixture.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"

namespace {
using namespace ostrel;

void BM_UpdateOneItem(benchmark::State& state) {
  bench::BenchVault bv(int(state.range(0)));
  bv.vault.setDeviceNameSource([] { return std::string("bench-host"); });
  const std::int64_t items = state.range(0);
  std::int64_t round = 0;
  for (auto _ : state) {
    const std::int64_t id = 1 + round % items;
    json::object edited = *bv.vault.getItem(id);
    edited["title"] = "Renamed " + std::to_string(++round);
    bv.vault.updateItem(edited, std::nullopt, true, false);
  }
}
BENCHMARK(BM_UpdateOneItem)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_BinAndRestoreWithoutSaving(benchmark::State& state) {
  bench::BenchVault bv(int(state.range(0)));
  bv.vault.setDeviceNameSource([] { return std::string("bench-host"); });
  const std::int64_t id = state.range(0) / 2;
  // The Bin exists, as in any vault that has binned once.
  bv.vault.moveItemToTrash(id);
  bv.vault.moveItem(id, std::nullopt, true, false);
  for (auto _ : state) {
    bv.vault.moveItem(id, doc::kBinItemId, true, false);
    bv.vault.purgeLinkedItemIdFromAllItems(id);
    bv.vault.moveItem(id, std::nullopt, true, false);
  }
}
BENCHMARK(BM_BinAndRestoreWithoutSaving)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
