// Ed25519 verification of peer signatures: any key, signature and message is
// answered yes or no, and a signature made here verifies only unchanged.

#include <cstdlib>

#include "core/crypto/ed25519_signature.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const ByteView input(data, size);
  const auto [head, message] = fuzz::splitInput(input);
  const ByteView publicKey = head.first(std::min<std::size_t>(head.size(), 32));
  const ByteView signature = head.subspan(publicKey.size());
  (void)ed25519Verify(publicKey, signature, message);

  static const Ed25519KeyPair pair = generateEd25519KeyPair();
  Bytes signed_ = ed25519Sign(pair.seed, message);
  if (!ed25519Verify(pair.publicKey, signed_, message)) std::abort();
  if (!signed_.empty()) {
    signed_[size % signed_.size()] ^= 0x01;
    if (ed25519Verify(pair.publicKey, signed_, message)) std::abort();
  }
  return 0;
}
