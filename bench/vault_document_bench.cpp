// Parse, save text, deep copy and item search over a large vault document.
#include <benchmark/benchmark.h>

#include "core/utils/document_maps.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "core/vault/wrappers/vault_wrapper.h"

namespace {

using namespace ostrel;

// A document of `count` items, each with two blocks of three fields, a file,
// tags and a short history; about 1.5 KB of JSON per item.
json::object makeDocument(int count) {
  // The fixed timestamp, and values derived only from the loop counters, give the same items on
  // every run, so timings stay comparable.
  json::object document = newVaultDocument(1700000000000);
  VaultWrapper vault(document);
  // A reference reached through the wrapper: what is pushed here lands in the document that is
  // returned.
  auto& items = vault.items();
  for (int i = 0; i < count; ++i) {
    json::object item;
    item["id"] = i + 1;
    item["title"] = "Item number " + std::to_string(i);
    item["_vault_id"] = 42;
    json::array blocks;
    for (int b = 0; b < 2; ++b) {
      json::array fields;
      // Field ids stay unique across items because the offset b * 3 + f runs from 0 to 5, below
      // the step of 10. Item 2, block 1, field 2 gets 20 + 3 + 2 = 25. The last field of each
      // block is the hidden one.
      for (int f = 0; f < 3; ++f)
        fields.push_back(
            json::object{{"id", i * 10 + b * 3 + f},
                         {"label", "Field " + std::to_string(f)},
                         {"type", "text"},
                         {"value", "value of field " + std::to_string(f) + " in item " + std::to_string(i)},
                         {"hidden", f == 2}});
      // Block ids are unique among blocks only: item 1, block 0 gets 100, which is also the id of
      // item 10's first field.
      blocks.push_back(json::object{{"id", i * 100 + b}, {"type", "web_site"}, {"label", "Site"}, {"fields", fields}});
    }
    // Moved, as the item is below, so building a large document does not deep-copy each finished
    // subtree.
    item["fields_blocks"] = std::move(blocks);
    item["files"] = json::array{json::object{{"name", "AbCdEfGhIjKlMnOpQrStUv"}, {"title", "scan"}, {"type", "pdf"}}};
    item["tags"] = json::array{"bank", "pdf"};
    item["history"] = json::array{json::object{{"timestamp", 1700000000000 + i},
                                               {"changes", json::array{json::object{{"old", "a"}, {"new", "b"}}}}}};
    items.push_back(std::move(item));
  }
  return document;
}

void BM_ParseVaultDocument(benchmark::State& state) {
  // The document itself is a temporary, gone before the loop starts; only its text stays in memory
  // while parsing is timed.
  const std::string text = vaultDocumentTextForSave(makeDocument(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(parseVaultDocument(text));
  // Total bytes over all iterations, from which the library reports throughput: 100 passes over 15
  // MB count as 1.5 GB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseVaultDocument)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The parse a vault makes when it opens: histories kept as text.
void BM_ParseVaultDocumentPackingHistories(benchmark::State& state) {
  // The same text as in BM_ParseVaultDocument for the same count, so the two results can be
  // compared directly.
  const std::string text = vaultDocumentTextForSave(makeDocument(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(parseVaultDocumentPackingHistories(text, {}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseVaultDocumentPackingHistories)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_VaultDocumentTextForSavePacked(benchmark::State& state) {
  // Built, written as text and parsed back before the loop, so only writing a document with packed
  // histories is timed.
  const json::value document =
      parseVaultDocumentPackingHistories(vaultDocumentTextForSave(makeDocument(static_cast<int>(state.range(0)))), {});
  for (auto _ : state) benchmark::DoNotOptimize(vaultDocumentTextForSave(document.get_object()));
}
BENCHMARK(BM_VaultDocumentTextForSavePacked)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_VaultDocumentTextForSave(benchmark::State& state) {
  // This document comes straight from makeDocument, with its histories as ordinary arrays; the
  // 10,000-item run is the counterpart of the packed variant above.
  const json::object document = makeDocument(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vaultDocumentTextForSave(document));
}
BENCHMARK(BM_VaultDocumentTextForSave)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CloneDocument(benchmark::State& state) {
  const json::object document = makeDocument(static_cast<int>(state.range(0)));
  // The copy is a temporary, so each iteration also pays for freeing it.
  for (auto _ : state) benchmark::DoNotOptimize(utils::clone(document));
}
BENCHMARK(BM_CloneDocument)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SearchAllItems(benchmark::State& state) {
  json::object document = makeDocument(static_cast<int>(state.range(0)));
  // Built once outside the loop, so allocating these strings is not part of the search time.
  const std::vector<std::string> excluded = {"items",       "id",        "metadata",  "timestamp",
                                             "type",        "hidden",    "multiline", "passwordProtected",
                                             "onlyNumbers", "maxLength", "order",     "parent"};
  for (auto _ : state) {
    // The searched text occurs in no generated value, even ignoring case, so the count stays 0 and
    // no item can end its search early on a match: this is the worst case. Passing the sum to
    // DoNotOptimize keeps the compiler from dropping the searches.
    int hits = 0;
    for (const auto& item : VaultWrapper(document).items())
      hits += utils::findTextInItem(item.get_object(), "NOT PRESENT", false, excluded);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SearchAllItems)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same over histories kept as text, read without building them.
void BM_SearchAllPackedItems(benchmark::State& state) {
  const json::value document =
      parseVaultDocumentPackingHistories(vaultDocumentTextForSave(makeDocument(static_cast<int>(state.range(0)))), {});
  for (auto _ : state) {
    int hits = 0;
    // The keys to skip come from utils::treeSearchExcludedKeys() here, while BM_SearchAllItems
    // spells out its own list. The two timings show the effect of packing alone only while both
    // lists agree.
    for (const auto& item : document.at("items").get_array())
      hits += utils::findTextInItem(item.get_object(), "NOT PRESENT", false, utils::treeSearchExcludedKeys());
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SearchAllPackedItems)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
