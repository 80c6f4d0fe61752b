// The vault list screen reading and showing 200 vault folders (key
// derivation is not part of it: the folders are made once, beforehand).
// Offscreen, in a QApplication of its own.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/vaults/vaults_screen.h"
#include "bench/app/support/bench_app_root.h"
#include "core/vault/vault.h"

namespace {

using namespace ostrel;

void makeVaults(const bench::BenchAppRoot& root, int count) {
  for (int i = 0; i < count; ++i) {
    Vault vault;
    vault.create(root.vaults() / ("Vault " + std::to_string(i) + ".ostrel"), "pw");
  }
}

void BM_VaultListReadAndShown(benchmark::State& state) {
  const bench::BenchAppRoot root("vault-list");
  makeVaults(root, static_cast<int>(state.range(0)));
  const std::unique_ptr<AppServices> services = root.makeServices();

  QWidget window;
  window.resize(900, 700);
  AppLocalizations::install(&window, "en");
  OverlayHost::ensure(&window);
  auto* screen = new VaultsScreen(&window);
  screen->setFilter(VaultsScreen::Filter::all);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(screen);
  window.show();
  QApplication::processEvents();

  for (auto _ : state) {
    // A rescan rebuilds the list; the frame after it is drawn.
    services->controller().vaultList().update();
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    benchmark::DoNotOptimize(window.grab());
  }
  state.counters["vaults"] = static_cast<double>(services->controller().vaultList().descriptions().size());
  delete screen;
}
BENCHMARK(BM_VaultListReadAndShown)->Arg(200)->Unit(benchmark::kMillisecond);

// The reading alone, for comparison: the rescan of the "Vaults" directory.
void BM_VaultListReadOnly(benchmark::State& state) {
  const bench::BenchAppRoot root("vault-list");
  makeVaults(root, static_cast<int>(state.range(0)));
  VaultList list([dir = root.vaults()] { return dir; });
  for (auto _ : state) {
    list.update();
    benchmark::DoNotOptimize(list.descriptions().size());
  }
}
BENCHMARK(BM_VaultListReadOnly)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
