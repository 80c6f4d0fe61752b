#include "core/crypto/sync_transfer_crypto.h"

namespace ostrel {

std::optional<SecureBytes> decryptSerializedVaultPayload(ByteView payload, ByteView transferKey) noexcept {
  try {
    if (transferKey.size() != kVaultKeySize || !startsWithMagic(payload, kSyncTransferMagicV1)) return std::nullopt;
    return openOstrelVaultAesGcm(payload, kSyncTransferMagicV1, transferKey);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ostrel
