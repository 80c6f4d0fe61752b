#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/errors.h"
#include "core/sync/device_identity.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "tests/core/sync/sync_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TestDevice;
using Kind = TrustValidationResult::Kind;

constexpr std::int64_t kTrustedNow = 1'700'000'000'000;

using testing::iso;

class TrustedDevicesTest : public ::testing::Test {
 protected:
  void trust(const DeviceIdentity& who) {
    device.trust->trustDevice(who.deviceId, who.deviceName, who.certificate, who.fingerprint);
  }
  fs::path listFile() const { return device.folder.path() / kTrustedDevicesFileName; }

  TestDevice device;
  DeviceIdentity peer = DeviceIdentity::generate("Peer phone", kTrustedNow);
  DeviceIdentity other = DeviceIdentity::generate("Peer phone", kTrustedNow);
};

TEST_F(TrustedDevicesTest, APeerIsValidatedByItsWholeCertificate) {
  trust(peer);
  // A certificate of the trusted device id signed by other keys: what an
  // impostor that learnt the id and the name would present.
  const std::string reissued =
      testing::signCertificate(testing::certificateBody(peer.deviceId, other.x25519PublicB64, other.ed25519PublicB64,
                                                        iso(kTrustedNow), iso(kTrustedNow + 1000000)),
                               other.ed25519Seed);
  const std::string legacy = testing::encodeCertificate({{"version", "1.0"}, {"deviceId", peer.deviceId}});

  struct Case {
    const char* name;
    std::string certificate;
    std::string deviceId;
    std::string fingerprint;
    Kind expected;
  };
  const std::vector<Case> cases = {
      {"trusted peer", peer.certificate, peer.deviceId, peer.fingerprint, Kind::trusted},
      {"unknown peer of the same name", other.certificate, other.deviceId, other.fingerprint, Kind::requiresApproval},
      {"claimed fingerprint of another certificate", peer.certificate, peer.deviceId, other.fingerprint,
       Kind::certificateChanged},
      {"new certificate under the trusted id", reissued, peer.deviceId, DeviceIdentity::shortFingerprint(reissued),
       Kind::certificateChanged},
      {"certificate of another id", other.certificate, peer.deviceId, other.fingerprint, Kind::certificateChanged},
      {"older format", legacy, peer.deviceId, DeviceIdentity::shortFingerprint(legacy), Kind::outdatedPeerIdentity},
      {"not a certificate", "garbage", peer.deviceId, peer.fingerprint, Kind::certificateChanged},
  };
  for (const Case& c : cases) {
    const TrustValidationResult result =
        device.trust->validatePeerCertificate(c.certificate, c.deviceId, c.fingerprint);
    EXPECT_EQ(result.kind, c.expected) << c.name;
    EXPECT_EQ(result.isValid, c.expected == Kind::trusted) << c.name;
    EXPECT_EQ(result.requiresApproval, c.expected == Kind::requiresApproval) << c.name;
  }
  EXPECT_EQ(device.trust->validatePeerCertificate(reissued, peer.deviceId, DeviceIdentity::shortFingerprint(reissued))
                .errorMessage,
            kCertificateChangedMessage);
  EXPECT_EQ(device.trust->validatePeerCertificate(legacy, peer.deviceId, "").errorMessage,
            kOutdatedPeerIdentityMessage);
}

TEST_F(TrustedDevicesTest, AStoredFingerprintAloneDoesNotTrustACertificate) {
  trust(peer);
  // A record whose short fingerprint matches a certificate it does not hold,
  // as a 64-bit prefix collision would give.
  device.trust->untrustAllDevices();
  TrustedDeviceList(device.folder.path())
      .saveTrustedDevices({TrustedDevice{peer.deviceId, "Peer phone", other.certificate, peer.fingerprint,
                                         LocalDateTime{}, LocalDateTime{}, true}});
  EXPECT_EQ(device.trust->validatePeerCertificate(peer.certificate, peer.deviceId, peer.fingerprint).kind,
            Kind::certificateChanged);
  EXPECT_FALSE(device.trust->isCertificateTrusted(peer.certificate));
  EXPECT_TRUE(device.trust->isCertificateTrusted(other.certificate));
}

