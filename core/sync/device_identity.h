#pragma once

// This device's sync identity: a random device id, an X25519 key pair (peers
// wrap keys for it), an Ed25519 key pair that signs its self-signed
// certificate, the certificate with its fingerprint, and a display name.
// The public half lives in "device_identity.json" in the sync storage folder;
// the private keys live only in the key store.
//
// Certificates are checked by rebuilding their signed bytes from the parsed
// values (compact JSON, fixed key order), never by keeping the received text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"
#include "core/rights/sync_audit_entry.h"
#include "core/settings/secure_key_store.h"
#include "core/utils/json_access.h"

namespace ostrel {

inline constexpr std::string_view kDeviceIdentityFileName = "device_identity.json";
inline constexpr std::string_view kIdentityPrivateKeyEntry = "ostrel_p2p_identity_priv_v2";
// privateKeyStorage: where the private keys are. The program writes only the first.
inline constexpr std::string_view kPrivateKeysInKeyStore = "secure_key_store_v2";
inline constexpr std::string_view kPrivateKeysInline = "json_inline_v1";
inline constexpr std::string_view kCertificateVersion = "2.0";
inline constexpr std::int64_t kCertificateSuite = 1;
inline constexpr std::int64_t kCertificateValiditySeconds = 31'536'000;  // 365 days
inline constexpr std::size_t kShortFingerprintLength = 16;

struct DeviceIdentity {
  std::string deviceId;  // 32 lower-case hex digits
  std::string deviceName;
  std::string x25519PublicB64;
  std::string ed25519PublicB64;
  SecureBytes x25519Private;  // empty when not available
  SecureBytes ed25519Seed;    // empty when not available
  std::string certificate;
  LocalDateTime createdAt;
  std::string fingerprint;  // short fingerprint of the certificate

  // A new identity with a certificate issued now (nowMs: ms since the epoch).
  static DeviceIdentity generate(std::string deviceName, std::int64_t nowMs);

  // The identity of the folder's file; none when there is no file. Throws
  // KeyStoreError when the key store cannot answer, FormatError (logged as
  // "Error loading device identity") when the file does not read. A private-key
  // record that is absent or does not read gives empty private keys.
  // loadedInline tells that the keys came from an older file that held them.
  static std::optional<DeviceIdentity> load(const std::filesystem::path& dir, const SecureKeyStore& keyStore,
                                            bool* loadedInline = nullptr);
  // The private-key record to the key store (when there are keys), then the
  // file, replaced atomically. Throws on failure, logged as "Error saving
  // device identity".
  void save(const std::filesystem::path& dir, const SecureKeyStore& keyStore) const;

  DeviceIdentity clone() const;
  DeviceIdentity withName(std::string name) const;

  bool hasPrivateKeys() const { return !x25519Private.empty() && !ed25519Seed.empty(); }
  // The private keys give the stored public keys.
  bool isSelfConsistent() const noexcept;
  // Outdated, expired, not verifiable, not this identity's own certificate, or
  // keys that no longer match: the identity must be replaced.
  bool needsV2Migration(std::int64_t nowMs) const noexcept;

  // ---- certificates (never throw) ----
  static bool isCertificateValid(std::string_view certificate, std::int64_t nowMs) noexcept;
  static bool isLegacyV1Certificate(std::string_view certificate) noexcept;
  // Upper-case hex SHA-256 of the trimmed text; empty for an empty text.
  static std::string fullCertificateFingerprintHex(std::string_view certificate) noexcept;
  // The first 16 characters of the SHA-256 hex of the text, upper-cased.
  static std::string shortFingerprint(std::string_view certificate) noexcept;
  // Up to 16 characters unchanged, else groups of 8 joined by single spaces.
  static std::string groupFingerprintHexForDisplay(std::string_view text);
};

// The decoded certificate object (Base64, UTF-8, JSON object); none otherwise.
std::optional<json::object> decodeCertificate(std::string_view certificate) noexcept;
// The "deviceId" of a decodable certificate.
std::optional<std::string> certificateDeviceId(std::string_view certificate) noexcept;
// The Ed25519 key that signs the certificate: the last "ed25519" entry of "keys".
std::optional<Bytes> certificateEd25519Key(std::string_view certificate) noexcept;

// True when the name, trimmed and lower-cased, is "", "unknown" or "unknown device".
bool isUnknownDeviceName(std::string_view name);
// The name a peer gives itself (its hello, its identity, a sync request), as
// this device keeps and shows it: a peer is free to claim anything, so one
// short line, without controls or bidirectional overrides that would turn the
// text around it; "Unknown Device" when nothing of it is left.
std::string peerDeviceName(std::string_view claimed);

}  // namespace ostrel
