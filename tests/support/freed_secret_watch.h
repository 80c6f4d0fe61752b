#pragma once

// Catches a secret that is released without being wiped: while a watch is
// alive, every heap block freed on any thread is searched for the secret (as
// UTF-8 and as UTF-16, for QString copies) before the allocator takes it back.
// Strings, lambda captures and coroutine frames all end as such blocks. It
// rides on AddressSanitizer's allocator hooks; without the sanitizer
// available() is false and the test should skip.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace ostrel::testing {

class FreedSecretWatch {
 public:
  static constexpr std::size_t kMaxSecret = 128;

  static constexpr bool available() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
  }

  // The secret is kept in static storage, so the watch never frees it itself.
  explicit FreedSecretWatch(std::string_view secret) {
    State& s = state();
    s.size = std::min(secret.size(), kMaxSecret);
    std::memcpy(s.utf8, secret.data(), s.size);
    for (std::size_t i = 0; i < s.size; ++i) {
      s.utf16[2 * i] = s.utf8[i];
      s.utf16[2 * i + 1] = 0;
    }
    s.hits.store(0);
    install();
    s.armed.store(true);
  }
  ~FreedSecretWatch() {
    State& s = state();
    s.armed.store(false);
    std::memset(s.utf8, 0, sizeof s.utf8);
    std::memset(s.utf16, 0, sizeof s.utf16);
  }
  FreedSecretWatch(const FreedSecretWatch&) = delete;
  FreedSecretWatch& operator=(const FreedSecretWatch&) = delete;

  // Blocks freed so far that still held the secret.
  int hits() const { return state().hits.load(); }

 private:
  struct State {
    std::atomic<bool> armed{false};
    std::atomic<int> hits{0};
    std::size_t size = 0;
    char utf8[kMaxSecret] = {};
    char utf16[2 * kMaxSecret] = {};
  };
  static State& state() {
    static State s;
    return s;
  }

  static bool holds(const char* block, std::size_t blockSize, const char* needle, std::size_t needleSize) {
    if (needleSize == 0 || blockSize < needleSize) return false;
    return std::search(block, block + blockSize, needle, needle + needleSize) != block + blockSize;
  }

#if defined(__SANITIZE_ADDRESS__)
  static void onMalloc(const volatile void*, std::size_t) {}  // both hooks are required
  static void onFree(const volatile void* p) {
    State& s = state();
    if (p == nullptr || !s.armed.load(std::memory_order_relaxed)) return;
    const std::size_t size = __sanitizer_get_allocated_size(p);
    const auto* block = const_cast<const char*>(static_cast<const volatile char*>(p));
    if (holds(block, size, s.utf8, s.size) || holds(block, size, s.utf16, 2 * s.size)) s.hits.fetch_add(1);
  }
  static void install() {
    // Hooks cannot be removed: installed once, idle while no watch is armed.
    static const bool installed = [] {
      __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);
      return true;
    }();
    (void)installed;
  }
#else
  static void install() {}
#endif
};

}  // namespace ostrel::testing