TEST_F(TrustedDevicesTest, TrustingAgainReplacesTheRecordAndItsFirstSeen) {
  trust(other);
  trust(peer);
  device.clock.advance(60'000);
  device.trust->trustDevice(peer.deviceId, "Renamed", peer.certificate, peer.fingerprint);
  const auto devices = device.trust->getTrustedDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].deviceId, other.deviceId);
  EXPECT_EQ(devices[1].deviceName, "Renamed");
  EXPECT_EQ(devices[1].firstSeen, LocalDateTime::fromEpochMicros(device.clock.peekMs() * 1000));
  EXPECT_TRUE(devices[1].isTrusted);

  // The file holds exactly the record's seven keys, in order.
  const Bytes bytes = utils::readFile(listFile());
  const json::value file = parseJson({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  std::vector<std::string> keys;
  for (const auto& member : file.as_array()[0].as_object()) keys.emplace_back(member.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("deviceId", "deviceName", "certificate", "fingerprint", "firstSeen",
                                           "lastSeen", "isTrusted"));
}

// The name in a peer's hello or identity is whatever the peer claims: it is
// kept as one short line, never with controls or with bidirectional overrides
// that would turn the names and labels around it, and markup stays text.
struct ClaimedName {
  const char* what;
  std::string claimed;
  std::string kept;
};
// The 66 noncharacters: U+FDD0 to U+FDEF, and the last two code points of
// every plane.
std::string everyNoncharacter() {
  std::u32string all;
  for (char32_t c = 0xFDD0; c <= 0xFDEF; ++c) all += c;
  for (char32_t plane = 0; plane <= 0x10; ++plane) all += {plane << 16 | 0xFFFE, plane << 16 | 0xFFFF};
  return utils::toUtf8(all);
}

const std::vector<ClaimedName>& hostileNames() {
  static const std::vector<ClaimedName> names = {
      {"right-to-left override", "\u202Eexe.anna\u202C laptop", "exe.anna laptop"},
      {"every bidirectional control", "Bob\u2066\u2067\u2068\u2069\u200E\u200F\u061C\u202A\u202B\u202D laptop",
       "Bob laptop"},
      {"markup", "<b>Bob</b><img src=x>", "<b>Bob</b><img src=x>"},
      {"controls of both ranges",
       "\x01"
       "Bob\x1b[31m\r\nlaptop\x7f\u0085\u009b",
       "Bob [31m laptop"},
      {"nothing but controls", " \u202E\t\u200F ", "Unknown Device"},
      {"noncharacters", "Bob" + everyNoncharacter() + " laptop\uFFFE", "Bob laptop"},
      {"nothing but noncharacters", everyNoncharacter(), "Unknown Device"},
      {"the characters beside them", "Bob\uFDCF\uFDF0\uFFFD\U0001FFFD", "Bob\uFDCF\uFDF0\uFFFD\U0001FFFD"},
      {"too long", std::string(200, 'W'), std::string(80, 'W') + "\u2026"},
      {"plain", "Anna's phone ü", "Anna's phone ü"},
  };
  return names;
}

TEST(PeerDeviceNameTest, AClaimedNameIsKeptAsOneCleanLine) {
  for (const ClaimedName& c : hostileNames()) EXPECT_EQ(peerDeviceName(c.claimed), c.kept) << c.what;
  EXPECT_EQ(peerDeviceName("Bob\xff"), "Bob\uFFFD") << "bytes that are not UTF-8";
}

TEST_F(TrustedDevicesTest, APeerIsStoredUnderItsCleanedName) {
  for (const ClaimedName& c : hostileNames()) {
    SCOPED_TRACE(c.what);
    device.trust->trustDevice(peer.deviceId, c.claimed, peer.certificate, peer.fingerprint);
    EXPECT_EQ(device.trust->getTrustedDevice(peer.deviceId)->deviceName, c.kept);
    // A name reported later (a session renaming an unknown device) is cleaned alike.
    device.trust->updateDeviceName(peer.deviceId, "Renamed\u202E" + c.claimed);
    EXPECT_TRUE(device.trust->getTrustedDevice(peer.deviceId)->deviceName.starts_with("Renamed"));
    EXPECT_EQ(device.trust->getTrustedDevice(peer.deviceId)->deviceName.find("\u202E"), std::string::npos);
  }
  // A file that already holds such a name (written before, or by hand) reads cleaned.
  for (const ClaimedName& c : hostileNames()) {
    SCOPED_TRACE(c.what);
    TrustedDevice stored = *device.trust->getTrustedDevice(peer.deviceId);
    stored.deviceName = c.claimed;
    TrustedDeviceList(device.folder.path()).saveTrustedDevices({stored});
    EXPECT_EQ(device.trust->getTrustedDevice(peer.deviceId)->deviceName, c.kept);
  }
}

TEST_F(TrustedDevicesTest, OnlyValidCertificatesOfTheDeviceAreTrusted) {
  EXPECT_THROW(device.trust->trustDevice(peer.deviceId, "x", other.certificate, other.fingerprint), ArgumentError);
  EXPECT_THROW(device.trust->trustDevice(peer.deviceId, "x", peer.certificate, other.fingerprint), ArgumentError);
  EXPECT_THROW(device.trust->trustDevice(peer.deviceId, "x", "garbage", peer.fingerprint), ArgumentError);
  EXPECT_TRUE(device.trust->getTrustedDevices().empty());
}

TEST_F(TrustedDevicesTest, RecordsAreRenamedSeenAndRemovedOneByOne) {
  trust(peer);
  trust(other);
  device.clock.advance(5000);
  device.trust->updateLastSeen(peer.deviceId);
  device.trust->updateDeviceName(peer.deviceId, "  Kitchen tablet ");
  device.trust->updateDeviceName(other.deviceId, "   ");
  const Bytes before = utils::readFile(listFile());
  device.trust->updateDeviceName("unknown", "Name");
  device.trust->updateLastSeen("unknown");
  EXPECT_EQ(utils::readFile(listFile()), before);

  auto record = device.trust->getTrustedDevice(peer.deviceId);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->deviceName, "Kitchen tablet");
  EXPECT_EQ(record->lastSeen, LocalDateTime::fromEpochMicros(device.clock.peekMs() * 1000));
  EXPECT_LT(record->firstSeen, record->lastSeen);
  EXPECT_EQ(device.trust->getTrustedDevice(other.deviceId)->deviceName, "Peer phone");

  // A fresh manager (a restart) removes one and keeps the other.
  device.restart();
  device.trust->untrustDevice(peer.deviceId);
  EXPECT_FALSE(device.trust->isDeviceTrusted(peer.deviceId));
  EXPECT_TRUE(device.trust->isDeviceTrusted(other.deviceId));
  device.trust->untrustAllDevices();
  EXPECT_TRUE(device.trust->getTrustedDevices().empty());
}

