#pragma once

// SHA-256 digests, for certificate fingerprints.

#include <string>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

inline constexpr std::size_t kSha256Size = 32;

Bytes sha256(ByteView bytes);
// Lower-case hexadecimal of the bytes.
std::string toHexLower(ByteView bytes);

}  // namespace ostrel
