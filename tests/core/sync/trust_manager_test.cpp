/*
 * Tests the life of a device's identity: made on first use, loaded on later runs, replaced when it
 * can no longer be used. It lives in two places, a JSON file with the public part and a key-store
 * entry with the private keys, and the tests damage one or the other and watch what the next load
 * does. A loaded manager keeps its identity in memory, so a change on disk is seen only after
 * restart(), which builds a new manager over the same folder, key store and clock.
 */
#include "core/sync/trust_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/crypto/base64.h"
#include "core/utils/files.h"
#include "tests/core/sync/sync_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TestDevice;

// 24 x 60 x 60 x 1000 ms.
constexpr std::int64_t kTrustDayMs = 86'400'000;
const std::string kPrivateEntry(kIdentityPrivateKeyEntry);

json::object readJsonFile(const fs::path& path) {
  const Bytes bytes = utils::readFile(path);
  return parseJson({reinterpret_cast<const char*>(bytes.data()), bytes.size()}).as_object();
}

void writeJsonFile(const fs::path& path, const json::value& value) {
  utils::writeFile(path, asBytes(toJsonText(value)));
}

class DeviceIdentityStoreTest : public ::testing::Test {
 protected:
  fs::path identityFile() const { return device.folder.path() / kDeviceIdentityFileName; }
  TestDevice device;
};

TEST_F(DeviceIdentityStoreTest, IsCreatedOnceWithItsPrivateKeysInTheKeyStoreOnly) {
  const auto identity = device.trust->getDeviceIdentity();
  EXPECT_FALSE(device.trust->identityWasReset());
  EXPECT_EQ(identity->deviceName, testing::kTestSystemDeviceName);
  EXPECT_TRUE(identity->hasPrivateKeys());

  const json::object file = readJsonFile(identityFile());
  std::vector<std::string> keys;
  for (const auto& member : file) keys.emplace_back(member.key());
  // ElementsAre fixes the names, their order and their number, so a private member added to the
  // file would fail here.
  EXPECT_THAT(keys, ::testing::ElementsAre("deviceId", "deviceName", "x25519Public", "ed25519Public", "certificate",
                                           "createdAt", "fingerprint", "privateKeyStorage"));
  const std::string text = toJsonText(file);
  // Both private keys are searched for in base64, the form in which the key-store record below
  // holds the seed. Finding the seed there shows that the search text is the right one.
  EXPECT_EQ(text.find(base64Encode(identity->x25519Private)), std::string::npos);
  EXPECT_EQ(text.find(base64Encode(identity->ed25519Seed)), std::string::npos);
  const std::string record = *device.keys->valueOf(kPrivateEntry);
  EXPECT_NE(record.find(base64Encode(identity->ed25519Seed)), std::string::npos);
  // Masked to the permission bits and compared for equality: the owner may read and write, and
  // group and others get nothing.
  EXPECT_EQ(fs::status(identityFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The same process and the next run see the same identity.
  EXPECT_EQ(device.trust->getDeviceIdentity(), identity);
  device.restart();
  const auto reloaded = device.trust->getDeviceIdentity();
  EXPECT_EQ(reloaded->deviceId, identity->deviceId);
  EXPECT_EQ(reloaded->certificate, identity->certificate);
  EXPECT_TRUE(constantTimeEquals(reloaded->ed25519Seed, identity->ed25519Seed));
  EXPECT_FALSE(device.trust->identityWasReset());
}

TEST_F(DeviceIdentityStoreTest, CallersThatOverlapTheFirstLoadShareOneIdentity) {
  // Sized before the threads start, and each thread writes only its own slot, so the vector needs
  // no lock.
  std::vector<std::shared_ptr<const DeviceIdentity>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = device.trust->getDeviceIdentity(); });
  for (auto& thread : threads) thread.join();
  // Compares pointers, not contents: two equal identities made separately would fail. The file is
  // then checked to hold the identity that the callers got.
  for (const auto& identity : seen) EXPECT_EQ(identity, seen.front());
  EXPECT_EQ(testing::str(readJsonFile(identityFile()).at("deviceId")), seen.front()->deviceId);
}

// Changes the file behind the manager's back. The file must already exist, and the edit takes
// effect at the first load after a restart.
void editIdentityFile(TestDevice& device, const std::function<void(json::object&)>& edit) {
  const fs::path path = device.folder.path() / kDeviceIdentityFileName;
  json::object file = readJsonFile(path);
  edit(file);
  writeJsonFile(path, file);
}

