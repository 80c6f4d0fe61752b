/*
 * Checks the three side files that live in a vault's folder: explicit rights, sync policy and
 * audit log. Each is JSON sealed with AES-GCM under a key held in the secure key store. The key is
 * drawn on the first write, and a file that cannot be opened is refused for reading and changing
 * until it is set aside. Fixtures point a real storage object at a temporary folder and a fake key
 * store, while helpers seal and open files directly, so tests can plant damaged contents and see
 * the exact stored text. The last part covers the timestamps used by audit entries.
 */
#include "core/rights/vault_rights_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/rights/rights_errors.h"
#include "core/rights/rights_service.h"
#include "core/rights/rights_sidecar_key.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "platform/fake/fake_secure_key_store.h"

namespace fs = std::filesystem;

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using L = ItemRightLevel;

const std::string kKeyEntry(kRightsSidecarKeyEntry);

class VaultRightsStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the six X
    // characters in place.
    char pattern[] = "/tmp/ostrel-rights-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  // Stores a key before the storage has drawn one, so that a test can seal files itself which the
  // storage is then able to open.
  void seedKey(const Bytes& key) { fake->seed(kKeyEntry, base64Encode(key)); }
  // Both the lookup and the decoding are dereferenced unchecked, so the entry must exist and hold
  // valid base64.
  Bytes storedKey() const { return *base64Decode(*fake->valueOf(kKeyEntry)); }
  // Writes the side file as another program or device would.
  void writeSealed(RightsSideFile file, std::string_view plain, const Bytes& key) {
    // Goes around the storage's own checks and uses it only for the path, which lets a test write
    // text that the storage would not produce.
    utils::writeFile(storage.filePath(file), sealOstrelVaultAesGcm(kRightsSidecarMagic, asBytes(plain), key));
  }
  // Shows the JSON as stored, including the entries that the load methods leave out.
  std::string openedText(RightsSideFile file) const {
    const SecureBytes plain =
        openOstrelVaultAesGcm(utils::readFile(storage.filePath(file)), kRightsSidecarMagic, storedKey());
    return std::string(secretText(plain));
  }
  Bytes fileBytes(RightsSideFile file) const { return utils::readFile(storage.filePath(file)); }

  fs::path folder;
  // Declared before service, whose initialiser takes this pointer.
  std::shared_ptr<platform::FakeSecureKeyStore> fake = std::make_shared<platform::FakeSecureKeyStore>();
  RightsService service{SecureKeyStore(fake), [] { return std::int64_t{0}; }};
  // Bound to no folder yet. VaultRightsFilesTest replaces it in SetUp, once the temporary folder
  // exists.
  VaultRightsStorage storage{fs::path(), SecureKeyStore()};
};

// A fixture whose storage is bound to the temporary vault folder.
class VaultRightsFilesTest : public VaultRightsStorageTest {
 protected:
  void SetUp() override {
    // Has to run first, because it sets the folder that the next line uses.
    VaultRightsStorageTest::SetUp();
    storage = service.vaultStorage(folder);
  }
};

TEST_F(VaultRightsFilesTest, FolderWithoutSideFilesHasNothingAndReadsCreateNoKey) {
  EXPECT_THAT(storage.loadExplicitRights(), IsEmpty());
  EXPECT_FALSE(storage.hasAnyRightsDefined());
  EXPECT_EQ(storage.loadSyncPolicy(), VaultSyncPolicyFile{});
  EXPECT_THAT(storage.loadAuditEntries(), IsEmpty());
  // None of the reads above may leave a key behind. Only a write has a reason to draw one.
  EXPECT_FALSE(fake->contains(kKeyEntry));
  // With no file there is nothing to set aside, and this is reported as false and not as an error.
  EXPECT_FALSE(storage.setAsideUnreadable(RightsSideFile::rights));
}

