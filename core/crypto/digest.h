#pragma once

// SHA-256 digests, for certificate fingerprints and request signing.

#include <string>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

inline constexpr std::size_t kSha256Size = 32;

Bytes sha256(ByteView bytes);
// MD5, only where a protocol asks for it as a transfer check (S3's Content-MD5), never for security.
Bytes md5ForTransferCheck(ByteView bytes);
// Lower-case hexadecimal of the bytes.
std::string toHexLower(ByteView bytes);

}  // namespace ostrel
