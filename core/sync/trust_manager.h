#pragma once

// This device's sync identity and the peers it trusts, as the rest of the
// program reaches them (one instance, owned by the services object).
//
// Synchronous and safe to call from several threads: the identity's first
// load, or its replacement, runs once and every overlapping caller waits for
// it; changes to the trusted list are applied one after another. Calls that
// reach the key store or files belong on a worker.
//
// The key store is never taken for "no keys" when it cannot answer: then
// getDeviceIdentity raises KeyStoreError ("Secure storage is unavailable"),
// also for a store that forgets its entries at exit, so that no identity is
// made that the next run cannot read.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/secure_key_store.h"
#include "core/settings/settings.h"
#include "core/sync/device_identity.h"
#include "core/sync/trusted_device.h"
#include "core/utils/clock.h"
#include "core/utils/host_name.h"

namespace ostrel {

using utils::kUnknownDeviceName;

inline constexpr const char* kCertificateChangedMessage =
    "Device certificate has changed. This may indicate a security issue.";
inline constexpr const char* kOutdatedPeerIdentityMessage =
    "The other device uses an outdated identity. Update Ostrel Vault on that device, then try again.";
inline constexpr const char* kIdentityResetWarning =
    "This device's sync identity had to be reset (it no longer matched its own saved keys). Trust must be "
    "re-established with every paired device before sync will work again.";

struct TrustValidationResult {
  enum class Kind { trusted, requiresApproval, certificateChanged, outdatedPeerIdentity };

  Kind kind = Kind::certificateChanged;
  bool isValid = false;
  bool requiresApproval = false;
  std::optional<std::string> errorMessage;

  static TrustValidationResult trusted() { return {Kind::trusted, true, false, std::nullopt}; }
  static TrustValidationResult needsApproval() { return {Kind::requiresApproval, false, true, std::nullopt}; }
  static TrustValidationResult certificateChanged() {
    return {Kind::certificateChanged, false, false, kCertificateChangedMessage};
  }
  static TrustValidationResult outdatedPeerIdentity() {
    return {Kind::outdatedPeerIdentity, false, false, kOutdatedPeerIdentityMessage};
  }
};

// What this device tells a peer about itself.
struct SharedIdentity {
  std::string deviceId;
  std::string deviceName;
  std::string certificate;
  std::string fingerprint;
};

// The model name and the computer name, "model (computer)", or the one that
// is known; "Unknown Device" when neither is.
std::string systemDeviceName();

class TrustManager {
 public:
  struct Dependencies {
    SecureKeyStore keyStore;
    const Clock* clock = &Clock::system();
    // The sync storage folder; by default P2PStoragePaths::getStorageDir.
    std::function<std::filesystem::path()> storageDir;
    // By default systemDeviceName.
    std::function<std::string()> systemDeviceName;
  };

  explicit TrustManager(Dependencies dependencies);

  // ---- identity ----

  // The cached identity, loaded, replaced or made as needed; never null.
  // KeyStoreError when the key store cannot answer or keep entries; other
  // errors when a new identity cannot be stored.
  std::shared_ptr<const DeviceIdentity> getDeviceIdentity();
  // True when the last getDeviceIdentity had to replace an unusable identity.
  bool identityWasReset() const;
  // The identity already in memory, without loading anything.
  std::shared_ptr<const DeviceIdentity> cachedIdentity() const;
  // Loads the identity and nothing else (null when there is none or it does
  // not read); used before a session connects.
  void initialize();
  SharedIdentity getIdentityForSharing(const Settings& settings);
  // The settings' device name, trimmed, when not blank; else the identity's
  // name when one is in memory; else the system device name. Never loads the
  // identity (it is called from the UI thread, for history entries) and never raises.
  std::string deviceNameForSignalingDisplay(const Settings& settings) const noexcept;

  // ---- trusted devices ----

  std::vector<TrustedDevice> getTrustedDevices() const { return list().loadTrustedDevices(); }
  std::optional<TrustedDevice> getTrustedDevice(std::string_view deviceId) const {
    return list().getTrustedDevice(deviceId);
  }
  bool isDeviceTrusted(std::string_view deviceId) const { return list().isDeviceTrusted(deviceId); }
  bool isCertificateTrusted(std::string_view certificate) const { return list().isCertificateTrusted(certificate); }
  // Records the peer as trusted now, replacing any record of its id. The
  // certificate must be valid, name the device id and give the fingerprint
  // (ArgumentError otherwise); write failures raise.
  void trustDevice(std::string_view deviceId, std::string_view deviceName, std::string_view certificate,
                   std::string_view fingerprint);
  void updateLastSeen(std::string_view deviceId);
  // A blank new name keeps the old one.
  void updateDeviceName(std::string_view deviceId, std::string_view newName);
  void untrustDevice(std::string_view deviceId);
  void untrustAllDevices();

  // What the peer presented: trusted, needs approval, or refused.
  TrustValidationResult validatePeerCertificate(std::string_view certificate, std::string_view deviceId,
                                                std::string_view fingerprint) const;

 private:
  TrustedDeviceList list() const { return TrustedDeviceList(storageDir_()); }
  std::int64_t nowMs() const { return clock_->nowMs(); }
  void store(const DeviceIdentity& identity);

  SecureKeyStore keyStore_;
  const Clock* clock_;
  std::function<std::filesystem::path()> storageDir_;
  std::function<std::string()> systemDeviceName_;

  mutable std::mutex identityMutex_;
  std::shared_ptr<const DeviceIdentity> identity_;
  bool identityWasReset_ = false;
  std::mutex listMutex_;
};

}  // namespace ostrel
