#include "core/import_export/import_text.h"

#include <algorithm>
#include <new>
#include <ostream>
#include <stdexcept>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

void ImportText::releaseHeap(Heap* heap) noexcept {
  if (heap->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Past `size` the block was never written, or was wiped when it shrank:
  // room never used is not touched.
  secureWipe(heap->chars(), heap->size);
  heap->~Heap();
  ::operator delete(heap);
}

void ImportText::makeHeap(std::string_view text, std::size_t capacity) {
  if (capacity > std::size_t{1} << 40) throw std::length_error("import text too long");
  void* memory = ::operator new(sizeof(Heap) + capacity);
  Heap* heap = new (memory) Heap{.refs{1}, .capacity = capacity, .size = text.size()};
  std::memcpy(heap->chars(), text.data(), text.size());
  release();
  std::memcpy(bytes_.chars, &heap, sizeof heap);
  bytes_.chars[kTag] = kHeapTag;
}

ImportText& ImportText::assignSlow(std::string_view text) {
  if (text.size() <= kInlineMax) {
    // Through a copy: `text` may view the block let go of here.
    Bytes held;
    if (!text.empty()) std::memcpy(held.chars, text.data(), text.size());
    held.chars[kTag] = static_cast<char>(text.size());
    release();
    bytes_ = held;
    return *this;
  }
  Heap* heap = this->heap();
  if (heap && heap->refs.load(std::memory_order_acquire) == 1 && heap->capacity >= text.size()) {
    std::memmove(heap->chars(), text.data(), text.size());
    if (text.size() < heap->size) secureWipe(heap->chars() + text.size(), heap->size - text.size());
    heap->size = text.size();
    return *this;
  }
  makeHeap(text, text.size());
  return *this;
}

// Reached when the text is held in place, or its block is shared or full.
ImportText& ImportText::appendSlow(std::string_view more) {
  if (more.empty()) return *this;
  const std::string_view now = view();
  const std::size_t size = now.size() + more.size();
  Heap* heap = this->heap();
  if (!heap && size <= kInlineMax) {
    std::memmove(bytes_.chars + now.size(), more.data(), more.size());
    bytes_.chars[kTag] = static_cast<char>(size);
    return *this;
  }
  // `more` may view this text's own bytes: the new block is filled before
  // the old one goes.
  const std::size_t capacity = std::max(size, heap ? heap->capacity * 2 : size);
  ImportText grown;
  grown.makeHeap(now, capacity);
  Heap* into = grown.heap();
  std::memcpy(into->chars() + now.size(), more.data(), more.size());
  into->size = size;
  swap(grown);
  return *this;
}

std::ostream& operator<<(std::ostream& out, const ImportText& text) { return out << text.view(); }

}  // namespace ostrel
