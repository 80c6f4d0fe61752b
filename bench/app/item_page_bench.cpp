// The item page, offscreen, in a QApplication of its own: opening it (built,
// laid out, first frame drawn; each block a card) in view and in edit mode,
// and one keystroke of the in-item find until its hits are committed and
// drawn. Over a realistic item (a web-site block and a generic one with
// custom fields, tags, three history entries) and a large one (20 blocks of
// 10 fields). Figures are reported, never checked.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "app/app/app_services.h"
#include "app/item/item_widget.h"
#include "app/item/search/item_text_search_bar.h"
#include "app/item/search/item_text_search_host.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/overlay_host.h"
#include "bench/app/support/bench_app_root.h"
#include "core/crypto/encryption.h"
#include "core/settings/settings.h"
#include "core/vault/new_field_blocks.h"
#include "core/vault/vault.h"

namespace {

using namespace ostrel;

constexpr int kBlocks = 20;
constexpr int kFieldsPerBlock = 10;

// As a user's: sign-in details, a few custom fields, tags and an edit history.
json::object makeRealisticItem(Vault& vault) {
  const Settings settings;
  json::object web = *createEmptyFieldBlockOfType("web_site", settings);
  setBlockFieldValue(web, "URL", "https://www.example.org/login");
  setBlockFieldValue(web, "Login", "anna.example@example.org");
  setBlockFieldValue(web, "Password", "x7!Kp2-vQ9_mZr4#tW8e", true);
  setBlockFieldValue(web, "Notes", "Account opened for the example shop; recovery codes in the safe. Ref 7Hq2Lx9Pk3Ma");
  json::object generic = *createEmptyFieldBlockOfType("generic", settings);
  appendCustomField(generic, false, std::nullopt, "Security question", "First pet: Pixel the example cat");
  appendCustomField(generic, true, std::nullopt, "API key", "a8F3kL0pQ7zX2cV9bN4mR6tY1uI5oE8wS3dG7hJ0");
  appendCustomField(generic, false, std::nullopt, "Customer number", "40917355");
  json::object item{{"id", vault.generateNewItemId()},
                    {"title", "Example shop"},
                    {"iconName", "cart-shopping"},
                    {"tags", json::array{"shopping", "personal"}},
                    {"fields_blocks", json::array{std::move(web), std::move(generic)}}};
  const std::int64_t id = ItemWrapper(vault.addItem(std::move(item))).id();
  for (const char* notes : {"Changed the delivery address", "New recovery codes"}) {
    json::object edited = *vault.getItem(id);
    setBlockFieldValue(edited["fields_blocks"].as_array()[0].as_object(), "Notes", notes);
    vault.updateItem(edited);
  }
  return *vault.getItem(id);
}

json::object makeLargeItem(std::int64_t vaultIdHash) {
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
    realistic = makeRealisticItem(*vault);
    services->controller().openVaultList().openVault(std::move(vault));
    window.show();
  }
  json::object item(std::int64_t kind) const { return kind == 0 ? realistic : makeLargeItem(hash); }
  ~PageBench() { services->controller().openVaultList().closeVaults(); }
  void settle() {
    QApplication::sendPostedEvents();
    QApplication::processEvents();
  }
  // Until the find's hits are committed and what they change is drawn.
  void settleFind(const ItemTextSearchHost* host) {
    do settle();
    while (host->commitScheduled());
    settle();
  }

  bench::BenchAppRoot root{"item-page"};
  std::unique_ptr<AppServices> services = root.makeServices();
  QWidget window;
  QVBoxLayout* layout = nullptr;
  std::int64_t hash = 0;
  json::object realistic;
};

const char* itemName(std::int64_t kind) { return kind == 0 ? "realistic item" : "large item"; }

// Opening the item: the page is built, laid out and its first frame drawn.
// Arguments: item (0 realistic, 1 large), mode (0 view, 1 edit).
void BM_OpenItemOnItsPage(benchmark::State& state) {
  const auto mode = state.range(1) == 0 ? ItemOpenMode::view : ItemOpenMode::edit;
  PageBench bench;
  json::object item = bench.item(state.range(0));
  state.SetLabel(std::string(itemName(state.range(0))) + (mode == ItemOpenMode::view ? ", view" : ", edit"));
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
BENCHMARK(BM_OpenItemOnItsPage)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(10)->Unit(benchmark::kMillisecond);

// One key typed into the page's find bar, from the key press until the hits
// are committed and the frame showing them is drawn. Arguments: item (0
// realistic, 1 large), and whether the key starts the search (its third
// character) or narrows a running one (the fourth).
void BM_FindKeystrokeInItem(benchmark::State& state) {
  PageBench bench;
  json::object item = bench.item(state.range(0));
  // Terms that hit the item: "exam…" in the realistic one, "valu…" in every field of the large one.
  const bool large = state.range(0) == 1;
  const bool starts = state.range(1) == 0;
  const QString before = large ? QString(starts ? "va" : "val") : QString(starts ? "ex" : "exa");
  const QChar key = QLatin1Char(large ? (starts ? 'l' : 'u') : (starts ? 'a' : 'm'));
  state.SetLabel(std::string(itemName(state.range(0))) + ", \"" + before.toStdString() + "\" + '" +
                 QString(key).toStdString() + "'");
  auto* page = new ItemWidget(ItemOpenMode::view, ItemWrapper(item), ParentItem{"Bench", bench.hash, std::nullopt});
  bench.layout->addWidget(page);
  bench.settle();
  QLineEdit* field = page->searchBar()->field();
  const auto* host = page->findChild<ItemTextSearchHost*>();
  int hits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    field->setText(before);
    bench.settleFind(host);
    bench.window.grab();
    state.ResumeTiming();
    QKeyEvent press(QEvent::KeyPress, key.unicode(), Qt::NoModifier, QString(key));
    QApplication::sendEvent(field, &press);
    bench.settleFind(host);
    benchmark::DoNotOptimize(bench.window.grab());
    state.PauseTiming();
    hits = page->textSearch()->matchCount();
    field->clear();
    bench.settleFind(host);
    state.ResumeTiming();
  }
  state.counters["hits"] = hits;
  delete page;
}
BENCHMARK(BM_FindKeystrokeInItem)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
