/*
 * Holds the cryptographic state of one pairing and moves it forward in one direction: constructed,
 * then setPeer, then establish. Sealing, opening and the transfer key wrapping refuse until
 * establish has succeeded. No method clears the peer or the channel, so a new pairing needs a new
 * object.
 */
#include "app/wifi_sync/wifi_peer_session.h"

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/sync/device_identity.h"

namespace ostrel {

namespace {

constexpr std::size_t kNonceBytes = 16;

}  // namespace

WifiPeerSession::WifiPeerSession(SharedIdentity own, std::shared_ptr<const DeviceIdentity> self)
    : ownHello_{std::move(own.deviceId), std::move(own.deviceName), std::move(own.certificate),
                std::move(own.fingerprint), base64Encode(generateRandomBytes(kNonceBytes))},
      self_(std::move(self)) {}

void WifiPeerSession::setPeer(QString host, WifiHello peerHello) {
  if (peerHost_) return;
  peerHost_ = std::move(host);
  peerHello_ = std::move(peerHello);
}

bool WifiPeerSession::establish(const TrustedDevice& record) {
  // A second call returns false as well and leaves the standing channel as it is.
  if (channel_ || !self_ || !peerHello_ || !record.isTrusted) return false;
  // The record must be the one of the device that answered, with the same
  // certificate: a stale record of that id is not this peer's proof.
  if (record.deviceId != peerHello_->deviceId || record.certificate != peerHello_->certificate) return false;
  // The session id is derived from both hellos' nonces, so setPeer has to come first.
  std::optional<PeerEnvelopeChannel> channel =
      PeerEnvelopeChannel::forPeer(*self_, record, wifiSessionId(ownHello_.nonce, peerHello_->nonce));
  if (!channel) return false;
  // Commands travel on parallel connections and may overtake each other.
  channel->setReplayWindow(true);
  // The channel and the record are stored together at the end, so a failure above leaves neither.
  channel_ = std::move(channel);
  peerRecord_ = record;
  return true;
}

std::optional<json::object> WifiPeerSession::seal(const json::object& inner) {
  if (!channel_) return std::nullopt;
  return channel_->sealJson(inner);
}

OpenedEnvelope WifiPeerSession::open(const json::object& envelope) {
  // Without a channel the envelope is refused just as one meant for another device.
  if (!channel_) return {std::nullopt, EnvelopeRefusal::notForThisDevice};
  return channel_->openJson(envelope);
}

std::optional<std::string> WifiPeerSession::wrapTransferKey(ByteView key) const {
  if (!peerRecord_) return std::nullopt;
  const std::optional<Bytes> peerKey = certificateX25519Key(peerRecord_->certificate);
  if (!peerKey) return std::nullopt;
  return wrapKeyForPeer(key, *peerKey);
}

std::optional<SecureBytes> WifiPeerSession::unwrapTransferKey(std::string_view wrapped) const {
  if (!channel_ || !self_ || self_->x25519Private.empty()) return std::nullopt;
  return unwrapKeyFromPeer(wrapped, self_->x25519Private);
}

}  // namespace ostrel
