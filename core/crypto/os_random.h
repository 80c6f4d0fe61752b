#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrel {

// Uniform draws straight from the operating system's secure random source, for
// the generators that must not use the per-thread byte generator. Bytes are
// fetched in small batches to keep system calls off the hot path; the batch is
// wiped when the object dies. One object per generation; not thread-safe.
class OsRandom {
 public:
  OsRandom() = default;
  ~OsRandom();
  OsRandom(const OsRandom&) = delete;
  OsRandom& operator=(const OsRandom&) = delete;

  // Uniform in [0, bound); bound must be at least 1. Rejection sampling, so no
  // value is favoured for bounds that do not divide 2^32.
  std::uint32_t below(std::uint32_t bound);
  // Uniform in [0, 1) with 53 random bits.
  double unitReal();
  bool coin();
  std::uint32_t next32();
  void fill(std::uint8_t* out, std::size_t n);

 private:
  void refill();
  std::array<std::uint8_t, 256> pool_{};
  std::size_t used_ = pool_.size();
};

}  // namespace ostrel
