/*
 * Pins down the bytes and names that make up a backup location. Flag, meta and vault key files are
 * all sealed blobs that differ in their eight-byte magic, so tests seal a malformed payload
 * themselves and hand it to the matching reader. Opening a blob directly throws on failure,
 * whereas the readers for the three kinds answer with false or an empty optional. The remaining
 * tests fix version timestamps, name clean-up and which files may leave or enter a vault folder,
 * the last on a temporary directory.
 */
#include "core/backups/backup_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/backups/backup_storage_backend.h"
#include "core/crypto/encryption.h"
#include "core/errors.h"
#include "core/settings/secure_key_store.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Adds the clock fields to UTC midnight of the date, so no local time zone enters the expected
// values.
BackupTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, long long us = 0) {
  return time_point_cast<microseconds>(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
                                       microseconds(us));
}

TEST(BackupSealedBlobTest, SealsAndOpensWithThePasswordOnly) {
  const Bytes blob = sealBackupPasswordBlob(kBackupMetaMagicV2, "pw", asBytes("hello"));
  // The fixed overhead is 8 bytes of magic, 16 of salt, 4 of iteration count, 12 of nonce and a
  // 16-byte GCM tag: 56 in all, plus 5 for "hello".
  EXPECT_EQ(blob.size(), 56u + 5u);
  // The iteration count sits big-endian at offset 24: 0x00030D40 is 200000.
  EXPECT_EQ(Bytes(blob.begin() + 24, blob.begin() + 28), (Bytes{0x00, 0x03, 0x0D, 0x40}));
  EXPECT_EQ(secretText(openBackupPasswordBlob(blob, kBackupMetaMagicV2, "pw")), "hello");
  EXPECT_THROW(openBackupPasswordBlob(blob, kBackupMetaMagicV2, "other"), AuthenticationError);
  Bytes tampered = blob;
  // One flipped bit gives the same error as a wrong password, so a caller can't tell the two
  // apart.
  tampered.back() ^= 1;
  EXPECT_THROW(openBackupPasswordBlob(tampered, kBackupMetaMagicV2, "pw"), AuthenticationError);
  EXPECT_EQ(sealBackupPasswordBlob(kBackupFlagMagicV2, "pw", {}).size(), 56u);
}

