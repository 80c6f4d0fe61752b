/*
 * Builds item JSON from the id alone, so two vaults of the same size hold the same items, and
 * writes them into a real vault on disk. The constructor creates the vault, replaces its
 * document's item list in one go, reindexes and saves; the destructor deletes the folder, so paths
 * taken from the fixture must not outlive it.
 */
#pragma once

// A vault of N generated items in a private temporary folder, shared by the
// vault benchmarks.

#include <filesystem>
#include <random>
#include <string>

#include "core/crypto/encryption.h"
#include "core/vault/vault.h"

namespace ostrel::bench {
namespace fs = std::filesystem;

// Ids are derived by decimal shifts: item 7 gets blocks 70 and 71, and field 3 of block 1 is 700 +
// 10 + 3 = 713. More than ten fields in a block would run into the next block's ids.
inline json::object makeItem(std::int64_t id) {
  json::array blocks;
  for (int b = 0; b < 2; ++b) {
    json::array fields;
    for (int f = 0; f < 4; ++f) {
      fields.push_back(
          json::object{{"id", id * 100 + b * 10 + f},
                       {"label", "Field label " + std::to_string(f)},
                       {"type", "text"},
                       {"value", "value-" + std::to_string(id) + "-" + std::to_string(f) + "-some-longer-secret-text"},
                       {"hidden", f == 1}});
    }
    blocks.push_back(json::object{
        {"id", id * 10 + b}, {"type", b == 0 ? "web_site" : "generic"}, {"label", "Block"}, {"fields", fields}});
  }
  json::array history;
  for (int h = 0; h < 3; ++h) {
    // Each change names one of the first three fields of block 0: for item 7, ids 700 to 702.
    history.push_back(json::object{{"timestamp", 1700000000000 + id * 3 + h},
                                   {"device", "bench-host"},
                                   {"changes", json::array{json::object{{"type", "field"},
                                                                        {"id", id * 100 + h},
                                                                        {"old_value", "old-" + std::to_string(h)},
                                                                        {"new_value", "new-" + std::to_string(h)}}}}});
  }
  return json::object{{"id", id},
                      {"title", "Item " + std::to_string(id)},
                      {"tags", json::array{"tag" + std::to_string(id % 20)}},
                      {"fields_blocks", blocks},
                      {"files", json::array{}},
                      {"items", json::array{}},
                      {"history", history},
                      {"metadata", json::object{{"created", 1700000000000}, {"updated", 1700000000000 + id}}}};
}

struct BenchVault {
  fs::path root;
  Vault vault;
  explicit BenchVault(int items) {
    root = fs::temp_directory_path() / ("ostrel-bench-" + std::to_string(std::random_device{}()));
    // Set before create(), so that the password's key derivation stays cheap and does not dominate
    // the set-up.
    setVaultArgon2idWriteParams({8, 1, 1});
    vault.create(root / "Vaults" / "Bench.ostrel", "pw");
    json::array list;
    for (int i = 1; i <= items; ++i) list.push_back(makeItem(i));
    vault.data["items"] = std::move(list);
    // The list was put into the document directly, so the index is rebuilt before the save.
    vault.reindex();
    vault.save();
  }
  ~BenchVault() {
    // The error_code overload reports a failed removal without throwing, which in a destructor
    // would end the process.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

}  // namespace ostrel::bench
