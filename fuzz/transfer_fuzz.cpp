// Key-wrap records (JSON and transport text) and sync transfer payloads from
// a peer: they parse, unwrap or open, or fail with the core's errors.

#include <cstdlib>

#include "core/crypto/key_wrap.h"
#include "core/crypto/sync_transfer_crypto.h"
#include "core/utils/json_access.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace ostrel;

const X25519KeyPair& recipient() {
  static const X25519KeyPair pair = generateX25519KeyPair();
  return pair;
}

const Bytes& transferKey() {
  static const Bytes key(32, 0x5A);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  const std::string_view text = fuzz::asText(data, size);

  fuzz::expectCoreOutcome([&] {
    const KemWrapped record = KemWrapped::fromTransportString(text);
    (void)kemUnwrap(recipient().privateKey, record);
  });
  fuzz::expectCoreOutcome([&] {
    const json::value parsed = parseJson(text);
    const KemWrapped record = KemWrapped::fromJson(requireObject(parsed, "record"));
    (void)record.toTransportString();
    (void)kemUnwrap(recipient().privateKey, record);
  });
  (void)decryptSerializedVaultPayload(input, transferKey());

  // A record wrapped for us opens to the same secret.
  if (size <= 256) {
    const KemWrapped record = kemWrap(recipient().publicKey, input);
    const KemWrapped back = KemWrapped::fromTransportString(record.toTransportString());
    if (!constantTimeEquals(kemUnwrap(recipient().privateKey, back), input)) std::abort();
  }
  return 0;
}