TEST_F(TrustedDevicesTest, ARecordMarkedUntrustedNeedsApproval) {
  TrustedDeviceList(device.folder.path())
      .saveTrustedDevices({TrustedDevice{peer.deviceId, "Peer", peer.certificate, peer.fingerprint, LocalDateTime{},
                                         LocalDateTime{}, false}});
  EXPECT_FALSE(device.trust->isDeviceTrusted(peer.deviceId));
  EXPECT_FALSE(device.trust->isCertificateTrusted(peer.certificate));
  EXPECT_TRUE(device.trust->getTrustedDevice(peer.deviceId));
  EXPECT_EQ(device.trust->validatePeerCertificate(peer.certificate, peer.deviceId, peer.fingerprint).kind,
            Kind::requiresApproval);
}

TEST_F(TrustedDevicesTest, AnUnreadableFileTrustsNobodyAndIsKeptAsideOnTheNextChange) {
  const std::vector<std::string> unreadable = {
      "{not json",
      R"([{"deviceId":"a","deviceName":"b","certificate":"c","fingerprint":"d","firstSeen":"2024-01-01T00:00:00.000","lastSeen":"2024-01-01T00:00:00.000"}])",
      R"([{"deviceId":"a","deviceName":"b","certificate":"c","fingerprint":"d","firstSeen":"yesterday","lastSeen":"2024-01-01T00:00:00.000","isTrusted":true}])",
      R"([{"deviceId":1,"deviceName":"b","certificate":"c","fingerprint":"d","firstSeen":"2024-01-01T00:00:00.000","lastSeen":"2024-01-01T00:00:00.000","isTrusted":true}])",
  };
  for (const std::string& text : unreadable) {
    SCOPED_TRACE(text);
    TestDevice fresh;
    const fs::path file = fresh.folder.path() / kTrustedDevicesFileName;
    utils::writeFile(file, asBytes(text));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(fresh.trust->getTrustedDevices().empty());
    EXPECT_FALSE(fresh.trust->isDeviceTrusted("a"));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("Error loading trusted devices"));

    fresh.trust->trustDevice(peer.deviceId, peer.deviceName, peer.certificate, peer.fingerprint);
    EXPECT_EQ(fresh.trust->getTrustedDevices().size(), 1u);
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(fresh.folder.path()))
      if (entry.path().filename().string().starts_with(".trusted_devices.json.unreadable-"))
        kept = utils::readFile(entry.path()) == Bytes(text.begin(), text.end());
    EXPECT_TRUE(kept);
  }
}

TEST_F(TrustedDevicesTest, AFailedWriteReachesTheCaller) {
  // A storage folder that cannot be made: its path is a file.
  const fs::path blocked = device.folder.path() / "blocked";
  utils::writeFile(blocked, asBytes("x"));
  TrustManager manager(TrustManager::Dependencies{
      SecureKeyStore(device.keys), &device.clock, [blocked] { return blocked / "sub"; }, {}});
  EXPECT_ANY_THROW(manager.trustDevice(peer.deviceId, peer.deviceName, peer.certificate, peer.fingerprint));
  EXPECT_FALSE(manager.isDeviceTrusted(peer.deviceId));
}

}  // namespace
}  // namespace ostrel
