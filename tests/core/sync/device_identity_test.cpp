/*
 * Checks that a generated device identity, its keys and its self-issued certificate agree, and
 * that they are rejected once they no longer do. The certificate travels as encoded JSON, so the
 * tests decode it, change one value, encode it again and ask whether it still verifies. Support
 * helpers build and sign certificates that the generator itself would not produce. The current
 * time is an argument of the calls that depend on it, which keeps expiry independent of the clock.
 */
#include "core/sync/device_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "core/crypto/base64.h"
#include "core/crypto/ed25519_signature.h"
#include "tests/core/sync/sync_test_support.h"

namespace ostrel {
namespace {

using testing::decodeCertificateForTest;
using testing::encodeCertificate;

// A fixed time in milliseconds since the epoch, used for issuing and for checking alike.
constexpr std::int64_t kNow = 1'760'000'000'000;
constexpr std::int64_t kDayMs = 86'400'000;

using testing::iso;

TEST(DeviceIdentityTest, GeneratedIdentityCarriesAVerifiableCertificateOfItsOwnKeys) {
  const DeviceIdentity identity = DeviceIdentity::generate("Laptop", kNow);
  EXPECT_TRUE(std::regex_match(identity.deviceId, std::regex("^[0-9a-f]{32}$")));
  EXPECT_TRUE(identity.isSelfConsistent());
  EXPECT_FALSE(identity.needsV2Migration(kNow));
  EXPECT_TRUE(DeviceIdentity::isCertificateValid(identity.certificate, kNow));

  const json::object cert = decodeCertificateForTest(identity.certificate);
  std::vector<std::string> keys;
  for (const auto& member : cert) keys.emplace_back(member.key());
  // Compares the member names in order as well as by name, so a member added, dropped or moved in
  // the certificate shows up here.
  EXPECT_THAT(keys,
              ::testing::ElementsAre("version", "deviceId", "suite", "keys", "issuedAt", "expiresAt", "issuer", "sig"));
  EXPECT_EQ(testing::str(cert.at("version")), "2.0");
  EXPECT_EQ(testing::str(cert.at("deviceId")), identity.deviceId);
  EXPECT_EQ(testing::str(cert.at("issuer")), identity.deviceId);
  EXPECT_EQ(testing::str(cert.at("issuedAt")), iso(kNow));
  EXPECT_EQ(testing::str(cert.at("expiresAt")), iso(kNow + 365 * kDayMs));
  // The position in the list matters: the X25519 key comes first and the Ed25519 key second.
  EXPECT_EQ(testing::str(cert.at("keys").at(0).at("pub")), identity.x25519PublicB64);
  EXPECT_EQ(testing::str(cert.at("keys").at(1).at("pub")), identity.ed25519PublicB64);

  const std::string full = DeviceIdentity::fullCertificateFingerprintHex(identity.certificate);
  EXPECT_TRUE(std::regex_match(full, std::regex("^[0-9A-F]{64}$")));
  // The short fingerprint is the first 16 of the 64 hexadecimal digits, that is 8 of the 32 bytes.
  EXPECT_EQ(identity.fingerprint, full.substr(0, 16));
  EXPECT_EQ(DeviceIdentity::shortFingerprint(identity.certificate), identity.fingerprint);
}

TEST(DeviceIdentityTest, ChangingAnySignedValueInvalidatesTheCertificate) {
  const DeviceIdentity identity = DeviceIdentity::generate("Laptop", kNow);
  const json::object original = decodeCertificateForTest(identity.certificate);
  // Edited values keep a plausible form where they can, such as keys of the right 32 bytes or an
  // expiry moved later, so that it is the signature that no longer fits. Other rows break the
  // structure: a signature of 63 bytes instead of 64, an unknown algorithm, a missing list or a
  // suite of the wrong type.
  const std::vector<std::pair<const char*, std::function<void(json::object&)>>> edits = {
      {"deviceId",
       [](json::object& c) {
         // Another first character, whatever the random id starts with.
         std::string id(c["deviceId"].as_string());
         id[0] = id[0] == '0' ? '1' : '0';
         c["deviceId"] = id;
       }},
      {"issuedAt", [](json::object& c) { c["issuedAt"] = iso(kNow - 1000); }},
      {"expiresAt", [](json::object& c) { c["expiresAt"] = iso(kNow + 400 * kDayMs); }},
      {"issuer", [](json::object& c) { c["issuer"] = "someone"; }},
      {"version", [](json::object& c) { c["version"] = "2.1"; }},
      {"suite", [](json::object& c) { c["suite"] = 2; }},
      {"x25519 pub", [](json::object& c) { c["keys"].as_array()[0].as_object()["pub"] = base64Encode(Bytes(32, 7)); }},
      {"ed25519 pub", [](json::object& c) { c["keys"].as_array()[1].as_object()["pub"] = base64Encode(Bytes(32, 7)); }},
      {"short signature", [](json::object& c) { c["sig"].as_object()["value"] = base64Encode(Bytes(63, 1)); }},
      {"other signature alg", [](json::object& c) { c["sig"].as_object()["alg"] = "rsa"; }},
      {"no keys", [](json::object& c) { c.erase("keys"); }},
      {"suite as text", [](json::object& c) { c["suite"] = "1"; }},
  };
  for (const auto& [name, edit] : edits) {
    // A new copy for each row, so that edits do not add up and each one has to cause the refusal
    // by itself.
    json::object cert = original;
    edit(cert);
    EXPECT_FALSE(DeviceIdentity::isCertificateValid(encodeCertificate(cert), kNow)) << name;
  }
  // The values are checked, not the text: reordered keys still verify.
  json::object reordered;
  // Inserts the members from last to first. The certificate can verify only if the signed bytes
  // are rebuilt from the values in a fixed order and not taken from the received text.
  for (auto it = original.end(); it != original.begin();) {
    --it;
    reordered[it->key()] = it->value();
  }
  EXPECT_TRUE(DeviceIdentity::isCertificateValid(encodeCertificate(reordered), kNow));
}

TEST(DeviceIdentityTest, ExpiryIsTheOnlyTimeChecked) {
  const DeviceIdentity identity = DeviceIdentity::generate("Laptop", kNow);
  const std::int64_t expiry = kNow + 365 * kDayMs;
  EXPECT_TRUE(DeviceIdentity::isCertificateValid(identity.certificate, expiry - 1000));
  EXPECT_FALSE(DeviceIdentity::isCertificateValid(identity.certificate, expiry + 1000));
  // Keys and certificate still match, yet an expired certificate is enough to require migration.
  EXPECT_TRUE(identity.needsV2Migration(expiry + 1000));
  // Issued tomorrow, checked today.
  const DeviceIdentity future = DeviceIdentity::generate("Laptop", kNow + kDayMs);
  EXPECT_TRUE(DeviceIdentity::isCertificateValid(future.certificate, kNow));
}

TEST(DeviceIdentityTest, TheLastEd25519KeyOfTheListSigns) {
  const Ed25519KeyPair first = generateEd25519KeyPair();
  const Ed25519KeyPair last = generateEd25519KeyPair();
  // The body lists the X25519 key and the first Ed25519 key; the second one is appended below
  // before signing. Both signatures are correct for their own key, so the two checks differ only
  // in which listed key the verifier picks.
  json::object body = testing::certificateBody("abc", base64Encode(Bytes(32, 1)), base64Encode(first.publicKey),
                                               iso(kNow), iso(kNow + kDayMs));
  body["keys"].as_array().emplace_back(json::object{{"alg", "ed25519"}, {"pub", base64Encode(last.publicKey)}});
  EXPECT_TRUE(DeviceIdentity::isCertificateValid(testing::signCertificate(body, last.seed), kNow));
  EXPECT_FALSE(DeviceIdentity::isCertificateValid(testing::signCertificate(body, first.seed), kNow));
}

TEST(DeviceIdentityTest, OlderCertificatesAreRecognised) {
  const auto encode = [](const json::object& o) { return encodeCertificate(o); };
  // Either version 1.0 or a public key without a signature marks the old form, and a null
  // signature counts as none. Unreadable input is neither legacy nor valid, so a caller cannot
  // take one answer as the opposite of the other.
  EXPECT_TRUE(DeviceIdentity::isLegacyV1Certificate(encode({{"version", "1.0"}})));
  EXPECT_TRUE(DeviceIdentity::isLegacyV1Certificate(encode({{"publicKey", "abc"}})));
  EXPECT_TRUE(DeviceIdentity::isLegacyV1Certificate(encode({{"publicKey", "abc"}, {"sig", nullptr}})));
  EXPECT_FALSE(DeviceIdentity::isLegacyV1Certificate(
      encode({{"version", "2.0"}, {"publicKey", "abc"}, {"sig", json::object{{"alg", "ed25519"}}}})));
  EXPECT_FALSE(DeviceIdentity::isLegacyV1Certificate(""));
  EXPECT_FALSE(DeviceIdentity::isLegacyV1Certificate("not base64!"));
  EXPECT_FALSE(DeviceIdentity::isCertificateValid("not base64!", kNow));
  EXPECT_FALSE(DeviceIdentity::isLegacyV1Certificate(DeviceIdentity::generate("x", kNow).certificate));
}

TEST(DeviceIdentityTest, FingerprintsAreGroupedForDisplay) {
  EXPECT_EQ(DeviceIdentity::groupFingerprintHexForDisplay("0123456789ABCDEF"), "0123456789ABCDEF");
  // Trimming leaves 20 digits, which are split from the left into groups of 8, 8 and 4. The
  // 16-digit short form above stays in one piece.
  EXPECT_EQ(DeviceIdentity::groupFingerprintHexForDisplay(" 0123456789ABCDEF0123 "), "01234567 89ABCDEF 0123");
  const std::string full(64, 'A');
  EXPECT_EQ(DeviceIdentity::groupFingerprintHexForDisplay(full),
            "AAAAAAAA AAAAAAAA AAAAAAAA AAAAAAAA AAAAAAAA AAAAAAAA AAAAAAAA AAAAAAAA");
  EXPECT_EQ(DeviceIdentity::fullCertificateFingerprintHex("   "), "");
}

TEST(DeviceIdentityTest, KeysThatDoNotMatchMakeTheIdentityUnusable) {
  const DeviceIdentity good = DeviceIdentity::generate("Laptop", kNow);
  const DeviceIdentity other = DeviceIdentity::generate("Other", kNow);
  // Each row leaves the identity with parts that do not belong together or are missing. The other
  // device's certificate is valid in itself, so the refusal must come from comparing it with the
  // keys and id held here, not from its signature.
  const std::vector<std::pair<const char*, std::function<void(DeviceIdentity&)>>> damage = {
      {"edited ed25519 public", [](DeviceIdentity& d) { d.ed25519PublicB64 = base64Encode(Bytes(32, 3)); }},
      {"no x25519 private", [](DeviceIdentity& d) { d.x25519Private = {}; }},
      {"no seed", [](DeviceIdentity& d) { d.ed25519Seed = {}; }},
      {"another device's certificate", [&](DeviceIdentity& d) { d.certificate = other.certificate; }},
      {"another device id", [&](DeviceIdentity& d) { d.deviceId = other.deviceId; }},
  };
  for (const auto& [name, edit] : damage) {
    // Works on a clone, so the damage of one row does not reach the next.
    DeviceIdentity identity = good.clone();
    edit(identity);
    EXPECT_TRUE(identity.needsV2Migration(kNow)) << name;
  }
}

}  // namespace
}  // namespace ostrel
