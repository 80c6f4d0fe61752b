/*
 * Wipes and compares secret bytes through OpenSSL routines that the optimiser cannot drop or cut
 * short.
 */
#include "core/crypto/secure_bytes.h"

#include <openssl/crypto.h>

namespace ostrel {

void secureWipe(void* data, std::size_t size) noexcept { OPENSSL_cleanse(data, size); }

bool constantTimeEquals(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  // An empty view may carry a null pointer, so it is answered before CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ostrel