TEST_F(VaultRightsFilesTest, RightsAreSealedPrivateAndReadBack) {
  storage.setExplicitRight({"u", 5, L::rw});
  storage.setExplicitRight({"v", 6, L::none});
  ASSERT_TRUE(fake->contains(kKeyEntry));
  EXPECT_EQ(storedKey().size(), 32u);

  const Bytes first = fileBytes(RightsSideFile::rights);
  EXPECT_TRUE(startsWithMagic(first, kRightsSidecarMagic));
  struct stat st {};
  ASSERT_EQ(::stat(storage.filePath(RightsSideFile::rights).c_str(), &st), 0);
  // The mask strips the file type bits from the mode. What remains must be read and write for the
  // owner and nothing for anybody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(openedText(RightsSideFile::rights),
            R"([{"userId":"u","itemId":5,"right":"RW"},{"userId":"v","itemId":6,"right":"None"}])");

  // A second storage object for the same folder does the reading, so the rights must come from the
  // file and not from anything the first object remembers.
  EXPECT_EQ(service.vaultStorage(folder).loadExplicitRights(),
            (std::vector<ExplicitItemRight>{{"u", 5, L::rw}, {"v", 6, L::none}}));
  EXPECT_TRUE(storage.hasRightsForUser("v")) << "a none right counts";
  EXPECT_FALSE(storage.hasRightsForUser("w"));

  storage.removeExplicitRight("nobody", 1);  // writes anyway, with a fresh nonce
  const Bytes second = fileBytes(RightsSideFile::rights);
  // Bytes 8 to 19 are the twelve-byte nonce that follows the eight-byte magic. AES-GCM loses its
  // protection when a nonce is used twice with one key, so every write needs a new one, even when
  // the contents have not changed.
  EXPECT_NE(std::vector(first.begin() + 8, first.begin() + 20), std::vector(second.begin() + 8, second.begin() + 20));
}

TEST_F(VaultRightsFilesTest, SettingAPairReplacesItAtTheEndAndRemovingTakesEveryCopy) {
  seedKey(generateRandomBytes(32));
  writeSealed(RightsSideFile::rights,
              R"([{"userId":"u","itemId":1,"right":"RO"},{"userId":"u","itemId":2,"right":"RW"},)"
              R"({"userId":"u","itemId":1,"right":"None"}])",
              storedKey());
  EXPECT_EQ(storage.rightsForUser("u").size(), 3u) << "duplicates stay until the pair is touched";
  // Both copies for item 1 go and the new right is added at the end, which leaves item 2 first and
  // item 1 last.
  storage.setExplicitRight({"u", 1, L::rw});
  EXPECT_EQ(storage.loadExplicitRights(), (std::vector<ExplicitItemRight>{{"u", 2, L::rw}, {"u", 1, L::rw}}));
  storage.removeExplicitRight("u", 1);
  EXPECT_EQ(storage.loadExplicitRights(), (std::vector<ExplicitItemRight>{{"u", 2, L::rw}}));
}

TEST_F(VaultRightsFilesTest, EntryThatDoesNotReadIsSkippedAndWrittenBackUntouched) {
  seedKey(generateRandomBytes(32));
  // Three of the four entries do not read: "ro" is not spelt "RO", 7 is no object, and 1.5 is no
  // whole item id. Only the right on item 2 is loaded.
  writeSealed(RightsSideFile::rights,
              R"([{"userId":"u","itemId":1,"right":"ro"},{"userId":"u","itemId":2,"right":"RW"},7,)"
              R"({"userId":"w","itemId":1.5,"right":"RO"}])",
              storedKey());
  EXPECT_EQ(storage.loadExplicitRights(), (std::vector<ExplicitItemRight>{{"u", 2, L::rw}}));

  storage.setExplicitRight({"v", 3, L::ro});
  // All entries keep their place and the new one follows at the end. The number 1.5 comes back as
  // 1.5E0, a different spelling of the same value.
  EXPECT_EQ(openedText(RightsSideFile::rights),
            R"([{"userId":"u","itemId":1,"right":"ro"},{"userId":"u","itemId":2,"right":"RW"},7,)"
            R"({"userId":"w","itemId":1.5E0,"right":"RO"},{"userId":"v","itemId":3,"right":"RO"}])");
  // Setting the same user and item settles the misspelt entry.
  storage.setExplicitRight({"u", 1, L::none});
  // The misspelt entry carried the same user and item, so it was replaced. If it had stayed, the
  // file would hold two entries for that pair.
  EXPECT_EQ(storage.rightsForUser("u"), (std::vector<ExplicitItemRight>{{"u", 2, L::rw}, {"u", 1, L::none}}));
}

