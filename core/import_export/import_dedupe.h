#pragma once

// Fingerprints that tell whether an imported item is already in a vault (or
// earlier in the same file): SHA-256 of a text made of the title, the tags,
// the block types and the non-empty field values, blind to letter case, runs
// of white space, URL trailing slashes and the order of blocks and fields.

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/import_export/import_model.h"

namespace ostrel {

class Vault;

struct FpField {
  std::string label;
  std::string value;
};
struct FpBlock {
  std::string type;
  std::vector<FpField> fields;
};

struct DedupeResult {
  std::vector<ImportedItem> kept;
  std::vector<ImportedItem> duplicates;
};

std::string normalizeTitle(std::string_view title);
std::string normalizeFieldValue(std::string_view label, std::string_view value,
                                std::optional<std::string_view> fieldType = std::nullopt);
std::string fingerprintFromParts(std::vector<FpBlock> blocks, std::vector<std::string> tags, std::string_view title);
std::string itemFingerprintMap(const boost::json::object& item);
std::string itemFingerprintImported(const ImportedItem& item);

// Moves every item of the tree into kept or duplicates; the vault is only read.
DedupeResult dedupeImportTree(ImportedTree tree, const boost::json::object& vaultDocument);
DedupeResult dedupeImportTree(ImportedTree tree, const Vault& vault);

// A copy of the vault's items taken on the vault's thread, so that the
// de-duplication against them can run on another.
class DedupeBaseline {
 public:
  explicit DedupeBaseline(const Vault& vault);
  // Nothing copied yet: copyNext() takes the vault's items a share at a
  // time, so a large vault's copy need not hold its thread in one go.
  DedupeBaseline();
  // Copies up to `count` more top-level items (each with all below it);
  // true once every item is in. Starts again when the vault changed since
  // the last call (its change count), so the copy is of one state.
  bool copyNext(const Vault& vault, std::size_t count);
  DedupeResult dedupe(ImportedTree tree) const { return dedupeImportTree(std::move(tree), copy_->document); }

 private:
  // The copy lives in blocks of its own. It is made on the window's thread
  // and freed on the reading worker: value by value, those frees went back
  // into the window thread's heap, whose next large allocation then sorted
  // them all (15-20 ms on one core at 20,000 items).
  struct Copy {
    Copy();
    boost::json::monotonic_resource memory;
    boost::json::object document;
  };
  std::unique_ptr<Copy> copy_;
  std::size_t next_ = 0;
  std::uint64_t changeCount_ = 0;
};

}  // namespace ostrel
