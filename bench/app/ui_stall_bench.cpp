// How long the window stops drawing during each step a user takes: creating
// a vault (real key derivation costs), unlocking it, importing 20,000 items
// into it, backing it up to a local folder and one sync round (the copy for
// the peer, then the merge of a received copy). Each step goes through the
// App's own services, as the screens drive them; a paint probe repaints a
// large styled field every 16 ms meanwhile and each counter is the longest
// frame gap of its step in ms (goal: under 250 on one core, so run it under
// `taskset -c 0` too); the import and the sync also give the gaps of their
// parts. A second case takes the steps on the main screen itself, tree
// shown, over a vault of 20,000 items (goal there: under 50 on one core;
// main_import_placing_ms is the longest gap of the import's write until its save).
// Offscreen, in a QApplication of its own.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app/app_services.h"
#include "app/backups/backup_service.h"
#include "app/controllers/controller_keys.h"
#include "app/controllers/main_screen_state.h"
#include "app/import_export/import_steps.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/items_tree.h"
#include "app/main_screen/main_screen.h"
#include "app/main_screen/tree_pane_header.h"
#include "app/p2p_sync/p2p_sync_screen.h"
#include "app/sync/vault_sync_transfer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/utils/worker_task.h"
#include "app/vaults/vault_unlock_service.h"
#include "bench/app/support/bench_app_root.h"
#include "bench/app/support/paint_probe.h"
#include "bench/bench_vault_fixture.h"
#include "core/app_dirs.h"
#include "core/controllers/controller.h"
#include "core/crypto/encryption.h"
#include "core/import_export/import_dedupe.h"
#include "core/import_export/import_model.h"
#include "core/settings/settings_service.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_item.h"
#include "core/vault/vault_list.h"
#include "platform/linux/gst_rtc_link.h"