// The contents come from a function because the key is drawn inside the test, after the table of
// cases has been set up.
struct UnreadableCase {
  const char* name;
  std::function<Bytes(const Bytes& key)> contents;
};

Bytes sealedText(std::string_view text, const Bytes& key) {
  return sealOstrelVaultAesGcm(kRightsSidecarMagic, asBytes(text), key);
}

class VaultRightsUnreadableTest : public VaultRightsFilesTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(VaultRightsUnreadableTest, FileThatDoesNotReadRefusesReadsAndChangesUntilSetAside) {
  seedKey(generateRandomBytes(32));
  const Bytes bytes = GetParam().contents(storedKey());
  // All three files get the same bytes, so each case must be unreadable as a rights list, as a
  // policy and as an audit log alike.
  for (const RightsSideFile file : {RightsSideFile::rights, RightsSideFile::policy, RightsSideFile::audit})
    utils::writeFile(storage.filePath(file), bytes);

  EXPECT_THROW(storage.loadExplicitRights(), RightsUnreadableError);
  EXPECT_THROW(storage.hasAnyRightsDefined(), RightsUnreadableError);
  EXPECT_THROW(storage.loadSyncPolicy(), RightsUnreadableError);
  EXPECT_THROW(storage.loadAuditEntries(), RightsUnreadableError);
  // The filter must fail as well. Treating the file as empty would give an answer about a user's
  // rights that nobody has set.
  EXPECT_THROW(service.filterForVaultUser({folder, {1}, {}}, "u"), RightsUnreadableError);

  EXPECT_THROW(storage.setExplicitRight({"u", 1, L::rw}), RightsUnreadableError);
  EXPECT_THROW(storage.removeExplicitRight("u", 1), RightsUnreadableError);
  // Replacing the full contents is refused just like a single change, since it would destroy a
  // file that may still be readable with another key.
  EXPECT_THROW(storage.saveExplicitRights({}), RightsUnreadableError);
  EXPECT_THROW(storage.saveSyncPolicy({}), RightsUnreadableError);
  EXPECT_THROW(storage.appendAuditEntry({}), RightsUnreadableError);
  EXPECT_EQ(fileBytes(RightsSideFile::rights), bytes);
  EXPECT_EQ(fileBytes(RightsSideFile::policy), bytes);

  // Setting aside renames the file and does not delete it: its contents remain in the folder under
  // a name starting with .user_rights.json.unreadable-.
  EXPECT_TRUE(storage.setAsideUnreadable(RightsSideFile::rights));
  EXPECT_FALSE(fs::exists(storage.filePath(RightsSideFile::rights)));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ::testing::Contains(::testing::StartsWith(".user_rights.json.unreadable-")));
  // With the old file out of the way the storage starts a new one, which holds just this one
  // right.
  storage.setExplicitRight({"u", 1, L::rw});
  EXPECT_EQ(storage.loadExplicitRights().size(), 1u);
  EXPECT_FALSE(storage.setAsideUnreadable(RightsSideFile::rights)) << "a file that reads stays";
}

