#pragma once

// Large memory for secrets (Argon2id's work area, decoded vault documents):
// mapped privately, 2 MiB aligned and advised to use transparent huge pages,
// so the first touch costs one fault per 2 MiB instead of one per 4 KiB.
// The caller states how much it wrote; that part is wiped before unmapping.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel {

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// At least `bytes` bytes (a multiple of 2 MiB), zero-filled by the kernel on
// first touch; nullptr when the mapping fails.
void* mapSecretPages(std::size_t bytes) noexcept;
// The size mapSecretPages reserves for a request.
std::size_t secretPagesSize(std::size_t bytes) noexcept;
// Wipes the first `writtenBytes` bytes, then unmaps; `bytes` as requested.
void unmapSecretPages(void* pages, std::size_t bytes, std::size_t writtenBytes) noexcept;

// Faults a block's pages in on helper threads while the caller's thread goes
// on (deriving a key, parsing): on the machines measured the first touch of
// fresh memory costs about as much as the work that then fills it, and
// faults on several threads run side by side. The helpers take the block's
// huge pages in address order, so they keep ahead of an owner filling it from
// the start; with `ownerFillsFromStart` the first is left to the owner, which
// would otherwise wait for it. Faulting a page in never changes what it
// holds, so the owner may write to the block meanwhile. Nothing happens when
// no thread can be started or the kernel cannot populate pages. The block
// must stay mapped until this object is gone: its destructor stops the
// helpers and waits for them.
class SecretPagesPrefault {
 public:
  SecretPagesPrefault(void* pages, std::size_t bytes, bool ownerFillsFromStart = false) noexcept;
  ~SecretPagesPrefault();
  SecretPagesPrefault(const SecretPagesPrefault&) = delete;
  SecretPagesPrefault& operator=(const SecretPagesPrefault&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> next_{0};
  std::vector<std::thread> helpers_;
};

// An owned block of secret pages holding `size` bytes, all of them wiped on
// release (after truncate, only those kept).
class SecretPageBuffer {
 public:
  SecretPageBuffer() = default;
  // std::bad_alloc when the mapping fails.
  explicit SecretPageBuffer(std::size_t size);
  ~SecretPageBuffer() { unmapSecretPages(data_, capacity_, size_); }
  SecretPageBuffer(const SecretPageBuffer&) = delete;
  SecretPageBuffer& operator=(const SecretPageBuffer&) = delete;
  SecretPageBuffer(SecretPageBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  SecretPageBuffer& operator=(SecretPageBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }

  std::uint8_t* data() noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
  // Keeps the first `size` bytes (no more than now): untouched pages past
  // them are then never faulted in by the wipe.
  void truncate(std::size_t size) noexcept { size_ = size < size_ ? size : size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace ostrel
