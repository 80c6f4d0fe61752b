#pragma once

// Fixed keys and cheap costs shared by the envelope fuzz target and its seed writer.

#include <cstdint>
#include <string_view>

#include "core/crypto/encryption.h"
#include "core/crypto/secure_bytes.h"
#include "core/crypto/vault_format_crypto.h"

namespace ostrel::fuzz {

inline const Bytes& fixedKey() {
  static const Bytes key = [] {
    Bytes k(32);
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA0 + i);
    return k;
  }();
  return key;
}

inline constexpr std::string_view kPassword = "fuzz password";
// Stored costs above these are not tried (each try would derive for too long);
// costs outside the accepted bounds are always tried, they are refused first.
inline constexpr std::uint64_t kMaxArgon2Work = 64;  // KiB times passes
inline constexpr std::uint32_t kMaxTriedPbkdf2Iterations = 1000;

// Whether a blob whose PBKDF2 count sits at `offset` is worth handing to its
// reader: a short blob or a count out of bounds is refused before deriving.
inline bool pbkdf2CountWorthTrying(ByteView bytes, std::size_t offset) {
  if (bytes.size() < offset + 4) return true;
  const std::uint32_t iterations = readU32Be(bytes, offset);
  return iterations == 0 || iterations > kMaxPbkdf2Iterations || iterations <= kMaxTriedPbkdf2Iterations;
}

}  // namespace ostrel::fuzz
