#include "core/crypto/secret_pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "core/crypto/secret_pages_reuse.h"
#include "core/crypto/secure_bytes.h"

namespace ostrel {
namespace {

// The largest block released inside this thread's reuse scope, wiped.
struct KeptBlock {
  void* pages = nullptr;
  std::size_t size = 0;
};
thread_local KeptBlock kept;
thread_local int reuseDepth = 0;

void unmapKept() noexcept {
  if (kept.pages != nullptr) ::munmap(kept.pages, kept.size);
  kept = {};
}

}  // namespace

SecretPagesReuse::SecretPagesReuse() noexcept { ++reuseDepth; }

SecretPagesReuse::~SecretPagesReuse() {
  if (--reuseDepth == 0) unmapKept();
}

std::size_t secretPagesSize(std::size_t bytes) noexcept {
  return (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
}

void* mapSecretPages(std::size_t bytes) noexcept {
  if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePageSize) return nullptr;
  const std::size_t size = secretPagesSize(bytes);
  // Over-map by one huge page, then cut the ends so the block starts on a 2 MiB boundary.
  const std::size_t mapped = size + kHugePageSize;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePageSize - 1) & ~(std::uintptr_t{kHugePageSize} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + mapped;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  void* pages = reinterpret_cast<void*>(aligned);
  // Advice only: without transparent huge pages the block works on 4 KiB pages.
  ::madvise(pages, size, MADV_HUGEPAGE);
  // Secrets stay out of core dumps.
  ::madvise(pages, size, MADV_DONTDUMP);
  return pages;
}

void unmapSecretPages(void* pages, std::size_t bytes, std::size_t writtenBytes) noexcept {
  if (pages == nullptr) return;
  const std::size_t size = secretPagesSize(bytes);
  secureWipe(pages, writtenBytes < size ? writtenBytes : size);
  if (reuseDepth > 0 && size > kept.size) {
    unmapKept();
    kept = {pages, size};
    return;
  }
  ::munmap(pages, size);
}

SecretPagesPrefault::SecretPagesPrefault(void* pages, std::size_t bytes, bool ownerFillsFromStart) noexcept {
  if (pages == nullptr || bytes == 0) return;
  auto* start = static_cast<std::uint8_t*>(pages);
  const std::size_t hugePages = secretPagesSize(bytes) / kHugePageSize;
  // The owner's first page is left to it; the helpers take the others in
  // address order, a huge page at a time, so they stay ahead of an owner
  // that fills the block from its start, and a stop is seen quickly.
  next_.store(ownerFillsFromStart ? 1 : 0, std::memory_order_relaxed);
  // Beside the owner's thread; a few suffice, more only contend.
  const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min<std::size_t>({3, cores - 1, hugePages});
  try {
    helpers_.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
      helpers_.emplace_back([this, start, hugePages] {
        for (std::size_t page = next_++; page < hugePages && !stop_.load(std::memory_order_relaxed); page = next_++)
          if (::madvise(start + page * kHugePageSize, kHugePageSize, MADV_POPULATE_WRITE) != 0) return;
      });
    }
  } catch (...) {
    // Fewer helpers (no thread, no memory): the owner's own touches fault the rest in.
  }
}

SecretPagesPrefault::~SecretPagesPrefault() {
  stop_.store(true, std::memory_order_relaxed);
  for (std::thread& helper : helpers_) helper.join();
}

SecretPageBuffer::SecretPageBuffer(std::size_t size) : size_(size), capacity_(size) {
  if (size == 0) return;
  // What was written in a kept block is wiped to zeros: it reads as fresh pages do.
  if (kept.pages != nullptr && kept.size >= size) {
    data_ = static_cast<std::uint8_t*>(std::exchange(kept.pages, nullptr));
    capacity_ = std::exchange(kept.size, 0);
    // Pages past the need go back now, so reuse never raises the peak; the
    // mapping stays whole, and they read as zeros should they be touched.
    if (const std::size_t needed = secretPagesSize(size); needed < capacity_)
      ::madvise(data_ + needed, capacity_ - needed, MADV_DONTNEED);
    return;
  }
  // A kept block too small for this one goes first: keeping it would only raise the peak.
  unmapKept();
  data_ = static_cast<std::uint8_t*>(mapSecretPages(size));
  if (data_ == nullptr) throw std::bad_alloc();
}

}  // namespace ostrel
