// Every envelope and key-file reader over arbitrary bytes: each must return or
// raise FormatError / AuthenticationError, never anything else and never crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/crypto/encryption.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "fuzz/envelope_fuzz_inputs.h"

namespace {

using namespace ostrel;

// Runs one reader and swallows just the two permitted errors; any other exception escapes to
// libFuzzer. The entry point hands the same input to each reader whatever its magic, and the
// cheapPassword checks first hold back key files whose stored cost would make a run too slow.
template <typename Read>
void expectReaderOutcome(Read&& read) {
  try {
    SecureBytes plain = read();
    (void)markerValid(plain);
  } catch (const FormatError&) {
  } catch (const AuthenticationError&) {
  }
}

// True means worth trying. A wrong magic or short file counts as cheap, and the size test must
// come before the fixed offsets are read.
bool cheapPasswordV3(ByteView bytes) {
  if (!startsWithMagic(bytes, kVaultKeyPasswordMagicV3) || bytes.size() < kPasswordKeyFileV3MinSize) return true;
  const Argon2idParams stored{readU32Be(bytes, 26), readU32Be(bytes, 30), bytes[34]};
  if (!argon2idParamsInBounds(stored)) return true;  // refused before deriving
  // Widened to 64 bits so a large product can't wrap to a small one. 32 KiB times 2 passes is 64
  // and still runs; 33 times 2 is skipped.
  return std::uint64_t{stored.memoryKiB} * stored.iterations <= fuzz::kMaxArgon2Work;
}

bool cheapPasswordV2(ByteView bytes) {
  if (!startsWithMagic(bytes, kVaultKeyPasswordMagicV2) || bytes.size() < kPasswordKeyFileV2MinSize) return true;
  // The count follows the 8-byte magic and 16-byte salt, hence offset 24.
  return fuzz::pbkdf2CountWorthTrying(bytes, 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  const ByteView key = fuzz::fixedKey();

  (void)vaultBlobFormatVersion(input);
  (void)markerValid(input);
  if (size >= 2) {
    try {
      // Big-endian: bytes 0x01 0x02 ask for suite 0x0102. The size check above covers both reads.
      requireKnownSuite(static_cast<std::uint16_t>(data[0] << 8 | data[1]));
    } catch (const FormatError&) {
    }
  }

  expectReaderOutcome([&] { return decryptVaultMainBlobBytes(input, key); });
  expectReaderOutcome([&] { return decryptVaultAttachmentBytes(input, key); });
  expectReaderOutcome([&] { return openOstrelVaultV3(input, kVaultBlobMagicV3, key); });
  expectReaderOutcome([&] { return openOstrelVaultAesGcm(input, kVaultBlobMagicV2, key); });
  expectReaderOutcome([&] { return openLocalAuthKeyFileV3(input, key); });
  expectReaderOutcome([&] { return openLocalAuthKeyFileV2(input, key); });
  if (cheapPasswordV3(input)) expectReaderOutcome([&] { return openPasswordKeyFileV3(input, fuzz::kPassword); });
  if (cheapPasswordV2(input)) expectReaderOutcome([&] { return openPasswordKeyFileV2(input, fuzz::kPassword); });
  // The "cbc" seed is written with the same first 16 key bytes, so it opens here.
  expectReaderOutcome([&] { return decryptBytesWithPadding(input, key, ByteView(key).first(16)); });

  // Whatever is sealed opens back to the same bytes.
  if (size <= 4096) {
    // Runs outside expectReaderOutcome(), so even a FormatError is reported: input sealed here has
    // to open.
    const Bytes sealed = sealOstrelVaultV3(kVaultAttachmentMagicV3, input, key);
    const SecureBytes opened = decryptVaultAttachmentBytes(sealed, key);
    if (!constantTimeEquals(opened, input)) std::abort();
    const Bytes sealedV2 = sealOstrelVaultAesGcm(kVaultKeyLocalAuthMagicV2, input, key);
    if (!constantTimeEquals(openLocalAuthKeyFileV2(sealedV2, key), input)) std::abort();
  }
  return 0;
}
