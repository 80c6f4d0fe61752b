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
}  // namespace

DocumentArena::~DocumentArena() {
  if (!blocks_.empty()) blocks_.back().used = blocks_.back().size - left_;
  for (const Block& block : blocks_) unmapSecretPages(block.data, block.size, block.used);
}

void* DocumentArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  auto padding = [&](std::byte* p) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    return (alignment - address % alignment) % alignment;
  };
  if (cursor_ == nullptr || padding(cursor_) + bytes > left_) {
    if (!blocks_.empty()) blocks_.back().used = blocks_.back().size - left_;
    const std::size_t wanted = std::max({nextBlock_, reserved_ / 2, bytes + alignment, kMinBlockSize});
    const std::size_t size = secretPagesSize(wanted);
    auto* data = static_cast<std::byte*>(mapSecretPages(size));
    if (data == nullptr) throw std::bad_alloc();
    blocks_.push_back({data, size, 0});
    reserved_ += size;
    nextBlock_ = 0;
    cursor_ = data;
    left_ = size;
  }
  const std::size_t pad = padding(cursor_);
  std::byte* result = cursor_ + pad;
  cursor_ = result + bytes;
  left_ -= pad + bytes;
  allocated_ += pad + bytes;
  return result;
}

boost::json::storage_ptr makeDocumentStorage(std::size_t textBytes, const DocumentArena** arena) {
  struct Reporting : DocumentArena {
    Reporting(std::size_t expected, const DocumentArena** out) : DocumentArena(expected) {
      if (out) *out = this;
    }
  };
  const std::size_t expected =
      textBytes > SIZE_MAX / kDocumentBytesPerTextByte ? SIZE_MAX / 2 : textBytes * kDocumentBytesPerTextByte;
  return boost::json::make_shared_resource<Reporting>(expected, arena);
}

}  // namespace ostrel
