#pragma once

// The sync transfer container that carries a vault copy to a peer: magic,
// 12-byte nonce, AES-256-GCM cipher text and tag, the magic authenticated.

#include <optional>

#include "core/crypto/secure_bytes.h"
#include "core/crypto/vault_format_crypto.h"

namespace ostrel {

inline constexpr Magic8 kSyncTransferMagicV1 = format_detail::magic8("OTLSYN01");

// The container under the 32-byte key (ArgumentError "must be 32 bytes" otherwise).
Bytes sealSyncTransferPayload(ByteView plaintext, ByteView key);
// Its plain bytes. Raises on any fault: ArgumentError for a key that is not 32
// bytes, FormatError "invalid v2 envelope" for a short input or another magic,
// AuthenticationError for changed bytes or another key.
SecureBytes openSyncTransferPayload(ByteView container, ByteView key);

// The plain bytes of a received vault payload under the 32-byte transfer key;
// none for anything that does not open as a container (wrong key, changed
// bytes, short input). The older unauthenticated CBC form is not accepted
// from peers. Never raises.
std::optional<SecureBytes> decryptSerializedVaultPayload(ByteView payload, ByteView transferKey) noexcept;

}  // namespace ostrel
