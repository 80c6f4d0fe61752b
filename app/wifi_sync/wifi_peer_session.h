#pragma once

// One Wi-Fi screen's pairing with one peer: this device's hello (with the
// screen's fresh nonce), the peer it confirmed, and, once that peer's record
// is trusted, the sealed channel every command travels in. Shared by the
// screen's server routes and its client; UI thread only.

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"
#include "core/sync/peer_envelope.h"
#include "core/sync/trust_manager.h"
#include "core/sync/trusted_device.h"
#include "core/sync/wifi_sync_protocol.h"

namespace ostrel {

class WifiPeerSession {
 public:
  // own: what this device shares about itself; self: its keys.
  WifiPeerSession(SharedIdentity own, std::shared_ptr<const DeviceIdentity> self);

  // This device's hello, with the session's nonce.
  const WifiHello& ownHello() const { return ownHello_; }

  // The peer the screen confirmed: its host and the hello it answered with.
  // Confirming is one-way; a second call is ignored.
  void setPeer(QString host, WifiHello peerHello);
  const std::optional<QString>& peerHost() const { return peerHost_; }
  const std::optional<WifiHello>& peerHello() const { return peerHello_; }

  // The sealed channel to the confirmed peer, from its trusted record; false
  // (and no channel) when the record is not trusted, names another device or
  // holds no keys.
  bool establish(const TrustedDevice& record);
  bool isEstablished() const { return channel_.has_value(); }

  // For the transport only. None when no channel is established.
  std::optional<json::object> seal(const json::object& inner);
  OpenedEnvelope open(const json::object& envelope);

  // The merge copy's transfer key, wrapped for the peer's X25519 key and
  // unwrapped with this device's.
  std::optional<std::string> wrapTransferKey(ByteView key) const;
  std::optional<SecureBytes> unwrapTransferKey(std::string_view wrapped) const;

 private:
  WifiHello ownHello_;
  std::shared_ptr<const DeviceIdentity> self_;
  std::optional<QString> peerHost_;
  std::optional<WifiHello> peerHello_;
  std::optional<TrustedDevice> peerRecord_;
  std::optional<PeerEnvelopeChannel> channel_;
};

}  // namespace ostrel
