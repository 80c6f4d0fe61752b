// The tree pane over three open vaults of 10,000 items each: the rebuild
// after a vault opens (lists loaded, rows laid out, first frame drawn), the
// frames of scrolling the whole tree, and the memory of the three lists
// against the documents' size. Offscreen, in a QApplication of its own.
//
// Arguments: 0 = items nested (100 folders of 99 items), 1 = all items at
// the top level (every row shown at once).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/items_list_box.h"
#include "app/main_screen/items_tree.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/ui/navigation/overlay_host.h"
#include "bench/app/support/bench_app_root.h"
#include "core/vault/vault.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

constexpr int kItemsPerVault = 10000;

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

json::object makeItem(std::int64_t id, const std::string& title) {
  json::array fields;
  for (int f = 0; f < 3; ++f)
    fields.push_back(json::object{{"id", id * 10 + f},
                                  {"label", "Field " + std::to_string(f)},
                                  {"type", "text"},
                                  {"value", "value-" + std::to_string(id) + "-" + std::to_string(f)}});
  json::object item{{"id", id},
                    {"title", title},
                    {"tags", json::array{"tag" + std::to_string(id % 20)}},
                    {"fields_blocks", json::array{json::object{{"id", id}, {"type", "generic"}, {"fields", fields}}}},
                    {"items", json::array{}}};
  if (id % 100 == 7) item["pinned"] = true;
  if (id % 3 == 0) item["iconName"] = "key";
  return item;
}

std::unique_ptr<Vault> makeVault(const fs::path& folder, bool flat) {
  auto vault = std::make_unique<Vault>();
  vault->create(folder, "pw");
  json::array top;
  std::int64_t id = 1;
  if (flat) {
    for (; id <= kItemsPerVault; ++id) top.push_back(makeItem(id, "Item " + std::to_string(id * 7919 % 100000)));
  } else {
    for (int f = 0; f < 100; ++f) {
      json::object folderItem = makeItem(id++, "Folder " + std::to_string(f));
      json::array children;
      for (int i = 0; i < 99; ++i, ++id)
        children.push_back(makeItem(id, "Entry " + std::to_string(id * 7919 % 100000)));
      folderItem["items"] = std::move(children);
      top.push_back(std::move(folderItem));
    }
  }
  vault->data["items"] = std::move(top);
  vault->reindex();
  return vault;
}

struct TreeBench {
  explicit TreeBench(bool flatItems) : flat(flatItems) {
    window.resize(420, 900);
    AppLocalizations::install(&window, "en");
    OverlayHost::ensure(&window);
    selection = std::make_unique<SelectedItemNotifier>(services->controller().openVaults());
  }
  ~TreeBench() {
    delete box;
    services->controller().openVaultList().closeVaults();
  }
  std::int64_t open(const std::string& name) {
    auto vault = makeVault(root.vaults() / (name + ".ostrel"), flat);
    const std::int64_t hash = vault->idHash();
    services->controller().openVaultList().openVault(std::move(vault));
    return hash;
  }
  void show() {
    ItemsListBox::Inputs inputs;
    inputs.selection = selection.get();
    box = new ItemsListBox(inputs, nullptr, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
    window.show();
    settle();
  }
  // Until the box has built its lists and the tree has taken them: each
  // takes a turn of its own.
  void settle() {
    do {
      QApplication::sendPostedEvents();
      QApplication::processEvents();
    } while (box != nullptr && box->isBuilding());
  }
  ItemsTree* tree() const { return qobject_cast<ItemsTree*>(box->tree()); }

  bool flat;
  bench::BenchAppRoot root{"tree"};
  std::unique_ptr<AppServices> services = root.makeServices();
  QWidget window;
  std::unique_ptr<SelectedItemNotifier> selection;
  ItemsListBox* box = nullptr;
};

// Two vaults are open; the third opens: its lists load, the tree takes them
// and draws its first frame.
void BM_TreeRebuildAfterOpeningAVault(benchmark::State& state) {
  TreeBench bench(state.range(0) != 0);
  bench.open("First");
  bench.open("Second");
  bench.show();
  int n = 0;
  std::int64_t third = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (third != 0) bench.services->controller().openVaultList().closeVault(third);
    bench.settle();
    auto vault = makeVault(bench.root.vaults() / ("Third " + std::to_string(n++) + ".ostrel"), bench.flat);
    third = vault->idHash();
    state.ResumeTiming();
    bench.services->controller().openVaultList().openVault(std::move(vault));
    bench.settle();
    benchmark::DoNotOptimize(bench.box->grab());
  }
  state.counters["rows"] = static_cast<double>(bench.tree()->itemsList()->lineModel()->rowCount());
}
BENCHMARK(BM_TreeRebuildAfterOpeningAVault)->Arg(0)->Arg(1)->Iterations(8)->Unit(benchmark::kMillisecond);

// Scrolls the Items list from top to bottom half a window at a time, each
// frame drawn at once; the slowest frame is the figure that counts.
void BM_ScrollTheWholeTree(benchmark::State& state) {
  TreeBench bench(state.range(0) != 0);
  bench.open("First");
  bench.open("Second");
  bench.open("Third");
  bench.show();
  ItemLinesView* list = bench.tree()->itemsList();
  // Every folder open, so that every item is a row.
  list->setAnimated(false);
  list->expandAll();
  bench.settle();
  double slowest = 0;
  double slowestCpu = 0;
  double total = 0;
  int frames = 0;
  for (auto _ : state) {
    QScrollBar* bar = list->verticalScrollBar();
    for (int offset = 0; offset <= bar->maximum(); offset += list->viewport()->height() / 2) {
      QElapsedTimer timer;
      timer.start();
      const double cpuStart = threadCpuMs();
      bar->setValue(offset);
      list->viewport()->repaint();
      const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
      slowest = std::max(slowest, ms);
      slowestCpu = std::max(slowestCpu, threadCpuMs() - cpuStart);
      total += ms;
      ++frames;
    }
  }
  state.counters["frames"] = frames;
  state.counters["slowest_frame_ms"] = slowest;
  // The UI thread's own time: on a loaded machine the wall time also counts waiting for a core.
  state.counters["slowest_frame_cpu_ms"] = slowestCpu;
  state.counters["mean_frame_ms"] = frames > 0 ? total / frames : 0;
}
BENCHMARK(BM_ScrollTheWholeTree)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Heap taken by the three lists of three vaults, against the documents'
// JSON text.
void BM_ListsMemoryAgainstDocuments(benchmark::State& state) {
  TreeBench bench(state.range(0) != 0);
  std::size_t documents = 0;
  for (const char* name : {"First", "Second", "Third"}) {
    const std::int64_t hash = bench.open(name);
    documents += json::serialize(bench.services->controller().openVaultList().byIdHash(hash)->data).size();
  }
  double ratio = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    auto items = std::make_shared<const ItemListing>(bench.services->controller().listItems());
    auto pinned = std::make_shared<const ItemListing>(bench.services->controller().listPinnedItems());
    auto tags = std::make_shared<const ItemListing>(bench.services->controller().listItemsByTags());
    const std::size_t after = mallinfo2().uordblks;
    ratio = static_cast<double>(after - before) / static_cast<double>(documents);
    benchmark::DoNotOptimize(items);
  }
  state.counters["documents_MB"] = static_cast<double>(documents) / 1e6;
  state.counters["lists_to_documents"] = ratio;
}
BENCHMARK(BM_ListsMemoryAgainstDocuments)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
