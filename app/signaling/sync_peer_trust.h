#pragma once

// What the signalling services ask of this device's identity and of the
// trusted devices, as answers that may take a key-store or file read.

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

class TrustManager;

struct SyncPeerTrust {
  // This device's id; none when there is no usable identity.
  std::function<QCoro::Task<std::optional<std::string>>()> deviceId;
  // True when a trusted device presented the certificate with this fingerprint.
  std::function<QCoro::Task<bool>(std::string fingerprint)> isFingerprintTrusted;
  // The stored name of the trusted device that presented this fingerprint
  // under this device id; none when no such device is trusted (a request is
  // trusted only when both match one record).
  std::function<QCoro::Task<std::optional<std::string>>(std::string fingerprint, std::string deviceId)>
      trustedDeviceName;

  // Trusts nobody and knows no identity: every request is declined "untrusted".
  static SyncPeerTrust nobody();
  // The answers of this trust manager, read on workers (it reaches the key
  // store and files); it must outlive every call. An identity that cannot be
  // had, or a list that does not read, trusts nobody.
  static SyncPeerTrust from(TrustManager& trustManager);
};

}  // namespace ostrel