// Each case makes the stored identity unusable in another way: keys that do not match, keys
// missing or unreadable, a certificate out of date or of an older version. The outcome must be the
// same: a new device id, the reset reported, and the name the user chose carried over.
TEST(DeviceIdentityReplacementTest, AnUnusableIdentityIsReplacedKeepingItsName) {
  struct Case {
    const char* name;
    std::function<void(TestDevice&)> damage;
  };
  const std::vector<Case> cases = {
      {"edited public key",
       [](TestDevice& d) {
         // The right length for a key, 32 bytes, but not the public half of the stored seed.
         editIdentityFile(d, [](json::object& f) { f["ed25519Public"] = base64Encode(Bytes(32, 9)); });
       }},
      {"private keys absent", [](TestDevice& d) { d.keys->remove(kPrivateEntry); }},
      {"private record damaged", [](TestDevice& d) { d.keys->seed(kPrivateEntry, "{not json"); }},
      {"expired", [](TestDevice& d) { d.clock.advance(366 * kTrustDayMs); }},
      {"older certificate",
       [](TestDevice& d) {
         editIdentityFile(d, [](json::object& f) {
           f["certificate"] = testing::encodeCertificate({{"version", "1.0"}});
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDevice device;
    const std::string oldId = device.trust->getDeviceIdentity()->deviceId;
    editIdentityFile(device, [](json::object& f) { f["deviceName"] = "Work laptop"; });
    device.restart();
    // Done after the restart and before the first load, so the new manager meets the damage when
    // it reads. The key store and clock belong to the device, not the manager, and so keep their
    // state over a restart.
    c.damage(device);

    const auto replaced = device.trust->getDeviceIdentity();
    EXPECT_TRUE(device.trust->identityWasReset());
    EXPECT_NE(replaced->deviceId, oldId);
    EXPECT_EQ(replaced->deviceName, "Work laptop");
    EXPECT_FALSE(replaced->needsV2Migration(device.clock.nowMs()));
    // Stored: the next run loads the new one without another reset.
    device.trust->getDeviceIdentity();
    // The flag speaks of the latest call. The call that replaced the identity left it true; this
    // one found a good identity and set it back to false.
    EXPECT_FALSE(device.trust->identityWasReset());
    device.restart();
    EXPECT_EQ(device.trust->getDeviceIdentity()->deviceId, replaced->deviceId);
    EXPECT_FALSE(device.trust->identityWasReset());
  }
}

// A key store that cannot answer is not the same as one without the entry. Taking it for empty
// would replace a good identity, and every peer that knows this device would see a stranger, so
// the load throws and leaves file and entries as they were.
TEST(DeviceIdentityReplacementTest, NothingIsCreatedWhileTheKeyStoreCannotAnswer) {
  {
    SCOPED_TRACE("fresh installation");
    TestDevice device;
    device.keys->setUnavailable(true);
    EXPECT_THROW(device.trust->getDeviceIdentity(), KeyStoreError);
    EXPECT_FALSE(fs::exists(device.folder.path() / kDeviceIdentityFileName));
  }
  {
    SCOPED_TRACE("existing identity");
    TestDevice device;
    const std::string id = device.trust->getDeviceIdentity()->deviceId;
    // Taken before the failure so that file and entries can be compared whole afterwards. Once the
    // store answers again, the same device id must load without a reset.
    const Bytes before = utils::readFile(device.folder.path() / kDeviceIdentityFileName);
    const auto storedKeys = device.keys->entries();
    device.restart();
    device.keys->setUnavailable(true);
    EXPECT_THROW(device.trust->getDeviceIdentity(), KeyStoreError);
    EXPECT_EQ(utils::readFile(device.folder.path() / kDeviceIdentityFileName), before);
    EXPECT_EQ(device.keys->entries(), storedKeys);
    device.keys->setUnavailable(false);
    EXPECT_EQ(device.trust->getDeviceIdentity()->deviceId, id);
    EXPECT_FALSE(device.trust->identityWasReset());
  }
  {
    SCOPED_TRACE("store that forgets at exit");
    TestDevice device;
    // Such a store accepts entries but would lose them, and the next run would find a file without
    // its keys. It is refused before anything is put into it.
    device.keys->setKeepsEntriesAfterExit(false);
    EXPECT_THROW(device.trust->getDeviceIdentity(), KeyStoreError);
    EXPECT_TRUE(device.keys->entries().empty());
  }
  {
    SCOPED_TRACE("key-store write fails");
    TestDevice device;
    device.keys->setFailWrites(true);
    EXPECT_ANY_THROW(device.trust->getDeviceIdentity());
    // A file without its private keys would be an unusable identity, so none may remain when the
    // keys could not be stored.
    EXPECT_FALSE(fs::exists(device.folder.path() / kDeviceIdentityFileName));
  }
}

TEST(DeviceIdentityReplacementTest, InlineKeysOfAnOlderFileMoveToTheKeyStore) {
  TestDevice device;
  const auto original = device.trust->getDeviceIdentity();
  const std::string record = *device.keys->valueOf(kPrivateEntry);
  device.keys->remove(kPrivateEntry);
  // Rebuilds the older layout from a current identity: the same private record, placed in the file
  // and gone from the key store.
  editIdentityFile(device, [&](json::object& f) {
    f["privateKeyStorage"] = "json_inline_v1";
    f["privateKey"] = record;
  });
  device.restart();

  const auto loaded = device.trust->getDeviceIdentity();
  EXPECT_FALSE(device.trust->identityWasReset());
  EXPECT_EQ(loaded->deviceId, original->deviceId);
  // The record arrives unchanged, and only then is the inline copy gone from the file. Moving the
  // keys does not count as a reset, so the device id stays.
  EXPECT_EQ(device.keys->valueOf(kPrivateEntry), record);
  const json::object file = readJsonFile(device.folder.path() / kDeviceIdentityFileName);
  EXPECT_FALSE(file.contains("privateKey"));
  EXPECT_EQ(testing::str(file.at("privateKeyStorage")), kPrivateKeysInKeyStore);
}

TEST(DeviceIdentityReplacementTest, AnUnknownNameTakesTheSystemName) {
  TestDevice device;
  const std::string id = device.trust->getDeviceIdentity()->deviceId;
  // This name is treated as no name at all. Only the name is replaced, also in the file; the
  // device id stays the same.
  editIdentityFile(device, [](json::object& f) { f["deviceName"] = "Unknown Device"; });
  device.restart();
  EXPECT_EQ(device.trust->getDeviceIdentity()->deviceName, testing::kTestSystemDeviceName);
  EXPECT_EQ(device.trust->getDeviceIdentity()->deviceId, id);
  EXPECT_EQ(testing::str(readJsonFile(device.folder.path() / kDeviceIdentityFileName).at("deviceName")),
            testing::kTestSystemDeviceName);
}

TEST(DeviceIdentityReplacementTest, AnUnreadableFileIsKeptAsideAndANewIdentityMade) {
  TestDevice device;
  utils::writeFile(device.folder.path() / kDeviceIdentityFileName, asBytes("{broken"));
  const auto identity = device.trust->getDeviceIdentity();
  // No reset is reported here, unlike in the cases where the old file could still be parsed and
  // its identity was found unusable.
  EXPECT_FALSE(device.trust->identityWasReset());
  bool keptAside = false;
  // The rest of the file name after the prefix is not known to the test, so the folder is
  // searched. The content must be the broken text, byte for byte.
  for (const auto& entry : fs::directory_iterator(device.folder.path()))
    if (entry.path().filename().string().starts_with(".device_identity.json.unreadable-"))
      keptAside = utils::readFile(entry.path()) == Bytes{'{', 'b', 'r', 'o', 'k', 'e', 'n'};
  EXPECT_TRUE(keptAside);
  EXPECT_EQ(testing::str(readJsonFile(device.folder.path() / kDeviceIdentityFileName).at("deviceId")),
            identity->deviceId);
}

TEST(DeviceDisplayNameTest, SettingsNameThenIdentityNameThenSystemName) {
  TestDevice device;
  Settings settings;
  EXPECT_EQ(device.trust->deviceNameForSignalingDisplay(settings), testing::kTestSystemDeviceName);
  // Outer spaces are trimmed before the name is used.
  settings.deviceName = "  Laptop ";
  EXPECT_EQ(device.trust->deviceNameForSignalingDisplay(settings), "Laptop");
  EXPECT_EQ(device.trust->getIdentityForSharing(settings).deviceName, "Laptop");

  device.trust->getDeviceIdentity();
  editIdentityFile(device, [](json::object& f) { f["deviceName"] = "Stored name"; });
  device.restart();
  // Asking for the display name does not load the identity, so the name stored in the file is not
  // seen yet and the system name is given.
  EXPECT_EQ(device.trust->deviceNameForSignalingDisplay(Settings{}), testing::kTestSystemDeviceName);  // not loaded yet
  device.trust->getDeviceIdentity();
  // A name of only white space is empty after trimming and counts as not set, so the identity's
  // name is next in line.
  settings.deviceName = " \t ";
  EXPECT_EQ(device.trust->deviceNameForSignalingDisplay(settings), "Stored name");
  const SharedIdentity shared = device.trust->getIdentityForSharing(settings);
  const auto identity = device.trust->getDeviceIdentity();
  EXPECT_EQ(shared.deviceName, "Stored name");
  EXPECT_EQ(shared.deviceId, identity->deviceId);
  EXPECT_EQ(shared.certificate, identity->certificate);
  EXPECT_EQ(shared.fingerprint, identity->fingerprint);
}

}  // namespace
}  // namespace ostrel
