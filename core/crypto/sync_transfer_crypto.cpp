/*
 * Seals and opens the transfer container by handing its fixed magic to the shared magic-only
 * envelope functions. openSyncTransferPayload lets their exceptions through, while
 * decryptSerializedVaultPayload turns a failure into nullopt.
 */
#include "core/crypto/sync_transfer_crypto.h"

namespace ostrel {

Bytes sealSyncTransferPayload(ByteView plaintext, ByteView key) {
  return sealOstrelVaultAesGcm(kSyncTransferMagicV1, plaintext, key);
}

SecureBytes openSyncTransferPayload(ByteView container, ByteView key) {
  return openOstrelVaultAesGcm(container, kSyncTransferMagicV1, key);
}

std::optional<SecureBytes> decryptSerializedVaultPayload(ByteView payload, ByteView transferKey) noexcept {
  try {
    // Tested up front so that a wrong key size or a foreign payload returns without the cost of a
    // throw.
    if (transferKey.size() != kVaultKeySize || !startsWithMagic(payload, kSyncTransferMagicV1)) return std::nullopt;
    return openOstrelVaultAesGcm(payload, kSyncTransferMagicV1, transferKey);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ostrel