TEST(BackupSealedBlobTest, RefusesBadMagicsAndShortBlobs) {
  const Bytes magic7{'O', 'T', 'L', 'B', 'A', 'K', 'F'};
  try {
    sealBackupPasswordBlob(magic7, "pw", {});
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "magic must be 8 bytes");
  }
  const Bytes blob = sealBackupPasswordBlob(kBackupFlagMagicV2, "pw", {});
  struct Case {
    Bytes bytes;
    const char* message;
  };
  // The first blob still has the right magic but is one byte below the 56-byte minimum. Seven
  // bytes can't even hold the magic, so that one counts as invalid, not truncated. The third is
  // whole but of another kind.
  const std::vector<Case> cases = {
      {Bytes(blob.begin(), blob.begin() + 55), "truncated backup sealed blob"},
      {Bytes(blob.begin(), blob.begin() + 7), "invalid backup sealed blob"},
      {sealBackupPasswordBlob(kBackupMetaMagicV2, "pw", {}), "invalid backup sealed blob"},
  };
  for (const Case& c : cases) {
    try {
      openBackupPasswordBlob(c.bytes, kBackupFlagMagicV2, "pw");
      ADD_FAILURE() << c.message;
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(BackupSealedBlobTest, OpensWithTheStoredIterationCountAndRefusesAbsurdOnes) {
  // Rebuilt by hand with 1000 rounds, as an older writer might.
  Bytes blob(28 + 12);
  std::memcpy(blob.data(), kBackupMetaMagicV2.data(), 8);
  // 0x000003E8 is 1000. It must match the count given to the key derivation below, because the
  // reader derives its key from the stored number.
  blob[24] = 0, blob[25] = 0, blob[26] = 0x03, blob[27] = 0xE8;
  const SecureBytes key = pbkdf2Sha256DerivedKey("pw", ByteView(blob).subspan(8, 16), 1000);
  // The magic is bound in as associated data, so a blob can't be relabelled as another kind and
  // still authenticate.
  const Bytes sealed = aesGcmEncrypt(key, ByteView(blob).subspan(28, 12), asBytes("x"), kBackupMetaMagicV2);
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  EXPECT_EQ(secretText(openBackupPasswordBlob(blob, kBackupMetaMagicV2, "pw")), "x");
  // The count now reads 0xFF0003E8, over four billion rounds.
  blob[24] = 0xFF;
  EXPECT_THROW(openBackupPasswordBlob(blob, kBackupMetaMagicV2, "pw"), AuthenticationError);
}

TEST(BackupFlagTest, VerifiesOnlyWithItsPasswordAndMarkerAnywhere) {
  const Bytes flag = buildBackupFlagFile("pw");
  // 56 bytes of overhead and a 256-byte payload.
  EXPECT_EQ(flag.size(), 312u);
  EXPECT_TRUE(verifyBackupFlagFile(flag, "pw"));
  EXPECT_FALSE(verifyBackupFlagFile(flag, "wrong"));
  // Sealed with the right password but under the meta magic: the answer is false, not an
  // exception.
  EXPECT_FALSE(verifyBackupFlagFile(buildBackupMetaFile(std::nullopt, utc(2024, 1, 1, 0, 0, 0), {}, "d", "pw"), "pw"));
  // A marker this late must still be found, so the reader can't rely on a fixed offset.
  const Bytes last = sealBackupPasswordBlob(kBackupFlagMagicV2, "pw", generateBackupFlagPayloadAt(250));
  EXPECT_TRUE(verifyBackupFlagFile(last, "pw"));
  // This blob opens correctly; without the marker in its payload that is not enough.
  const Bytes noMarker = sealBackupPasswordBlob(kBackupFlagMagicV2, "pw", Bytes(256, 'a'));
  EXPECT_FALSE(verifyBackupFlagFile(noMarker, "pw"));
}

TEST(BackupMetaTest, WritesOnlyMeaningfulKeysAndReadsBack) {
  // A blank comment and an empty device id are left out altogether. 9000 microseconds print as
  // three digits, .009, while 9001 below needs six.
  EXPECT_EQ(backupMetaJson(std::string_view("   "), utc(2024, 3, 5, 6, 7, 8, 9000), std::string_view(""), "Laptop"),
            R"({"deviceName":"Laptop","createdAt":"2024-03-05T06:07:08.009Z"})");
  EXPECT_EQ(backupMetaJson(std::string_view(" hi "), utc(2024, 3, 5, 6, 7, 8, 9001), std::string_view("dev"), "L"),
            R"({"deviceName":"L","createdAt":"2024-03-05T06:07:08.009001Z","deviceId":"dev","comment":"hi"})");
  const Bytes meta =
      buildBackupMetaFile(std::string_view("note"), utc(2024, 3, 5, 6, 7, 8), std::string_view("d1"), "Laptop", "pw");
  const std::optional<BackupEntryMeta> read = parseBackupMetaFile(meta, "pw");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->deviceName, "Laptop");
  EXPECT_EQ(read->createdAt, utc(2024, 3, 5, 6, 7, 8));
  EXPECT_EQ(read->deviceId, "d1");
  EXPECT_EQ(read->comment, "note");
  EXPECT_FALSE(parseBackupMetaFile(meta, "other"));
  // Both blobs below open with the password, but hold a JSON array instead of an object, and bytes
  // that are not UTF-8.
  EXPECT_FALSE(parseBackupMetaFile(sealBackupPasswordBlob(kBackupMetaMagicV2, "pw", asBytes("[1]")), "pw"));
  EXPECT_FALSE(parseBackupMetaFile(sealBackupPasswordBlob(kBackupMetaMagicV2, "pw", Bytes{0xff, 0xfe}), "pw"));
}

TEST(BackupVaultKeyFileTest, OpensOnlyTheMasterKeyWithTheMarker) {
  const Bytes master(32, 7);
  const Bytes file = buildBackupVaultKeyFile("pw", master);
  // 56 bytes of overhead, the 32-byte key and the 16-byte marker.
  EXPECT_EQ(file.size(), 104u);
  const std::optional<SecureBytes> opened = tryOpenBackupVaultKeyFile(file, "pw");
  ASSERT_TRUE(opened);
  EXPECT_EQ(Bytes(opened->view().begin(), opened->view().end()), master);
  EXPECT_FALSE(tryOpenBackupVaultKeyFile(file, "wrong"));
  // 48 bytes with another marker, and 64 bytes with the marker at 32..47.
  SecureBytes withMarker = masterKeyWithMarker(master);
  // Index 40 lies inside the marker, so the key bytes stay intact and only the marker check can
  // refuse.
  withMarker[40] ^= 1;
  EXPECT_FALSE(tryOpenBackupVaultKeyFile(sealBackupPasswordBlob(kVaultKeyPasswordMagicV2, "pw", withMarker), "pw"));
  Bytes longer(64, 1);
  std::memcpy(longer.data() + 32, kVaultKeyFileMarker.data(), 16);
  EXPECT_FALSE(tryOpenBackupVaultKeyFile(sealBackupPasswordBlob(kVaultKeyPasswordMagicV2, "pw", longer), "pw"));
}

TEST(BackupTimestampTest, FormatsAndParsesVersionNames) {
  // The fraction is cut, not rounded: 08.999999 stays second 08.
  EXPECT_EQ(formatBackupEntryTimestamp(utc(2024, 3, 5, 6, 7, 8, 999999)), "20240305T060708Z");
  EXPECT_EQ(parseBackupEntryTimestamp("20240305T060708Z"), utc(2024, 3, 5, 6, 7, 8));
  // Fields out of range roll over: February 2024 has 29 days, so the 30th is 1 March, and month 13
  // is January 2025.
  EXPECT_EQ(parseBackupEntryTimestamp("20240230T000000Z"), utc(2024, 3, 1, 0, 0, 0));
  EXPECT_EQ(parseBackupEntryTimestamp("20241301T000000Z"), utc(2025, 1, 1, 0, 0, 0));
  for (const char* bad : {"20240305T060708", "2024030T0607080Z", "key", "20240305T06070xZ", ""})
    EXPECT_FALSE(parseBackupEntryTimestamp(bad)) << bad;
  // Half past the eighth second at 06:07 with offset +01:00 is 05:07 in UTC.
  EXPECT_EQ(parseBackupIsoTime("2024-03-05T06:07:08.5+01:00"), utc(2024, 3, 5, 5, 7, 8, 500000));
  EXPECT_FALSE(parseBackupIsoTime("yesterday"));
}

TEST(BackupNamesTest, SanitisesDisplayNamesAndKeys) {
  // Nothing is left once the control characters are gone, so the fallback name is used.
  EXPECT_EQ(sanitizeBackupVaultDisplayName("\x01\x02\x7f"), "vault");
  EXPECT_EQ(sanitizeBackupVaultDisplayName("  Tax\x01 2024 "), "Tax 2024");
  EXPECT_EQ(sanitizeBackupVaultDisplayName("\xF0\x9F\x94\x92 Keys"), "\xF0\x9F\x94\x92 Keys");
  // Backslashes become slashes and the outer ones are stripped; a doubled slash inside, as below,
  // is kept.
  EXPECT_EQ(normalizeBackupRelativeKey("\\a\\b\\"), "a/b");
  EXPECT_EQ(normalizeBackupRelativeKey("///"), "");
  EXPECT_EQ(normalizeBackupRelativeKey("a//b"), "a//b");
  EXPECT_EQ(joinBackupRelativeKey("", "flag"), "flag");
  EXPECT_EQ(joinBackupRelativeKey("v/", "/meta"), "v/meta");
  EXPECT_EQ(backupEntryMetaKey("v", "t"), "v/t/meta");
}

TEST(BackupNamesTest, BacksUpDataFilesOnlyAndRestoresPlainNamesOnly) {
  for (const char* excluded : {"", ".hidden", "id", "tmp", "key_1", "key_la_1"})
    EXPECT_TRUE(isVaultFileExcludedFromBackup(excluded)) << excluded;
  for (const char* included : {"vault", "a1b2c3", "user_rights.json"})
    EXPECT_FALSE(isVaultFileExcludedFromBackup(included)) << included;
  // user_rights.json is backed up, as shown above, yet refused here: the two rules are not mirror
  // images.
  for (const char* refused : {"../x", "a/b", "a\\b", "..", "id", "key_2", "user_rights.json", "\x01"})
    EXPECT_FALSE(isRestorableVaultFileName(refused)) << refused;
  EXPECT_TRUE(isRestorableVaultFileName("vault"));
  EXPECT_TRUE(isValidBackupVaultId(std::string(43, 'a')));
  EXPECT_FALSE(isValidBackupVaultId(std::string(42, 'a')));
  // The length is right at 43, so it is the slash that gets this id refused.
  EXPECT_FALSE(isValidBackupVaultId(std::string(42, 'a') + "/"));
}

class BackupFolderTest : public testing::TempDirTest {};

TEST_F(BackupFolderTest, ListsRegularDataFilesSorted) {
  const fs::path v = dir() / "V.ostrel";
  fs::create_directories(v / "tmp");
  for (const char* name : {"vault", "id", "key_1", "key_la_2", ".x.tmp", "b", "a"}) std::ofstream(v / name) << "x";
  // The link points to a regular data file and is still left out of the listing.
  fs::create_symlink(v / "a", v / "link");
  EXPECT_EQ(listVaultDataFileNamesForBackup(v), (std::vector<std::string>{"a", "b", "vault"}));
  EXPECT_EQ(listVaultAttachmentFileNames(v), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(listVaultDataFileNamesForBackup(dir() / "missing").empty());
}

TEST_F(BackupFolderTest, ResolvesPickedFoldersToTheRoot) {
  const fs::path root = dir() / "disk" / "ostrel_backup";
  fs::create_directories(root / "vaultid");
  // Three cases: a folder inside the root leads up to it, its parent leads down to it, and
  // elsewhere the root's name is appended, even if the picked folder does not exist.
  EXPECT_EQ(resolveLocalBackupRootFromPickedPath(root / "vaultid"), root);
  EXPECT_EQ(resolveLocalBackupRootFromPickedPath(dir() / "disk"), root);
  EXPECT_EQ(resolveLocalBackupRootFromPickedPath(dir() / "other"), dir() / "other" / "ostrel_backup");
  EXPECT_FALSE(localPickedPathIsExistingBackupRoot(dir() / "disk"));
  // The content is no valid flag; the file's presence alone makes this an existing root.
  std::ofstream(root / "flag") << "x";
  EXPECT_TRUE(localPickedPathIsExistingBackupRoot(dir() / "disk"));
}

}  // namespace
}  // namespace ostrel
