/*
 * Reads the peer's sealing key from its trust record, stopping at the first obstacle: no trusted
 * record is only logged, while a missing or unreadable certificate returns a notice for the user
 * in place of the key.
 */
#include "app/p2p_sync/peer_public_key.h"

#include "core/sync/app_logger.h"
#include "core/sync/peer_envelope.h"

namespace ostrel {

PeerPublicKey peerPublicKeyOf(const std::optional<TrustedDevice>& record) {
  if (!record || !record->isTrusted) {
    AppLogger::error("Peer device not found in trusted devices. Device must be trusted first.");
    return {};
  }
  if (record->certificate.empty())
    return {
        std::nullopt,
        QStringLiteral("Certificate missing for trusted device. Please re-trust this device to enable encryption.")};
  std::optional<Bytes> key = certificateX25519Key(record->certificate);
  if (!key)
    return {
        std::nullopt,
        QStringLiteral("Invalid certificate for trusted device. Please re-trust this device to enable encryption.")};
  return {std::move(key), {}};
}

}  // namespace ostrel
