#pragma once

// The two forms of the stored application password. The current form is
// PBKDF2-HMAC-SHA-256 over the password's UTF-8 bytes with a 16-byte salt and
// 100000 iterations; the legacy form, only ever read, is one SHA-256 over the
// password text followed by the stored salt text.

#include <cstdint>
#include <string_view>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

inline constexpr std::uint32_t kAppLockPbkdf2Iterations = 100'000;
inline constexpr std::size_t kAppLockSaltSize = 16;
inline constexpr std::size_t kAppLockHashSize = 32;

SecureBytes appLockPasswordHash(std::string_view password, ByteView salt);
SecureBytes legacyAppLockPasswordHash(std::string_view password, std::string_view saltText);

}  // namespace ostrel
