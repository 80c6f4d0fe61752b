// The vault list screen reading and showing 200 vault folders (key
// derivation is not part of it: the folders are made once, beforehand).
// Offscreen, in a QApplication of its own.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/vaults/vaults_screen.h"
#include "core/crypto/encryption.h"
#include "core/vault/vault.h"
#include "platform/linux/in_memory_key_store.h"
#include "platform/linux/qsettings_preference_store.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

fs::path makeVaults(int count) {
  const fs::path root = fs::temp_directory_path() / ("ostrel-vault-list-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "Vaults");
  setVaultArgon2idWriteParams({8, 1, 1});
  for (int i = 0; i < count; ++i) {
    Vault vault;
    vault.create(root / "Vaults" / ("Vault " + std::to_string(i) + ".ostrel"), "pw");
  }
  return root;
}

void BM_VaultListReadAndShown(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path root = makeVaults(count);
  AppServices::Options options;
  options.vaultsDirectory = [root] { return root / "Vaults"; };
  auto prefs =
      std::make_shared<platform::QSettingsPreferenceStore>(QString::fromStdString((root / "prefs.ini").string()));
  AppServices services({prefs, std::make_shared<platform::InMemoryKeyStore>(), true}, std::move(options));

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
    services.controller().vaultList().update();
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    benchmark::DoNotOptimize(window.grab());
  }
  state.counters["vaults"] = static_cast<double>(services.controller().vaultList().descriptions().size());
  delete screen;
  fs::remove_all(root);
}
BENCHMARK(BM_VaultListReadAndShown)->Arg(200)->Unit(benchmark::kMillisecond);

// The reading alone, for comparison: the rescan of the "Vaults" directory.
void BM_VaultListReadOnly(benchmark::State& state) {
  const fs::path root = makeVaults(static_cast<int>(state.range(0)));
  VaultList list([root] { return root / "Vaults"; });
  for (auto _ : state) {
    list.update();
    benchmark::DoNotOptimize(list.descriptions().size());
  }
  fs::remove_all(root);
}
BENCHMARK(BM_VaultListReadOnly)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
