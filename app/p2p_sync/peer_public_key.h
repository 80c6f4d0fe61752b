#pragma once

// The key everything sealed for the peer uses: the X25519 key of the
// certificate in its trusted-device record, never one it announced in the
// session, so that an untrusted peer gets nothing it could open.

#include <QString>
#include <optional>

#include "core/crypto/secure_bytes.h"
#include "core/sync/trusted_device.h"

namespace ostrel {

struct PeerPublicKey {
  std::optional<Bytes> key;
  // What to tell the user when the record holds no usable key; empty when
  // there is nothing to say (no record, or not trusted: logged).
  QString notice;
};

PeerPublicKey peerPublicKeyOf(const std::optional<TrustedDevice>& record);

}  // namespace ostrel