namespace {

using namespace ostrel;
namespace fs = std::filesystem;

constexpr int kImported = 20'000;
constexpr const char* kPassword = "Stall-bench-pass-42";

// A 1Password CSV export of that many logins.
fs::path writeImportFile(const fs::path& dir) {
  const fs::path path = dir / "export.csv";
  std::ofstream out(path);
  out << "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\n";
  for (int i = 0; i < kImported; ++i) {
    const std::string n = std::to_string(i);
    out << "Site " << n << ",https://site" << n << ".example,user" << n << ",p4ss-" << n
        << ",,false,false,\"work, home\",\"Notes of " << n << "\"\n";
  }
  return path;
}

void BM_LongestPaintStallOfEachStep(benchmark::State& state) {
  for (auto _ : state) {
    const bench::BenchAppRoot root("ui-stalls");
    // What users' vaults cost to open, not the cheap costs of the other benches.
    setVaultArgon2idWriteParams(Argon2idParams{});
    const fs::path base = root.vaults().parent_path();
    setAppDirectories({base / "support", base / "cache"});
    const std::unique_ptr<AppServices> services = root.makeServices();
    services->settings().loadRecord();
    bench::PaintProbe probe;

    // Creating: the key derivation and the first save on a worker.
    const fs::path folder = root.vaults() / "Personal.ostrel";
    auto create = [folder, context = services->vaultContext()] {
      auto vault = std::make_unique<Vault>(context);
      vault->create(folder, kPassword);
      return vault;
    };
    probe.start();
    std::unique_ptr<Vault> made = QCoro::waitFor(runOnWorker(std::move(create)));
    state.counters["create_ms"] = probe.stop();
    const std::string vaultId = made->id();
    made->close();
    made.reset();
    services->controller().vaultList().update();

    // Unlocking with the typed password.
    const std::optional<VaultDescription> listed = services->controller().vaultList().byId(vaultId);
    if (!listed) {
      state.SkipWithError("the new vault is not listed");
      return;
    }
    VaultUnlockService unlock(*listed, services->keyStore(), services->preferences(), services->vaultContext());
    probe.start();
    UnlockOutcome opened = QCoro::waitFor(unlock.openWithPassword(SecureBytes::fromText(kPassword), false));
    state.counters["unlock_ms"] = probe.stop();
    if (!opened.isOpened()) {
      state.SkipWithError("the vault did not open");
      return;
    }
    services->controller().openVaultList().openVault(std::move(opened.vault));
    Vault& vault = *services->controller().openVaultList().byId(vaultId);

    // Importing: the steps the import flow runs, where it runs them.
    const fs::path file = writeImportFile(base);
    probe.start();
    const DetectResult detected = QCoro::waitFor(detectImportOnWorker(file));
    const ImportRead read = QCoro::waitFor(readImportOnWorker(file, detected, DedupeBaseline(vault)));
    const double readStall = probe.stop();
    OpenVaultList* open = &services->controller().openVaultList();
    const std::int64_t idHash = vault.idHash();
    ImportTarget target = [open, idHash] { return open->byIdHash(idHash); };
    probe.start();
    const WriteResult written =
        QCoro::waitFor(writeImportInSteps(std::move(target), read.kept, *services->settings().settings()));
    const double writeStall = probe.stop();
    // One step for the user; where its frames go, for whoever moves them.
    state.counters["import_ms"] = std::max(readStall, writeStall);
    state.counters["import_read_ms"] = readStall;
    state.counters["import_write_ms"] = writeStall;
    state.counters["imported"] = static_cast<double>(written.written);

    // Backing up to a new local location.
    BackupService& backups = BackupService::of(*services);
    probe.start();
    const BackupLocationAddResult added = QCoro::waitFor(backups.addLocalLocation("Loc-pass-1234!", base / "usb"));
    QCoro::waitFor(backups.backupVault(added.location, vaultId, std::nullopt));
    state.counters["backup_ms"] = probe.stop();

    // One sync round: the copy for the peer, then a received copy merged.
    probe.start();
    std::optional<PreparedVaultData> prepared = QCoro::waitFor(prepareVaultForSync(*services, folder, nullptr));
    const double prepareStall = probe.stop();
    if (!prepared) {
      state.SkipWithError("no copy for the peer");
      return;
    }
    probe.start();
    const SyncVaultResult merged = QCoro::waitFor(mergeStagedCopyIntoVault(
        *services, prepared->stagingPath, std::move(prepared->transferKey), std::move(prepared->masterKey), vaultId));
    const double mergeStall = probe.stop();
    state.counters["sync_ms"] = std::max(prepareStall, mergeStall);
    state.counters["sync_copy_ms"] = prepareStall;
    state.counters["sync_merge_ms"] = mergeStall;
    if (merged.status != SyncVaultStatus::success) state.SkipWithError(("the merge failed: " + merged.message).c_str());
    services->controller().openVaultList().closeVaults();
  }
}
BENCHMARK(BM_LongestPaintStallOfEachStep)->Iterations(1)->Unit(benchmark::kMillisecond);

// The event loop for that long: whatever the step left queued (rebuilds,
// timers) runs while the probe watches.
void runEventsFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

QCoro::Task<bool> answerYes() { co_return true; }

// The steps a user takes on the main screen, tree shown, with a vault of
// 20,000 items: unlocking and opening it, typing a search, going through the
// tree's tabs, moving an item to the Bin and importing 20,000 more. Each
// counter is the longest frame gap of its step, in ms, the screen's own
// timers (debounced search, rebuilds) included.
void BM_LongestPaintStallOnTheMainScreen(benchmark::State& state) {
  for (auto _ : state) {
    const bench::BenchAppRoot root("ui-stalls-main");
    const fs::path base = root.vaults().parent_path();
    setAppDirectories({base / "support", base / "cache"});
    const std::unique_ptr<AppServices> services = root.makeServices();
    services->load();
    std::string vaultId;
    {
      Vault made(services->vaultContext());
      made.create(root.vaults() / "Large.ostrel", kPassword);
      json::array list;
      for (int i = 1; i <= kImported; ++i) list.push_back(bench::makeItem(i));
      made.data[doc::kItems] = std::move(list);
      made.reindex();
      made.save();
      vaultId = made.id();
      made.close();
    }
    services->controller().vaultList().update();
    const std::optional<VaultDescription> listed = services->controller().vaultList().byId(vaultId);
    if (!listed) {
      state.SkipWithError("the vault is not listed");
      return;
    }

    auto window = std::make_unique<QWidget>();
    window->resize(1200, 800);
    AppLocalizations::install(window.get(), "en");
    services->attachTo(window.get());
    OverlayHost* host = OverlayHost::ensure(window.get());
    auto* navigator = new Navigator();
    MainScreen::Options options;
    options.itemUi.confirm = [](QWidget*, const QString&, const QString&, bool) { return answerYes(); };
    auto* screen = new MainScreen(window.get(), std::move(options));
    navigator->setRootPage(screen);
    host->insert(navigator, OverlayLayer::Pages);
    window->show();
    bench::PaintProbe probe;
    runEventsFor(200);

    // Opening: the typed password, then the vault listed in the tree.
    VaultUnlockService unlock(*listed, services->keyStore(), services->preferences(), services->vaultContext());
    probe.start();
    UnlockOutcome opened = QCoro::waitFor(unlock.openWithPassword(SecureBytes::fromText(kPassword), false));
    if (!opened.isOpened()) {
      state.SkipWithError("the vault did not open");
      return;
    }
    services->controller().openVaultList().openVault(std::move(opened.vault));
    runEventsFor(500);
    state.counters["main_open_ms"] = probe.stop();
    Vault& vault = *services->controller().openVaultList().byId(vaultId);
    const std::int64_t idHash = vault.idHash();

    // Typing a search, a key at a time, as fast as a quick typist.
    QLineEdit* field = screen->header()->searchField();
    field->setFocus();
    runEventsFor(100);
    probe.start();
    const QString typed = QStringLiteral("Item 42");
    for (const QChar c : typed) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(field, &press);
      runEventsFor(80);
    }
    runEventsFor(500);
    state.counters["main_search_ms"] = probe.stop();
    screen->clearSearch(false);
    runEventsFor(300);

    // The tree's tabs: Pinned, Tags, then back to Items.
    auto* tree = screen->findChild<ItemsTree*>();
    if (tree == nullptr) {
      state.SkipWithError("no items tree");
      return;
    }
    probe.start();
    for (const int tab : {1, 2, 0}) {
      tree->switchToTab(tab);
      runEventsFor(400);
    }
    state.counters["main_tabs_ms"] = probe.stop();

    // Moving an item to the Bin (asked, answered yes).
    probe.start();
    QCoro::waitFor(screen->onMoveItemToTrash(screen, VaultItem{kImported / 2, idHash}));
    runEventsFor(500);
    state.counters["main_bin_ms"] = probe.stop();
    if (!vault.isItemInTrash(kImported / 2)) state.SkipWithError("the item did not go to the Bin");

    // Importing 20,000 more, then the tree listing them, as the flow does.
    const fs::path file = writeImportFile(base);
    probe.start();
    const DetectResult detected = QCoro::waitFor(detectImportOnWorker(file));
    OpenVaultList* open = &services->controller().openVaultList();
    DedupeBaseline baseline = QCoro::waitFor(dedupeBaselineInSteps([open, idHash] { return open->byIdHash(idHash); }));
    const ImportRead read = QCoro::waitFor(readImportOnWorker(file, detected, std::move(baseline)));
    // The vault is looked up at each step: by the last, only the save is left.
    double beforeTheSave = 0;
    ImportTarget target = [open, idHash, &probe, &beforeTheSave] {
      beforeTheSave = probe.longestSinceMark();
      return open->byIdHash(idHash);
    };
    probe.mark();
    const WriteResult written =
        QCoro::waitFor(writeImportInSteps(std::move(target), read.kept, *services->settings().settings()));
    state.counters["main_import_placing_ms"] = beforeTheSave;
    services->controllerKeys().renewItemsListKey();
    if (MainScreenState* main = services->controllerKeys().mainScreenKey()->currentState()) main->refreshPage(false);
    runEventsFor(500);
    state.counters["main_import_ms"] = probe.stop();
    state.counters["imported"] = static_cast<double>(written.written);

    window.reset();
    services->controller().openVaultList().closeVaults();
  }
}
BENCHMARK(BM_LongestPaintStallOnTheMainScreen)->Iterations(1)->Unit(benchmark::kMillisecond);

