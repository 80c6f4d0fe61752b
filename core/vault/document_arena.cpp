#include "core/vault/document_arena.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "core/crypto/secure_bytes.h"

namespace ostrel {
namespace {
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
}

DocumentArena::~DocumentArena() {
  for (const Block& block : blocks_) {
    secureWipe(block.data, block.size);
    ::operator delete (block.data, std::align_val_t{alignof(std::max_align_t)});
  }
}

void* DocumentArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  auto padding = [&](std::byte* p) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    return (alignment - address % alignment) % alignment;
  };
  if (cursor_ == nullptr || padding(cursor_) + bytes > left_) {
    const std::size_t size = std::max(kBlockSize, bytes + alignment);
    auto* data = static_cast<std::byte*>(::operator new (size, std::align_val_t{alignof(std::max_align_t)}));
    blocks_.push_back({data, size});
    reserved_ += size;
    cursor_ = data;
    left_ = size;
  }
  const std::size_t pad = padding(cursor_);
  std::byte* result = cursor_ + pad;
  cursor_ = result + bytes;
  left_ -= pad + bytes;
  return result;
}

boost::json::storage_ptr makeDocumentStorage() { return boost::json::make_shared_resource<DocumentArena>(); }

}  // namespace ostrel
