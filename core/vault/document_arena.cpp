#include "core/vault/document_arena.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "core/crypto/secret_pages.h"

namespace ostrel {
namespace {
constexpr std::size_t kMinBlockSize = kHugePageSize;
// A parsed document takes about this many times its compact text (measured
// on realistic vaults: ~1.6); a little more keeps it in one block.
constexpr std::size_t kDocumentBytesPerTextByte = 2;
// What a parse fills of that, in quarters of the text's size (realistic
// vaults measured 1.6–1.85).
constexpr std::size_t kExpectedBytesPerTextByteTimes4 = 7;
constexpr std::size_t kPrefaultFrom = std::size_t{8} << 20;
}  // namespace

DocumentArena::~DocumentArena() {
  prefault_.reset();
  if (!blocks_.empty()) blocks_.back().used = blocks_.back().size - left_;
  for (const Block& block : blocks_) unmapSecretPages(block.data, block.size, block.used);
}

void* DocumentArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  auto padding = [&](std::byte* p) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    return (alignment - address % alignment) % alignment;
  };
  if (cursor_ == nullptr || padding(cursor_) + bytes > left_) mapBlock(bytes + alignment);
  const std::size_t pad = padding(cursor_);
  std::byte* result = cursor_ + pad;
  cursor_ = result + bytes;
  left_ -= pad + bytes;
  allocated_ += pad + bytes;
  return result;
}

void DocumentArena::mapBlock(std::size_t wanted) {
  if (!blocks_.empty()) blocks_.back().used = blocks_.back().size - left_;
  const std::size_t size = secretPagesSize(std::max({nextBlock_, reserved_ / 2, wanted, kMinBlockSize}));
  auto* data = static_cast<std::byte*>(mapSecretPages(size));
  if (data == nullptr) throw std::bad_alloc();
  blocks_.push_back({data, size, 0});
  reserved_ += size;
  nextBlock_ = 0;
  cursor_ = data;
  left_ = size;
}

void DocumentArena::prefaultFirstBlock() {
  // A small document is parsed before a helper would have started.
  if (!blocks_.empty() || nextBlock_ < kPrefaultFrom) return;
  const std::size_t expected = nextBlock_;
  mapBlock(0);
  // Only what a parse is expected to fill: the rest of the block stays
  // untouched, so resident memory is what the document takes.
  const std::size_t filled = expected / kDocumentBytesPerTextByte * kExpectedBytesPerTextByteTimes4 / 4;
  prefault_.emplace(blocks_.front().data, std::min(filled, blocks_.front().size));
}

boost::json::storage_ptr makeDocumentStorage(std::size_t textBytes, const DocumentArena** arena, Prefault prefault) {
  struct Reporting : DocumentArena {
    Reporting(std::size_t expected, const DocumentArena** out, Prefault prefault) : DocumentArena(expected) {
      if (out) *out = this;
      if (prefault == Prefault::yes) prefaultFirstBlock();
    }
  };
  const std::size_t expected =
      textBytes > SIZE_MAX / kDocumentBytesPerTextByte ? SIZE_MAX / 2 : textBytes * kDocumentBytesPerTextByte;
  return boost::json::make_shared_resource<Reporting>(expected, arena, prefault);
}

}  // namespace ostrel
