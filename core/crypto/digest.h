#pragma once

// SHA-256 digests, for certificate fingerprints and request signing.

#include <string>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

inline constexpr std::size_t kSha256Size = 32;

Bytes sha256(ByteView bytes);

// SHA-256 of bytes that come in pieces (a large file read in chunks).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(ByteView bytes);
  Bytes finish();

 private:
  void* context_;  // EVP_MD_CTX
};
// MD5, only where a protocol asks for it as a transfer check (S3's Content-MD5), never for security.
Bytes md5ForTransferCheck(ByteView bytes);
// Lower-case hexadecimal of the bytes.
std::string toHexLower(ByteView bytes);

}  // namespace ostrel
