// The item page over an item of 20 blocks of 10 fields: building the page
// and drawing its first frame, in view and in edit mode. Offscreen, in a
// QApplication of its own.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "app/app/app_services.h"
#include "app/item/item_widget.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/overlay_host.h"
#include "bench/app/support/bench_app_root.h"
#include "core/vault/vault.h"

namespace {

using namespace ostrel;

constexpr int kBlocks = 20;
constexpr int kFieldsPerBlock = 10;

json::object makeItem(std::int64_t vaultIdHash) {
  json::array blocks;
  for (int b = 1; b <= kBlocks; ++b) {
    json::array fields;
    for (int f = 0; f < kFieldsPerBlock; ++f)
      fields.push_back(json::object{{"id", b * 100 + f},
                                    {"label", "Field " + std::to_string(f)},
                                    {"type", "text"},
                                    {"value", "value " + std::to_string(b) + "-" + std::to_string(f)}});
    blocks.push_back(json::object{
        {"id", b}, {"type", "generic"}, {"label", "Section " + std::to_string(b)}, {"fields", std::move(fields)}});
  }
  return json::object{{"id", 1},
                      {"title", "Large item"},
                      {"tags", json::array{"one", "two"}},
                      {"fields_blocks", std::move(blocks)},
                      {"_vault_id", vaultIdHash}};
}

struct PageBench {
  PageBench() {
    window.resize(720, 900);
    AppLocalizations::install(&window, "en");
    OverlayHost::ensure(&window);
    layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto vault = std::make_unique<Vault>();
    vault->create(root.vaults() / "Bench.ostrel", "pw");
    hash = vault->idHash();
    services->controller().openVaultList().openVault(std::move(vault));
    window.show();
  }
  ~PageBench() { services->controller().openVaultList().closeVaults(); }
  void settle() {
    QApplication::sendPostedEvents();
    QApplication::processEvents();
  }

  bench::BenchAppRoot root{"item-page"};
  std::unique_ptr<AppServices> services = root.makeServices();
  QWidget window;
  QVBoxLayout* layout = nullptr;
  std::int64_t hash = 0;
};

// Opening the item: the page is built, laid out and its first frame drawn.
void BM_OpenLargeItemOnItsPage(benchmark::State& state) {
  const auto mode = state.range(0) == 0 ? ItemOpenMode::view : ItemOpenMode::edit;
  PageBench bench;
  json::object item = makeItem(bench.hash);
  for (auto _ : state) {
    auto* page = new ItemWidget(mode, ItemWrapper(item), ParentItem{"Bench", bench.hash, std::nullopt});
    bench.layout->addWidget(page);
    bench.settle();
    benchmark::DoNotOptimize(bench.window.grab());
    state.PauseTiming();
    delete page;
    bench.settle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenLargeItemOnItsPage)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
