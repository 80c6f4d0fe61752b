#pragma once

// Shared pieces of the sync core tests: a private temporary folder, trust
// managers over a fake key store, and certificates made by hand.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/crypto/base64.h"
#include "core/crypto/ed25519_signature.h"
#include "core/rights/sync_audit_entry.h"
#include "core/sync/trust_manager.h"
#include "core/utils/json_access.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/support/manual_clock.h"

namespace ostrel::testing {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/ostrel-sync-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline constexpr const char* kTestSystemDeviceName = "Test Model (testbox)";

// One device: its folder, key store and clock, and a trust manager over them.
struct TestDevice {
  TempFolder folder;
  std::shared_ptr<platform::FakeSecureKeyStore> keys = std::make_shared<platform::FakeSecureKeyStore>();
  ManualClock clock;
  std::unique_ptr<TrustManager> trust = make();

  std::unique_ptr<TrustManager> make() {
    return std::make_unique<TrustManager>(TrustManager::Dependencies{
        SecureKeyStore(keys), &clock, [dir = folder.path()] { return dir; }, [] { return kTestSystemDeviceName; }});
  }
  // A new manager over the same folder and store: a restart of the program.
  void restart() { trust = make(); }
};

// The signed part of a certificate, built as its format says.
inline json::object certificateBody(const std::string& deviceId, const std::string& x25519Pub,
                                    const std::string& ed25519Pub, const std::string& issuedAt,
                                    const std::string& expiresAt) {
  json::object body;
  body["version"] = "2.0";
  body["deviceId"] = deviceId;
  body["suite"] = 1;
  body["keys"] = json::array{json::object{{"alg", "x25519"}, {"pub", x25519Pub}},
                             json::object{{"alg", "ed25519"}, {"pub", ed25519Pub}}};
  body["issuedAt"] = issuedAt;
  body["expiresAt"] = expiresAt;
  body["issuer"] = deviceId;
  return body;
}

// Signs the body (as it stands) with the seed and encodes the certificate.
inline std::string signCertificate(json::object body, ByteView seed) {
  json::object signedPart = body;
  eraseKey(signedPart, "sig");
  const Bytes signature = ed25519Sign(seed, asBytes(toJsonText(signedPart)));
  body["sig"] = json::object{{"alg", "ed25519"}, {"value", base64Encode(signature)}};
  return base64Encode(asBytes(toJsonText(body)));
}

inline json::object decodeCertificateForTest(const std::string& certificate) {
  const Bytes bytes = *base64Decode(certificate);
  return parseJson({reinterpret_cast<const char*>(bytes.data()), bytes.size()}).as_object();
}

// A JSON text value as a string; other values as their JSON text.
inline std::string str(const json::value& v) { return v.is_string() ? std::string(v.get_string()) : toJsonText(v); }

// A time in epoch milliseconds as the ISO text certificates and trust records hold.
inline std::string iso(std::int64_t ms) { return LocalDateTime::fromEpochMicros(ms * 1000).toIsoText(); }

inline std::string encodeCertificate(const json::object& cert) { return base64Encode(asBytes(toJsonText(cert))); }

}  // namespace ostrel::testing
