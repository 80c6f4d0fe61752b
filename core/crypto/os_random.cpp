/*
 * Serves random draws from a small pool that fill() drains from the front and refill() replaces
 * once it is spent. used_ counts the bytes already handed out, and it starts at the pool's size,
 * so the first draw fetches fresh bytes. The number and coin draws are built on next32(), which
 * takes four bytes through fill().
 */
#include "core/crypto/os_random.h"

#include <algorithm>
#include <cstring>

#include "core/crypto/encryption.h"
#include "core/crypto/secure_bytes.h"

namespace ostrel {

OsRandom::~OsRandom() { secureWipe(pool_.data(), pool_.size()); }

void OsRandom::refill() {
  osRandomBytes(pool_.data(), pool_.size());
  // Reset only after the bytes have arrived: if osRandomBytes throws, the pool still counts as
  // spent.
  used_ = 0;
}

void OsRandom::fill(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    if (used_ == pool_.size()) refill();
    // A request may span batches: with 250 of 256 bytes used, n = 10 takes 6, refills, then takes
    // 4.
    const std::size_t take = std::min(n, pool_.size() - used_);
    std::memcpy(out, pool_.data() + used_, take);
    // Bytes handed out are never handed out again.
    secureWipe(pool_.data() + used_, take);
    used_ += take;
    out += take;
    n -= take;
  }
}

std::uint32_t OsRandom::next32() {
  std::uint8_t b[4];
  fill(b, sizeof b);
  return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

std::uint32_t OsRandom::below(std::uint32_t bound) {
  // Also keeps a bound of 0 away from the modulo below.
  if (bound <= 1) return 0;
  // Largest multiple of bound that fits in 2^32; values at or above it are redrawn.
  const std::uint64_t limit = (std::uint64_t{1} << 32) - ((std::uint64_t{1} << 32) % bound);
  for (;;) {
    const std::uint32_t v = next32();
    // For bound 10 the limit is 4294967290, so only the top six values of next32() are redrawn.
    if (v < limit) return v % bound;
  }
}

double OsRandom::unitReal() {
  const std::uint64_t hi = next32();
  const std::uint64_t lo = next32();
  // Dropping 11 of 64 bits leaves 53, which a double holds exactly, so the quotient cannot round
  // up to 1.
  const std::uint64_t bits53 = ((hi << 32) | lo) >> 11;
  return double(bits53) / double(std::uint64_t{1} << 53);
}

bool OsRandom::coin() { return (next32() & 1U) != 0; }

}  // namespace ostrel
