// Field values protected by their own password, as stored in a document from
// outside: opened with a key already derived (the password derivation is
// what it is and not worth fuzzing), never an error.

#include <cstdlib>

#include "core/crypto/base64.h"
#include "core/crypto/field_password_crypto.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const std::string_view text = fuzz::asText(data, size);
  static const Bytes key(32, 0x33);
  static const Bytes fixedSalt(kFieldSaltSize, 0x44);
  // The salt the value itself carries, so the decryption is reached.
  Bytes salt = fixedSalt;
  if (text.starts_with(kFieldProtectedPrefix))
    if (auto body = base64Decode(text.substr(kFieldProtectedPrefix.size())); body && body->size() >= kFieldSaltSize)
      salt.assign(body->begin(), body->begin() + kFieldSaltSize);
  (void)tryDecryptFieldBlobWithKey(text, salt, key);

  const std::string sealed = encryptFieldPlainWithKey(text, fixedSalt, key);
  const auto opened = tryDecryptFieldBlobWithKey(sealed, fixedSalt, key);
  if (opened && *opened != text) std::abort();
  return 0;
}
