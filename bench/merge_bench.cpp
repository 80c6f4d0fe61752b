// Merge of two 10,000-item copies of a vault in which 1,000 items differ:
// 400 changed, 200 added, 200 deleted and 200 moved on the remote side.
// Timed: the whole syncVaults (working copy, merge, save, reindex).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/crypto/encryption.h"
#include "core/vault/merge/vault_merge.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"

namespace {
namespace fs = std::filesystem;
using namespace ostrel;

constexpr int kFolders = 100;
constexpr int kItemsPerFolder = 99;  // plus the folders: 10,000 items
constexpr std::int64_t kT0 = 1700000000000;

json::object makeItem(std::int64_t id) {
  json::array blocks;
  for (int b = 0; b < 2; ++b) {
    json::array fields;
    for (int f = 0; f < 3; ++f) {
      fields.push_back(json::object{{"id", id * 100 + b * 10 + f},
                                    {"label", "Field " + std::to_string(f)},
                                    {"type", "text"},
                                    {"value", "value-" + std::to_string(id) + "-" + std::to_string(f)}});
    }
    blocks.push_back(json::object{{"id", id * 10 + b}, {"type", "generic"}, {"label", "Block"}, {"fields", fields}});
  }
  json::array history;
  history.push_back(
      json::object{{"timestamp", kT0 + id},
                   {"device", "bench"},
                   {"changes", json::object{{"title", json::array{nullptr, "Item " + std::to_string(id)}}}}});
  return json::object{{"id", id},
                      {"title", "Item " + std::to_string(id)},
                      {"tags", json::array{"tag" + std::to_string(id % 20)}},
                      {"fields_blocks", blocks},
                      {"files", json::array{}},
                      {"items", json::array{}},
                      {"history", history},
                      {"metadata", json::object{{"created", kT0}, {"updated", kT0 + id}}}};
}

json::array makeTree() {
  json::array top;
  for (int f = 0; f < kFolders; ++f) {
    json::object folder = makeItem(1000000 + f);
    json::array& children = folder["items"].as_array();
    for (int i = 0; i < kItemsPerFolder; ++i) children.push_back(makeItem(f * 1000 + i + 1));
    top.push_back(std::move(folder));
  }
  return top;
}

// The remote side: ten items of each of the first 40 folders changed, of the
// next 20 deleted, of the next 20 moved to folder 0, and 200 new items.
void diverge(json::object& remote) {
  json::array& top = remote["items"].as_array();
  json::object& deleted = remote["deleted_items"].as_object();
  json::array moved;
  const std::int64_t later = kT0 + 10000000;
  for (int f = 0; f < 80; ++f) {
    json::array& children = top[static_cast<std::size_t>(f)].as_object()["items"].as_array();
    for (std::size_t i = 0; i < children.size();) {
      json::object& child = children[i].as_object();
      const std::int64_t id = child["id"].as_int64();
      if ((id - 1) % 10 != 0) {  // ten items in each folder
        ++i;
        continue;
      }
      if (f < 40) {
        child["title"] = "Changed " + std::to_string(id);
        child["history"].as_array().push_back(json::object{
            {"timestamp", later + id},
            {"changes", json::object{{"title", json::array{"Item " + std::to_string(id), child["title"]}}}}});
        ++i;
      } else if (f < 60) {
        deleted[std::to_string(id)] = later;
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        child["history"].as_array().push_back(json::object{
            {"timestamp", later + id}, {"changes", json::object{{"parent_id", json::array{1000000 + f, 1000000}}}}});
        moved.push_back(std::move(children[i]));
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  json::array& first = top[0].as_object()["items"].as_array();
  for (auto& m : moved) first.push_back(std::move(m));
  for (int n = 0; n < 200; ++n) first.push_back(makeItem(5000000 + n));
}

// The two copies, saved once; the local one reloads before each run.
struct Copies {
  fs::path root = fs::temp_directory_path() / ("ostrel-merge-bench-" + std::to_string(std::random_device{}()));
  Vault local;
  Vault remote;

  Copies() {
    setVaultArgon2idWriteParams({8, 1, 1});
    local.create(root / "Local.ostrel", "pw");
    remote.create(root / "Remote.ostrel", "pw");
    local.data["items"] = makeTree();
    local.data["deleted_items"] = json::object();
    local.save();
    remote.data["items"] = makeTree();
    remote.data["deleted_items"] = json::object();
    diverge(remote.data);
    remote.reindex();
  }
  ~Copies() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_SyncVaults(benchmark::State& state) {
  Copies copies;
  // One untimed run first: the first merge in a process pays for fresh pages.
  syncVaults(copies.local, copies.remote);
  for (auto _ : state) {
    state.PauseTiming();
    copies.local.reload();
    state.ResumeTiming();
    syncVaults(copies.local, copies.remote);
  }
  state.counters["items"] = static_cast<double>(copies.local.itemsCount());
}
BENCHMARK(BM_SyncVaults)->Unit(benchmark::kMillisecond)->Iterations(20);

// The document merge alone, on a copy of the local document (no files, no save).
void BM_MergeDocuments(benchmark::State& state) {
  Copies copies;
  for (auto _ : state) {
    state.PauseTiming();
    json::object work(copies.local.data);
    state.ResumeTiming();
    benchmark::DoNotOptimize(mergeVaultDocuments(work, copies.remote.data));
  }
}
BENCHMARK(BM_MergeDocuments)->Unit(benchmark::kMillisecond)->Iterations(20);

// The save of the merged vault alone (serialise, seal, atomic write).
void BM_SaveMergedVault(benchmark::State& state) {
  Copies copies;
  syncVaults(copies.local, copies.remote);
  for (auto _ : state) copies.local.save();
}
BENCHMARK(BM_SaveMergedVault)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
