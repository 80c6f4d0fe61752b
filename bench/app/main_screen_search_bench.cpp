// A search keystroke on the main screen with three open vaults of 10,000
// items each: from the key reaching the search field until the tree has the
// new items list (searched on the UI thread over the live documents).
// Offscreen, in a QApplication of its own.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/main_screen.h"
#include "app/main_screen/tree_pane_header.h"
#include "app/ui/navigation/overlay_host.h"
#include "bench/app/support/bench_app_root.h"
#include "bench/bench_vault_fixture.h"
#include "core/vault/vault.h"

namespace {

using namespace ostrel;

// Takes the lists and draws nothing: what is measured is the search and its hand-over.
class ListsOnlyTree : public ItemsTreeWidget {
 public:
  using ItemsTreeWidget::ItemsTreeWidget;
  void setInputs(const ItemsTreeInputs& inputs) override { last = inputs; }
  ItemsTreeInputs last;
};

struct Fixture {
  bench::BenchAppRoot root{"main-search"};
  std::unique_ptr<AppServices> services = root.makeServices();
  std::unique_ptr<QWidget> window;
  MainScreen* screen = nullptr;
  ListsOnlyTree* tree = nullptr;

  Fixture(int vaults, int items) {
    services->load();
    for (int v = 0; v < vaults; ++v) {
      auto vault = std::make_unique<Vault>(services->vaultContext());
      vault->create(root.vaults() / ("Vault " + std::to_string(v) + ".ostrel"), "pw");
      json::array list;
      for (int i = 1; i <= items; ++i) list.push_back(bench::makeItem(v * 1000000 + i));
      vault->data["items"] = std::move(list);
      vault->reindex();
      services->controller().openVaultList().openVault(std::move(vault));
    }

    window = std::make_unique<QWidget>();
    window->resize(1200, 800);
    AppLocalizations::install(window.get(), "en");
    services->attachTo(window.get());
    OverlayHost::ensure(window.get());
    MainScreen::Options screenOptions;
    screenOptions.buildTree = [this](const ItemsTreeInputs& inputs, QWidget* parent) -> ItemsTreeWidget* {
      tree = new ListsOnlyTree(parent);
      tree->setInputs(inputs);
      return tree;
    };
    screen = new MainScreen(window.get(), std::move(screenOptions));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
    window->show();
    settle();
  }
  ~Fixture() {
    window.reset();
    services->controller().openVaultList().closeVaults();
    services.reset();
  }

  void settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }

  // One keystroke into the focused field, then the event loop until the tree
  // holds the items list of that search (the pinned and tags lists do not
  // depend on the search text and stay).
  void type(int key, const QString& text) {
    const ItemsTreeInputs before = tree->last;
    QLineEdit* field = screen->header()->searchField();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    while (tree->last.items == before.items) QApplication::processEvents();
  }
};

void BM_SearchKeystrokeToTree(benchmark::State& state) {
  Fixture f(3, static_cast<int>(state.range(0)));
  QLineEdit* field = f.screen->header()->searchField();
  field->setFocus();
  field->setText("Item 4");
  f.settle();
  bool longer = false;
  for (auto _ : state) {
    // "Item 4" and "Item 42" in turn: one character typed, then deleted.
    if (longer)
      f.type(Qt::Key_Backspace, QString());
    else
      f.type(Qt::Key_2, "2");
    longer = !longer;
  }
  state.counters["results"] = static_cast<double>(f.tree->last.items ? f.tree->last.items->size() : 0);
  state.counters["items"] = static_cast<double>(3 * state.range(0));
}
BENCHMARK(BM_SearchKeystrokeToTree)->Arg(10000)->Unit(benchmark::kMillisecond);

// The first letter of a search, matching most of the items.
void BM_FirstLetterToTree(benchmark::State& state) {
  Fixture f(3, static_cast<int>(state.range(0)));
  QLineEdit* field = f.screen->header()->searchField();
  field->setFocus();
  f.settle();
  bool typed = false;
  for (auto _ : state) {
    if (typed)
      f.type(Qt::Key_Backspace, QString());
    else
      f.type(Qt::Key_E, "e");
    typed = !typed;
  }
  state.counters["items"] = static_cast<double>(3 * state.range(0));
}
BENCHMARK(BM_FirstLetterToTree)->Arg(10000)->Unit(benchmark::kMillisecond);

// The three lists one load builds, each on its own, for comparison.
void BM_ListBuilders(benchmark::State& state) {
  Fixture f(3, 10000);
  Controller& controller = f.services->controller();
  const auto which = state.range(0);
  for (auto _ : state) {
    if (which == 0) benchmark::DoNotOptimize(controller.listItems({.filterText = "Item 42"}));
    if (which == 1) benchmark::DoNotOptimize(controller.listItems({.filterText = "e"}));
    if (which == 2) benchmark::DoNotOptimize(controller.listItems());
    if (which == 3) benchmark::DoNotOptimize(controller.listPinnedItems());
    if (which == 4) benchmark::DoNotOptimize(controller.listItemsByTags());
  }
  static const char* const names[] = {"search 'Item 42'", "search 'e'", "tree", "pinned", "tags"};
  state.SetLabel(names[which]);
}
BENCHMARK(BM_ListBuilders)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