// Placing an import whose items carry attachments (20 files of 2 MB, read
// from disk as a folder export gives them): reading and sealing them is
// the import's heaviest work. The counter is the longest frame gap of the
// write steps, in ms.
constexpr int kAttachments = 20;
constexpr std::size_t kAttachmentBytes = 2 * 1024 * 1024;

void BM_PaintStallOfAnImportWithAttachments(benchmark::State& state) {
  for (auto _ : state) {
    const bench::BenchAppRoot root("ui-stalls-attachments");
    const fs::path base = root.vaults().parent_path();
    const std::unique_ptr<AppServices> services = root.makeServices();
    services->settings().loadRecord();
    auto vault = std::make_unique<Vault>(services->vaultContext());
    vault->create(root.vaults() / "Files.ostrel", kPassword);
    const std::int64_t idHash = vault->idHash();
    services->controller().openVaultList().openVault(std::move(vault));

    auto items = std::make_shared<std::vector<ImportedItem>>();
    const std::string content(kAttachmentBytes, 'a');
    for (int i = 0; i < kAttachments; ++i) {
      const fs::path file = base / ("attachment-" + std::to_string(i) + ".bin");
      std::ofstream(file, std::ios::binary) << content;
      ImportedItem item;
      item.title = "Scan " + std::to_string(i);
      item.files.push_back(ImportedFileRef{.name = file.filename().string(), .path = file.string()});
      items->push_back(std::move(item));
    }
    OpenVaultList* open = &services->controller().openVaultList();
    ImportTarget target = [open, idHash] { return open->byIdHash(idHash); };
    bench::PaintProbe probe;
    probe.start();
    const WriteResult written =
        QCoro::waitFor(writeImportInSteps(std::move(target), items, *services->settings().settings()));
    state.counters["import_attachments_write_ms"] = probe.stop();
    state.counters["imported"] = static_cast<double>(written.written);
    services->controller().openVaultList().closeVaults();
  }
}
BENCHMARK(BM_PaintStallOfAnImportWithAttachments)->Iterations(1)->Unit(benchmark::kMillisecond);