// The first four cases fail while the envelope is being opened. The last three open correctly with
// the right key and fail on what is inside: broken JSON, a byte that is not UTF-8, and a plain
// string, which is neither a list nor an object.
INSTANTIATE_TEST_SUITE_P(
    Files, VaultRightsUnreadableTest,
    ::testing::Values(UnreadableCase{"SealedOnAnotherDevice",
                                     [](const Bytes&) { return sealedText("[]", generateRandomBytes(32)); }},
                      UnreadableCase{"ForeignMagic",
                                     [](const Bytes& key) {
                                       // Sealed with the correct key, so it is the different magic
                                       // at the front that has to cause the refusal.
                                       return sealOstrelVaultAesGcm(format_detail::magic8("OTLVLT02"), asBytes("[]"),
                                                                    key);
                                     }},
                      UnreadableCase{"ShorterThanAnEnvelope",
                                     [](const Bytes& key) {
                                       Bytes b = sealedText("[]", key);
                                       // An envelope has at least 36 bytes: 8 of magic, 12 of
                                       // nonce and 16 of authentication tag. This leaves it one
                                       // byte short.
                                       b.resize(35);
                                       return b;
                                     }},
                      UnreadableCase{"FlippedByte",
                                     [](const Bytes& key) {
                                       Bytes b = sealedText("[]", key);
                                       // A single changed bit is enough, because AES-GCM
                                       // authenticates the data and opening fails as a whole.
                                       b.back() ^= 1;
                                       return b;
                                     }},
                      UnreadableCase{"NotJson", [](const Bytes& key) { return sealedText("[{", key); }},
                      UnreadableCase{"NotUtf8", [](const Bytes& key) { return sealedText("[\"\xff\"]", key); }},
                      UnreadableCase{"WrongShape", [](const Bytes& key) { return sealedText("\"text\"", key); }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(VaultRightsFilesTest, FilesWithoutTheirKeyDoNotReadAndNoKeyIsMadeForThem) {
  storage.setExplicitRight({"u", 1, L::rw});
  fake->seed(kKeyEntry, "");  // an empty entry is no key
  // With its key gone the file counts as unreadable and not as empty, so the right set above does
  // not silently vanish.
  EXPECT_THROW(storage.loadExplicitRights(), RightsUnreadableError);
  EXPECT_THROW(storage.setExplicitRight({"u", 2, L::rw}), RightsUnreadableError);
  EXPECT_EQ(*fake->valueOf(kKeyEntry), "") << "no key drawn while a file needs the lost one";
  // Another file of the vault that is absent may start under a new key.
  storage.appendAuditEntry({LocalDateTime{}, "peer"});
  EXPECT_EQ(storedKey().size(), 32u);
  EXPECT_THROW(storage.loadExplicitRights(), RightsUnreadableError) << "sealed under the old key";
}

TEST_F(VaultRightsFilesTest, DamagedKeyEntryIsNeverReplaced) {
  // One value is not base64 at all. The other decodes properly but gives 16 bytes where a key has
  // 32. Unlike an empty entry, both may be the remains of a real key, so no new one is drawn over
  // them.
  for (const std::string& damaged : {std::string("not base64!"), base64Encode(generateRandomBytes(16))}) {
    fake->seed(kKeyEntry, damaged);
    EXPECT_THROW(storage.setExplicitRight({"u", 1, L::rw}), RightsUnreadableError);
    EXPECT_EQ(*fake->valueOf(kKeyEntry), damaged);
    // The write stops before any file is made, so nothing is left behind that was sealed under a
    // key nobody has.
    EXPECT_FALSE(fs::exists(storage.filePath(RightsSideFile::rights)));
  }
  // These 40 bytes are no sealed file, but without a usable key the storage cannot judge that and
  // must refuse to move them.
  utils::writeFile(storage.filePath(RightsSideFile::rights), Bytes(40, 1));
  EXPECT_THROW(storage.setAsideUnreadable(RightsSideFile::rights), RightsUnreadableError);
  EXPECT_TRUE(fs::exists(storage.filePath(RightsSideFile::rights))) << "a bad key says nothing about the file";
}

TEST_F(VaultRightsFilesTest, KeyStoreThatCannotAnswerOrForgetsAtExitRefuses) {
  storage.setExplicitRight({"u", 1, L::rw});
  const auto entries = fake->entries();
  const Bytes sealed = fileBytes(RightsSideFile::rights);

  fake->setUnavailable(true);
  // A store that does not answer is not the same as a file that does not read: the error type
  // differs, so a caller does not take a passing failure for damage and set the file aside.
  EXPECT_THROW(storage.loadExplicitRights(), KeyStoreError);
  EXPECT_THROW(storage.setExplicitRight({"u", 2, L::rw}), KeyStoreError);
  EXPECT_THAT(storage.loadSyncPolicy().userPolicies, IsEmpty()) << "an absent file needs no key";
  // The policy file is still absent, so this write would have to draw a key. As the store cannot
  // be asked, no file may appear.
  EXPECT_THROW(storage.saveSyncPolicy({}), KeyStoreError);
  EXPECT_FALSE(fs::exists(storage.filePath(RightsSideFile::policy)));
  fake->setUnavailable(false);

  fake->setFailWrites(true);
  // Emptying the entry forces the next write to draw a key, which the store then fails to save.
  // The audit file must not be written in that case, since its key would be lost at once.
  fake->seed(kKeyEntry, "");
  EXPECT_THROW(storage.appendAuditEntry({LocalDateTime{}, "peer"}), KeyStoreError);
  EXPECT_FALSE(fs::exists(storage.filePath(RightsSideFile::audit)));
  fake->setFailWrites(false);

  // The in-memory store of a run without a Secret Service reads "unavailable"
  // for this key, so nothing is sealed that the next run could not open.
  fake->seed(kKeyEntry, "");
  fake->setKeepsEntriesAfterExit(false);
  EXPECT_THROW(storage.appendAuditEntry({LocalDateTime{}, "peer"}), KeyStoreError);
  EXPECT_EQ(*fake->valueOf(kKeyEntry), "");
  // The rights file has the same bytes as at the start, so none of the failed calls above rewrote
  // it.
  EXPECT_EQ(fileBytes(RightsSideFile::rights), sealed);
  (void)entries;
}

TEST_F(VaultRightsFilesTest, PolicyRoundTripsAndOneBadUserPolicyMakesItUnreadable) {
  VaultSyncPolicyFile policy = storage.loadSyncPolicy();
  // A reference into the policy, so the change to autoApprove below shows up in the JSON of the
  // policy itself. A new user starts with approval off and inbound updates accepted.
  UserVaultSyncPolicy& created = policy.policyForOrCreate("u");
  EXPECT_FALSE(created.autoApprove);
  EXPECT_TRUE(created.acceptInboundUpdates);
  created.autoApprove = true;
  policy.syncRightsMetadata = true;
  EXPECT_EQ(toJsonText(policy.toJson()),
            R"({"sync_rights_metadata":true,"user_policies":[{"userId":"u","auto_approve":true,)"
            R"("accept_inbound_updates":true}]})");
  policy.setSkipUnassignedWarning("dev1");
  // Setting the same device twice keeps one entry, and the list stays in the order of first
  // setting, dev1 before dev0.
  policy.setSkipUnassignedWarning("dev1");
  policy.setSkipUnassignedWarning("dev0");
  EXPECT_THAT(policy.skipUnassignedDeviceWarnings, ElementsAre("dev1", "dev0"));
  storage.saveSyncPolicy(policy);
  EXPECT_EQ(storage.loadSyncPolicy(), policy);
  EXPECT_TRUE(storage.loadSyncPolicy().shouldSkipUnassignedWarning("dev0"));
  EXPECT_EQ(storage.loadSyncPolicy().policyFor("nobody"), nullptr);

  // The second user policy has no userId. In the rights list such an entry would merely be
  // skipped, but here it makes the whole file unreadable, because a dropped policy would put its
  // user back on the defaults.
  writeSealed(RightsSideFile::policy,
              R"({"user_policies":[{"userId":"u","accept_inbound_updates":false},{"auto_approve":true}]})",
              storedKey());
  EXPECT_THROW(storage.loadSyncPolicy(), RightsUnreadableError) << "u would fall back to accepting updates";
  EXPECT_THROW(storage.saveSyncPolicy({}), RightsUnreadableError);

  // Null for either field reads as absent, so the result equals a default policy and the file is
  // readable again.
  writeSealed(RightsSideFile::policy, R"({"sync_rights_metadata":null,"user_policies":null})", storedKey());
  EXPECT_EQ(storage.loadSyncPolicy(), VaultSyncPolicyFile{});
}

TEST_F(VaultRightsFilesTest, AuditReadsNewestFirstAndKeepsEntriesThatDoNotRead) {
  seedKey(generateRandomBytes(32));
  // The first entry has no mapped user, which is allowed. The second has a timestamp that cannot
  // be parsed, so it is not listed but has to survive the next write.
  writeSealed(RightsSideFile::audit,
              R"([{"timestamp":"2026-01-02T03:04:05.006","peer_device_id":"p1","direction":"in","summary":"a"},)"
              R"({"timestamp":"yesterday","peer_device_id":"p2"}])",
              storedKey());
  SyncAuditEntry entry{LocalDateTime{2026, 12, 16, 13, 5, 9, 120'450}, "p3", "u", "out", "sent 3 items", "vault"};
  storage.appendAuditEntry(entry);
  const auto entries = storage.loadAuditEntries();
  ASSERT_EQ(entries.size(), 2u);
  // The new entry is returned first although it is stored last, at index 2 of the file. Code that
  // looks at the raw text must not expect the order of the loaded list.
  EXPECT_EQ(entries[0], entry);
  EXPECT_EQ(entries[1].peerDeviceId, "p1");
  EXPECT_EQ(entries[1].mappedUserId, std::nullopt);
  const json::value stored = parseJson(openedText(RightsSideFile::audit));
  ASSERT_EQ(stored.as_array().size(), 3u);
  EXPECT_EQ(stored.as_array()[1].at("timestamp").as_string(), "yesterday");
  EXPECT_EQ(toJsonText(stored.as_array()[2]),
            R"({"timestamp":"2026-12-16T13:05:09.120450","peer_device_id":"p3","mapped_user_id":"u",)"
            R"("direction":"out","summary":"sent 3 items","vault_id":"vault"})");
}

TEST_F(VaultRightsFilesTest, ChangesFromSeveralThreadsAreAllKept) {
  constexpr int kPerThread = 15;
  auto append = [&](const std::string& peer) {
    // Every append builds its own storage object, so a lock held inside one object would not be
    // enough. Each append reads, extends and rewrites the whole file, and two overlapping ones
    // would lose an entry. No key exists at the start either, so both threads may also try to draw
    // the first one.
    for (int i = 0; i < kPerThread; ++i) service.vaultStorage(folder).appendAuditEntry({LocalDateTime{}, peer});
  };
  std::thread a(append, "a");
  std::thread b(append, "b");
  a.join();
  b.join();
  // Two threads with 15 entries each must give 30. A lower count means that one thread overwrote
  // the other's work.
  EXPECT_EQ(storage.loadAuditEntries().size(), 2u * kPerThread);
}

TEST_F(VaultRightsFilesTest, ServiceReadsTheVaultsTreeAndBothStores) {
  Vault vault;
  vault.data = parseJson(R"({"items":[{"id":1,"title":"a","items":[{"id":2,"items":[{"id":3}]},{"id":4}]},)"
                         R"({"id":-1,"title":"Bin","items":[{"id":5}]}]})")
                   .as_object();
  vault.reindex();
  RightsVaultItems items = RightsVaultItems::of(vault);
  // The ids come in the order of a walk that visits each item before its children. The Bin, with
  // id -1, and its child 5 are part of the tree like all others.
  EXPECT_THAT(items.itemIds, ElementsAre(1, 2, 3, 4, -1, 5));
  // Items 1 and -1 are at the top level and therefore have no parent entry.
  EXPECT_EQ(items.parents, (RightsParentMap{{2, 1}, {3, 2}, {4, 1}, {5, -1}}));
  // The vault was put together in memory, so the folder holding the side files has to be filled in
  // by hand.
  items.vaultPath = folder;

  EXPECT_THAT(service.usersWithRightsForItem(items, 2), IsEmpty()) << "no users";
  const RightsUser ann = service.createUser("Ann", "pc");
  const RightsUser bob = service.createUser("bob", "pc");
  storage.setExplicitRight({ann.uid, 3, L::rw});
  storage.setExplicitRight({bob.uid, 1, L::ro});
  const auto rows = service.usersWithRightsForItem(items, 2);
  ASSERT_EQ(rows.size(), 2u);
  // Ann's grant is on item 3, below item 2, so she can read 2 as part of the path up. Bob inherits
  // his level from item 1. Neither has a right set on item 2 itself.
  EXPECT_EQ(rows[0], (ItemUserRightEntry{ann, L::ro, std::nullopt}));
  EXPECT_EQ(rows[1], (ItemUserRightEntry{bob, L::ro, std::nullopt}));
  // The path up is only readable, so 3 alone is writable. Bob's right on item 1 covers that
  // branch, but not the Bin and its item 5, which form a separate tree.
  EXPECT_EQ(service.filterForVaultUser(items, ann.uid).writableItemIds(), (std::set<std::int64_t>{3}));
  EXPECT_EQ(service.filterForVaultUser(items, bob.uid).visibleItemIds(), (std::set<std::int64_t>{1, 2, 3, 4}));
}

struct TimestampCase {
  const char* text;
  std::optional<LocalDateTime> expected;
};

class LocalDateTimeParseTest : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(LocalDateTimeParseTest, ReadsIsoDateAndTime) {
  EXPECT_EQ(LocalDateTime::parseIso(GetParam().text), GetParam().expected) << GetParam().text;
}

// A space may stand in for the T, and the seconds may be left out. A fraction of .120 becomes
// 120000 microseconds. Seven fraction digits, a bare dot, hour 24, text after the time and a date
// without a time are refused. So is 29 February 2026, because 2026 is not a leap year, while the
// same day in 2024 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Texts, LocalDateTimeParseTest,
    ::testing::Values(TimestampCase{"2026-12-16T13:05:09.120", LocalDateTime{2026, 12, 16, 13, 5, 9, 120'000}},
                      TimestampCase{"2026-12-16T13:05:09.120450", LocalDateTime{2026, 12, 16, 13, 5, 9, 120'450}},
                      TimestampCase{"2024-02-29 23:59", LocalDateTime{2024, 2, 29, 23, 59, 0, 0}},
                      TimestampCase{"2026-12-16T13:05:09", LocalDateTime{2026, 12, 16, 13, 5, 9, 0}},
                      TimestampCase{"2026-02-29T00:00:00", std::nullopt},
                      TimestampCase{"2026-13-01T00:00:00", std::nullopt},
                      TimestampCase{"2026-12-16T24:00:00", std::nullopt},
                      TimestampCase{"2026-12-16T13:05:09.1234567", std::nullopt},
                      TimestampCase{"2026-12-16T13:05:09.", std::nullopt},
                      TimestampCase{"2026-12-16T13:05:09 trailing", std::nullopt},
                      TimestampCase{"2026-12-16", std::nullopt}, TimestampCase{"", std::nullopt}));

TEST(LocalDateTimeTest, WritesMillisecondsAndMicrosecondsOnlyWhenThereAreAny) {
  // 6000 microseconds are exactly 6 milliseconds and need three digits. With 7 more microseconds
  // all six digits are written.
  EXPECT_EQ((LocalDateTime{2026, 1, 2, 3, 4, 5, 6'000}).toIsoText(), "2026-01-02T03:04:05.006");
  EXPECT_EQ((LocalDateTime{2026, 1, 2, 3, 4, 5, 6'007}).toIsoText(), "2026-01-02T03:04:05.006007");
  // A zone names an instant, read back in this device's local time.
  const std::int64_t instant = 1'767'323'045'006'000;  // 2026-01-02T03:04:05.006Z
  EXPECT_EQ(LocalDateTime::parseIso("2026-01-02T03:04:05.006Z"), LocalDateTime::fromEpochMicros(instant));
  // 05:04 at two hours ahead of UTC is 03:04 UTC, the same instant as above. Both sides are
  // converted to local time, so the test holds in whatever time zone it runs.
  EXPECT_EQ(LocalDateTime::parseIso("2026-01-02T05:04:05.006+02:00"), LocalDateTime::fromEpochMicros(instant));
}

}  // namespace
}  // namespace ostrel