// Opening the session screen on a server just added (as the get-started
// wizard does once its server dialog has saved): the screen loads the
// WebRTC stack, GStreamer's first set-up in this process. The counter is the
// longest frame gap until the screen's session has started, in ms.
void BM_PaintStallOfTheSessionScreenOnAnAddedServer(benchmark::State& state) {
  for (auto _ : state) {
    const bench::BenchAppRoot root("ui-stalls-p2p");
    // A first start: GStreamer builds its registry, running its plug-in scanner.
    const fs::path registry = root.vaults().parent_path() / "gstreamer-registry.bin";
    qputenv("GST_REGISTRY", QByteArray::fromStdString(registry.string()));
    const std::unique_ptr<AppServices> services = root.makeServices();
    services->settings().loadRecord();
    auto rtc = std::make_shared<platform::GstRtcLinkFactory>();
    QWidget window;
    window.resize(900, 700);
    P2PSyncScreen::Options options;
    // Not configured here: the session says so and connects nowhere.
    options.inputs.signalingUrl = QStringLiteral("ws://127.0.0.1:9");
    AppServices* app = services.get();
    QWidget* context = &window;
    options.dependencies = [app, context, rtc] {
      P2pSyncSession::Dependencies d = p2pSessionDependencies(*app, context);
      d.rtc = rtc;
      return d;
    };
    auto* screen = new P2PSyncScreen(std::move(options), &window);
    bench::PaintProbe probe;
    probe.start();
    window.show();
    const QDeadlineTimer deadline(20000);
    while (screen->session() == nullptr && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    state.counters["p2p_screen_open_ms"] = probe.stop();
    if (screen->session() == nullptr) state.SkipWithError("the session never started");
  }
}
BENCHMARK(BM_PaintStallOfTheSessionScreenOnAnAddedServer)->Iterations(1)->Unit(benchmark::kMillisecond);

// The probe's own check: a worker job of 500 ms that does nothing but wait.
// Painting owes it nothing, so anything near 500 here means frames wait for
// the App's workers (Qt's raster engine fills on the same global pool).
void BM_PaintWhileAWorkerSleeps(benchmark::State& state) {
  for (auto _ : state) {
    bench::PaintProbe probe;
    probe.start();
    auto job = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };
    QCoro::waitFor(runOnWorker(std::move(job)));
    state.counters["stall_ms"] = probe.stop();
  }
}
BENCHMARK(BM_PaintWhileAWorkerSleeps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
