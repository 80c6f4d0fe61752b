/*
 * Runs backup, listing, restore, import and re-keying against a location in a temporary folder.
 * The location holds a flag that proves the password, and for each vault id a key file and one
 * folder per version, named by its UTC second, with the copied data files and a meta. A version
 * counts as finished only with its meta and vault file. Tests spoil the stored side through the
 * backend or straight on disk, then check that a refused operation left the local vault, or the
 * location itself, as it was.
 */
#include "core/backups/backup_operations.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/backups/backup_errors.h"
#include "core/backups/local_backup_storage_backend.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/utils/files.h"
#include "core/vault/attachment_leaf_name.h"
#include "core/vault/vault.h"
#include "core/vault/vault_keys.h"
#include "core/vault/vault_name_reservation.h"
#include "tests/core/backups/backup_test_vault.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::BackupTestVault;

constexpr std::string_view kPassword = "location pw";

class BackupOperationsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // This setting is global to the process. A low count keeps the many seals in these tests
    // quick, and TearDown has to put the normal one back for other tests.
    setBackupSealWriteIterations(1000);
    root_ = dir() / "disk" / "ostrel_backup";
    fs::create_directories(root_);
    backend_ = std::make_unique<LocalBackupStorageBackend>(root_);
    // Writes the flag. Backups check their password against it, so it must exist before the first
    // one.
    initBackupLocation(*backend_, kPassword);
    vaults_ = dir() / "Vaults";
  }

  // The clock is passed as a callable fixed to one instant, so the returned version name is
  // predictable.
  std::string backUp(BackupTestVault& v, BackupTime when, std::optional<std::string> comment = std::nullopt,
                     BackupDeviceContext device = {"dev-1", "Laptop"}) {
    return backupVaultFolder(*backend_, kPassword, v.source(), comment, device, [when] { return when; });
  }

  void TearDown() override {
    setBackupSealWriteIterations(kBackupSealIterations);
    TempDirTest::TearDown();
  }

  fs::path root_;
  fs::path vaults_;
  std::unique_ptr<LocalBackupStorageBackend> backend_;
};

// Minutes after midnight UTC on 1 May 2024: at(2) gives the version name 20240501T000200Z.
BackupTime at(int minute) { return time_point_cast<microseconds>(sys_days(year(2024) / 5 / 1) + minutes(minute)); }

TEST_F(BackupOperationsTest, BacksUpAndListsNewestFirstWithDevicesAndComments) {
  BackupTestVault main(vaults_ / "Main.ostrel", {"alpha"}, 2);
  BackupTestVault other(vaults_ / "aux.ostrel", {"x"}, 0);
  backUp(main, at(1), "first");
  backUp(main, at(2), std::nullopt, {"dev-2", "Desktop"});
  backUp(other, at(3), std::nullopt, {"dev-3", "unknown device"});
  // A version without its vault file is not listed.
  backend_->write(main.vaultId() + "/20240101T000000Z/meta", asBytes("x"));

  // dev-1 recorded itself as "Laptop" but is now called "This PC", which is how the listing tells
  // a stored name from the present one.
  const std::vector<BackupVaultSnapshot> listing =
      listBackupLocation(*backend_, kPassword, BackupDeviceContext{"dev-1", "This PC"}, {});
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].displayName, "Main");  // code-unit order: "M" before "a"
  EXPECT_EQ(listing[1].displayName, "aux");
  ASSERT_EQ(listing[0].entries.size(), 2u);
  EXPECT_EQ(listing[0].entries[0].entryKey, "20240501T000200Z");
  EXPECT_EQ(listing[0].entries[0].deviceName, "Desktop");
  EXPECT_EQ(listing[0].entries[1].deviceName, "This PC");  // made here: the present name
  EXPECT_EQ(listing[0].entries[1].comment, "first");
  EXPECT_EQ(listing[1].entries[0].deviceName, "This PC");  // unknown names count as this device

  // A wrong password gives an empty listing instead of an error; only cancelling throws.
  EXPECT_TRUE(listBackupLocation(*backend_, "wrong", {}, {}).empty());
  EXPECT_THROW(listBackupLocation(*backend_, kPassword, {}, [] { return true; }), BackupListingCancelled);
  // The vault's data files are byte copies; key files and the id are not copied.
  const fs::path version = root_ / main.vaultId() / "20240501T000100Z";
  EXPECT_EQ(utils::readFile(version / "vault"), utils::readFile(main.folder() / "vault"));
  EXPECT_FALSE(fs::exists(version / "id"));
}

// The safety copy taken before a restore can fall in the second of the
// version being restored: it must never replace that version.
TEST_F(BackupOperationsTest, AVersionOfATakenSecondNeverReplacesTheOneThere) {
  BackupTestVault main(vaults_ / "Main.ostrel", {"old item"}, 0);
  const BackupTime first = at(1) + milliseconds(100);
  const std::string entry = backUp(main, first);
  const Bytes oldVault = utils::readFile(main.folder() / "vault");
  main.addItem("new item");
  const Bytes newVault = utils::readFile(main.folder() / "vault");
  // Without this the comparisons below could pass even if one version had overwritten the other.
  ASSERT_FALSE(oldVault == newVault);

  // These two fall at 00:01:00.900 and 00:01:00.950, the second already used by the first backup
  // at .100. Each moves on to the next free second, giving 000101Z and then 000102Z.
  const std::string safety = backUp(main, first + milliseconds(800));
  const std::string third = backUp(main, first + milliseconds(850));
  EXPECT_EQ(entry, "20240501T000100Z");
  EXPECT_EQ(safety, "20240501T000101Z");
  EXPECT_EQ(third, "20240501T000102Z");
  EXPECT_TRUE(utils::readFile(root_ / main.vaultId() / entry / "vault") == oldVault)
      << "the first version was replaced";
  EXPECT_TRUE(utils::readFile(root_ / main.vaultId() / safety / "vault") == newVault);

  // Newest first by the time the meta holds; the old version restores the old state.
  const std::vector<BackupVaultSnapshot> listing = listBackupLocation(*backend_, kPassword, {}, {});
  ASSERT_EQ(listing.size(), 1u);
  ASSERT_EQ(listing[0].entries.size(), 3u);
  EXPECT_EQ(listing[0].entries[0].entryKey, third);
  EXPECT_EQ(listing[0].entries[2].entryKey, entry);
  restoreBackupEntryToFolder(*backend_, kPassword, main.vaultId(), entry, main.folder());
  EXPECT_TRUE(utils::readFile(main.folder() / "vault") == oldVault) << "the restore brought back the current state";
}

TEST_F(BackupOperationsTest, RefusesAWrongStoredPasswordAndAnotherKeyForTheVault) {
  BackupTestVault main(vaults_ / "Main.ostrel", {"a"}, 0);
  try {
    backupVaultFolder(*backend_, "wrong", main.source(), std::nullopt, {}, [] { return at(0); });
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_EQ(e.code(), BackupError::Code::storedPasswordInvalid);
  }
  // The password is checked before anything is stored, so the refused backup left no trace of the
  // vault.
  EXPECT_EQ(backend_->listChildren(""), std::vector<std::string>{"flag"});

  // This key file opens with the right password but holds another master key. Going on would mix
  // versions under two keys in one vault folder.
  backend_->write(backupVaultKeyKey(main.vaultId()), buildBackupVaultKeyFile(kPassword, Bytes(32, 9)));
  try {
    backUp(main, at(0));
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_EQ(e.code(), BackupError::Code::vaultKeyMismatch);
    EXPECT_STREQ(e.what(), "backup location holds a different key for this vault");
  }
  // With the whole root gone the error must say the location can't be reached, not that the
  // password is wrong.
  fs::remove_all(root_);
  try {
    backUp(main, at(0));
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_EQ(e.code(), BackupError::Code::notReachable);
  }
}

TEST_F(BackupOperationsTest, RestoresAVersionOverTheLocalVault) {
  BackupTestVault main(vaults_ / "Main.ostrel", {"old item"}, 2);
  // Taken before the changes below, as the state the restore has to bring back.
  const std::vector<std::string> oldFiles = main.attachmentNames();
  const std::string entry = backUp(main, at(1));
  // Changes after the backup: an item, a new attachment, one removed.
  main.addItem("new item");
  main.addAttachment();
  fs::remove(main.folder() / oldFiles[0]);
  std::ofstream(main.folder() / "user_rights.json") << "local rights";

  restoreBackupEntryToFolder(*backend_, kPassword, main.vaultId(), entry, main.folder());
  Vault reopened;
  // Opening with the vault's own password shows that the local key files, which a backup doesn't
  // contain, still fit the restored vault file.
  reopened.open(main.folder(), std::nullopt, "vault pw");
  EXPECT_EQ(BackupTestVault::titles(reopened), std::vector<std::string>{"old item"});
  std::vector<std::string> expected = oldFiles;  // the added one is gone, the removed one back
  expected.push_back("user_rights.json");        // side files stay as they are locally
  // The names are compared in sorted order, and the side file was appended at the end.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(main.attachmentNames(), expected);
  EXPECT_EQ(utils::readFile(main.folder() / "user_rights.json"),
            Bytes(asBytes("local rights").begin(), asBytes("local rights").end()));
  // Temporary files from the atomic writes must not be left in the vault folder.
  for (const auto& e : fs::directory_iterator(main.folder()))
    EXPECT_FALSE(utils::isAtomicWriteTempName(e.path().filename().string())) << e.path();
}

TEST_F(BackupOperationsTest, RestoreOfADamagedOrForeignVersionChangesNothing) {
  BackupTestVault main(vaults_ / "Main.ostrel", {"item"}, 1);
  const std::string entry = backUp(main, at(1));
  // Makes the local vault differ from the backup, so a restore that wrote anything would show in
  // the comparison with these bytes.
  main.addItem("later");
  const Bytes before = utils::readFile(main.folder() / "vault");
  const std::string versionKey = main.vaultId() + "/" + entry;

  // Each case spoils the stored version in one way and then undoes it, so the next starts from a
  // good version and fails for its own reason only.
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::function<void()> repair;
  };
  // The good bytes are read before any case runs, as the repairs write them back.
  const Bytes goodVault = backend_->read(versionKey + "/vault");
  const std::string attachment = main.attachmentNames()[0];
  const Bytes goodAttachment = backend_->read(versionKey + "/" + attachment);
  const std::vector<Case> cases = {
      {"truncated vault",
       [&] { backend_->write(versionKey + "/vault", Bytes(goodVault.begin(), goodVault.end() - 5)); },
       [&] { backend_->write(versionKey + "/vault", goodVault); }},
      {"tampered attachment",
       [&] {
         Bytes bad = goodAttachment;
         // A single flipped bit in the middle keeps the length the same, so only authentication
         // can notice it.
         bad[bad.size() / 2] ^= 1;
         backend_->write(versionKey + "/" + attachment, bad);
       },
       [&] { backend_->write(versionKey + "/" + attachment, goodAttachment); }},
      {"vault from another vault",
       [&] { backend_->write(versionKey + "/vault", encryptVaultMainBlobBytesV3(asBytes("{}"), Bytes(32, 1))); },
       [&] { backend_->write(versionKey + "/vault", goodVault); }},
      {"missing vault file", [&] { fs::remove(root_ / versionKey / "vault"); },
       [&] { backend_->write(versionKey + "/vault", goodVault); }},
  };
  for (const Case& c : cases) {
    c.damage();
    // The causes raise different exception types, so any is accepted; what matters is that the
    // vault file and the attachment count stay the same.
    EXPECT_ANY_THROW(restoreBackupEntryToFolder(*backend_, kPassword, main.vaultId(), entry, main.folder())) << c.what;
    EXPECT_EQ(utils::readFile(main.folder() / "vault"), before) << c.what;
    EXPECT_EQ(main.attachmentNames().size(), 1u) << c.what;
    c.repair();
  }
  EXPECT_THROW(restoreBackupEntryToFolder(*backend_, "wrong", main.vaultId(), entry, main.folder()), BackupError);
  // The vault id becomes part of a storage key, so one with parent steps in it is refused.
  EXPECT_THROW(restoreBackupEntryToFolder(*backend_, kPassword, "../../x", entry, main.folder()), BackupError);
}

TEST_F(BackupOperationsTest, RestoreSkipsNamesAVaultFolderMustNotTake) {
  BackupTestVault main(vaults_ / "Main.ostrel", {"item"}, 0);
  const std::string entry = backUp(main, at(1));
  const std::string versionKey = main.vaultId() + "/" + entry;
  // The version stays complete and restorable with these extra files. The restore must succeed and
  // pass over them, not fail because of them.
  for (const char* planted : {"id", "key_9", "key_la_1", "user_rights.json"})
    backend_->write(versionKey + "/" + planted, asBytes("planted"));
  // The vault already has an id of its own, so here the check is that it was not overwritten; the
  // other planted names must not appear at all.
  const Bytes id = utils::readFile(main.folder() / "id");
  restoreBackupEntryToFolder(*backend_, kPassword, main.vaultId(), entry, main.folder());
  EXPECT_EQ(utils::readFile(main.folder() / "id"), id);
  EXPECT_FALSE(fs::exists(main.folder() / "key_9"));
  EXPECT_FALSE(fs::exists(main.folder() / "key_la_1"));
  EXPECT_FALSE(fs::exists(main.folder() / "user_rights.json"));
}

TEST_F(BackupOperationsTest, ImportsAsANewVaultWithItsIdAndANewPassword) {
  BackupTestVault main(vaults_ / "Main.ostrel", {"item"}, 1);
  const std::string entry = backUp(main, at(1));
  const fs::path made =
      importBackupEntryAsNewVault(*backend_, kPassword, main.vaultId(), entry, vaults_, "Copy", "new pw", at(2));
  EXPECT_EQ(made, vaults_ / "Copy.ostrel");
  Vault copy;
  // The copy opens with the password given at import, though the original vault has another.
  copy.open(made, std::nullopt, "new pw");
  // Stored versions are filed under the vault id, so the copy keeps its tie to the same backup
  // history.
  EXPECT_EQ(copy.id(), main.vaultId());
  EXPECT_EQ(BackupTestVault::titles(copy), std::vector<std::string>{"item"});
  EXPECT_EQ(listVaultAttachmentFileNames(made), main.attachmentNames());

  // The folder made above has an id and so counts as a real vault: its name is taken.
  try {
    importBackupEntryAsNewVault(*backend_, kPassword, main.vaultId(), entry, vaults_, "Copy", "x", at(2));
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_EQ(e.code(), BackupError::Code::vaultNameTaken);
  }
  // A leftover without an id is set aside, never destroyed.
  fs::create_directories(vaults_ / "Left.ostrel");
  std::ofstream(vaults_ / "Left.ostrel" / "precious") << "x";
  // The time passed in names the folder set aside: at(3) becomes the suffix 20240501T000300Z.
  importBackupEntryAsNewVault(*backend_, kPassword, main.vaultId(), entry, vaults_, "Left", "x", at(3));
  EXPECT_TRUE(fs::exists(vaults_ / "Left.ostrel.leftover-20240501T000300Z" / "precious"));
  EXPECT_TRUE(fs::exists(vaults_ / "Left.ostrel" / "id"));
  // A name another maker holds (a demo, an import made meanwhile) is taken too.
  {
    // The reservation must stay alive throughout the import, hence the enclosing block.
    const std::optional<VaultNameReservation> held = VaultNameReservation::tryReserve(vaults_ / "Held.ostrel");
    ASSERT_TRUE(held);
    try {
      importBackupEntryAsNewVault(*backend_, kPassword, main.vaultId(), entry, vaults_, "Held", "x", at(3));
      ADD_FAILURE() << "restored under a held name";
    } catch (const BackupError& e) {
      EXPECT_EQ(e.code(), BackupError::Code::vaultNameTaken);
    }
    // The refusal has to come before the folder is created.
    EXPECT_FALSE(fs::exists(vaults_ / "Held.ostrel"));
  }
  // Nothing is created for a version that does not open.
  backend_->write(main.vaultId() + "/" + entry + "/vault", Bytes(100, 1));
  // The stored vault file is now 100 bytes that don't decrypt.
  EXPECT_ANY_THROW(
      importBackupEntryAsNewVault(*backend_, kPassword, main.vaultId(), entry, vaults_, "Bad", "x", at(3)));
  EXPECT_FALSE(fs::exists(vaults_ / "Bad.ostrel"));
}

TEST_F(BackupOperationsTest, DeletingAVersionOrAVaultRemovesItsKeys) {
  BackupTestVault main(vaults_ / "Main.ostrel", {"item"}, 0);
  const std::string first = backUp(main, at(1));
  backUp(main, at(2));
  // A version is just a key prefix under the vault id, so removing the prefix removes the version.
  // Removing the id's own prefix, further down, takes the key file and all versions with it.
  backend_->deletePrefix(main.vaultId() + "/" + first);
  EXPECT_EQ(listBackupLocation(*backend_, kPassword, {}, {})[0].entries.size(), 1u);
  backend_->deletePrefix(main.vaultId());
  EXPECT_TRUE(listBackupLocation(*backend_, kPassword, {}, {}).empty());
}

// Fails the write of the nth key written after arming.
class FailingBackend final : public LocalBackupStorageBackend {
 public:
  using LocalBackupStorageBackend::LocalBackupStorageBackend;
  void write(std::string_view key, ByteView bytes) override {
    // Writes are counted only while failAt_ is above zero. The count matches once, so later writes
    // succeed again, which lets a caller undo what it had already written.
    if (failAt_ > 0 && ++writes_ == failAt_) throw IoError("disk full");
    LocalBackupStorageBackend::write(key, bytes);
  }
  int failAt_ = 0;
  int writes_ = 0;
};

// The connection drops after the nth write: every later call fails, the
// clean-up of the partial version too.
class DroppingBackend final : public LocalBackupStorageBackend {
 public:
  DroppingBackend(const fs::path& root, int writesAllowed)
      : LocalBackupStorageBackend(root), writesAllowed_(writesAllowed) {}
  void write(std::string_view key, ByteView bytes) override {
    // Counting comes first, so a refused write stores nothing. Both ways of writing share the
    // count, and a cut can fall on a copied file as well as on bytes from memory.
    countWrite();
    LocalBackupStorageBackend::write(key, bytes);
  }
  void writeFromFile(std::string_view key, const fs::path& source) override {
    countWrite();
    LocalBackupStorageBackend::writeFromFile(key, source);
  }
  void deletePrefix(std::string_view key) override {
    // With the clean-up failing too, the half-written version stays in the location for the test
    // to find.
    if (dropped_) throw IoError("connection lost");
    LocalBackupStorageBackend::deletePrefix(key);
  }
  int writes() const { return writes_; }

 private:
  void countWrite() {
    // A negative limit never drops. With a limit of 2, two writes pass, the third sets dropped_,
    // and from then on writes and deletes fail.
    if (dropped_ || (writesAllowed_ >= 0 && writes_ >= writesAllowed_)) {
      dropped_ = true;
      throw IoError("connection lost");
    }
    ++writes_;
  }
  int writesAllowed_;
  int writes_ = 0;
  bool dropped_ = false;
};

// Names of the generated form on both sides of "vault" in code-unit order.
const std::string kEarlyName = "AAAAAAAAAAAAAAAAAAAAAA";
// In code units 'A' is 0x41, 'v' 0x76 and 'z' 0x7A, so in sorted order one attachment comes before
// the vault file and the other after it.
const std::string kLateName = "zzzzzzzzzzzzzzzzzzzzzz";

TEST_F(BackupOperationsTest, AnUploadCutAfterAnyWriteIsNeverListedOrRestored) {
  BackupTestVault main(vaults_ / "Main.ostrel", {"item"}, 0);
  main.addNamedAttachment(kEarlyName, "early");
  // This version has only the early attachment. The late one is added afterwards, so the current
  // vault differs from the one finished backup.
  const std::string good = backUp(main, at(1));
  main.addNamedAttachment(kLateName, "late");
  const Bytes vaultNow = utils::readFile(main.folder() / "vault");

  // A run without a limit, done only to learn how many writes one whole backup takes.
  DroppingBackend counting(root_, -1);
  const std::string whole =
      backupVaultFolder(counting, kPassword, main.source(), std::nullopt, {}, [] { return at(2); });
  // Frees the second of at(2). Otherwise the next backup at that time would move on to 000201Z and
  // no longer match the name in whole.
  backend_->deletePrefix(main.vaultId() + "/" + whole);
  ASSERT_GE(counting.writes(), 4);  // name, two attachments, vault, meta

  // The limits run from no write at all to one short of a whole backup, so each possible cut is
  // tried.
  for (int n = 0; n < counting.writes(); ++n) {
    SCOPED_TRACE(n);
    DroppingBackend dropping(root_, n);
    EXPECT_THROW(backupVaultFolder(dropping, kPassword, main.source(), std::nullopt, {}, [] { return at(2); }),
                 IoError);
    // Listed through the intact backend, as a later session with a working connection would see
    // it.
    const auto listing = listBackupLocation(*backend_, kPassword, {}, {});
    ASSERT_EQ(listing.size(), 1u);
    ASSERT_EQ(listing[0].entries.size(), 1u);
    EXPECT_EQ(listing[0].entries[0].entryKey, good);
    // Whatever the cut left behind, a restore of it is refused before any local change.
    try {
      restoreBackupEntryToFolder(*backend_, kPassword, main.vaultId(), whole, main.folder());
      FAIL() << "restored an unfinished version";
    } catch (const BackupError& e) {
      // Which code comes back depends on what had arrived before the cut, so both are accepted.
      EXPECT_TRUE(e.code() == BackupError::Code::entryIncomplete ||
                  e.code() == BackupError::Code::entryMissingVaultFile)
          << e.what();
    }
    EXPECT_EQ(utils::readFile(main.folder() / "vault"), vaultNow);
    // The earlier good version has no such attachment, so finding it here shows that the local
    // folder was not rolled back.
    EXPECT_TRUE(fs::exists(main.folder() / kLateName));
    // Clears what the cut left, so that the next round writes under the same version name again.
    backend_->deletePrefix(main.vaultId() + "/" + whole);
  }

  // The whole backup: both attachments are there, and it restores.
  backupVaultFolder(*backend_, kPassword, main.source(), std::nullopt, {}, [] { return at(2); });
  // The name in whole fits this backup too, because at(2) was free once more.
  restoreBackupEntryToFolder(*backend_, kPassword, main.vaultId(), whole, main.folder());
  EXPECT_TRUE(fs::exists(main.folder() / kEarlyName));
  EXPECT_TRUE(fs::exists(main.folder() / kLateName));
}

TEST_F(BackupOperationsTest, AVersionLackingAFileItsDocumentNamesIsNotRestored) {
  BackupTestVault main(vaults_ / "Main.ostrel", {"item"}, 0);
  main.addNamedAttachment(kEarlyName, "early");
  main.addNamedAttachment(kLateName, "late");
  const std::string entry = backUp(main, at(1));
  // The vault file and meta stay intact and still open. Only comparing the attachment names in the
  // document with the stored files can reveal the gap.
  fs::remove(root_ / main.vaultId() / entry / kLateName);
  const Bytes vaultBefore = utils::readFile(main.folder() / "vault");
  try {
    restoreBackupEntryToFolder(*backend_, kPassword, main.vaultId(), entry, main.folder());
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_EQ(e.code(), BackupError::Code::entryIncomplete);
    EXPECT_STREQ(e.what(), "backup version is missing an attachment");
  }
  // The check reaches the same verdict without being given a local folder.
  EXPECT_THROW(checkBackupEntryRestorable(*backend_, kPassword, main.vaultId(), entry), BackupError);
  EXPECT_EQ(utils::readFile(main.folder() / "vault"), vaultBefore);
  EXPECT_TRUE(fs::exists(main.folder() / kLateName));

  // A version without its meta is an unfinished upload, even with every file.
  const std::string second = backUp(main, at(2));
  fs::remove(root_ / main.vaultId() / second / "meta");
  try {
    restoreBackupEntryToFolder(*backend_, kPassword, main.vaultId(), second, main.folder());
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_STREQ(e.what(), "backup version is incomplete");
  }
  // The one listed is the first version: it has its meta and vault file, and listing does not look
  // for missing attachments. Only a restore or the check finds those.
  EXPECT_TRUE(listBackupLocation(*backend_, kPassword, {}, {})[0].entries.size() == 1u);
}

TEST_F(BackupOperationsTest, ReKeyingResealsEverythingOrPutsItBack) {
  BackupTestVault main(vaults_ / "Main.ostrel", {"item"}, 0);
  const std::string entry = backUp(main, at(1), "note");
  // An unfinished version that re-keying has to pass over instead of failing on its missing meta.
  backend_->write(main.vaultId() + "/20240101T000000Z/vault", asBytes("no meta"));
  FailingBackend failing(root_);
  failing.failAt_ = 3;  // flag, key, then the meta fails
  // The test compares the sealed bytes themselves, so the old flag must come back exactly, not
  // merely be sealed afresh under the old password.
  const Bytes flagBefore = failing.read("flag");
  EXPECT_THROW(rewrapBackupLocationPassword(failing, kPassword, "new"), IoError);
  EXPECT_EQ(failing.read("flag"), flagBefore);
  // By the time the meta fails, the flag and key were already sealed under the new password, so a
  // location left half changed would no longer accept the old one.
  EXPECT_TRUE(verifyLocationPassword(failing, kPassword));

  EXPECT_THROW(rewrapBackupLocationPassword(*backend_, "wrong", "new"), BackupError);
  // Succeeding with the old password also shows that the failed attempt left each sealed file
  // readable under it.
  rewrapBackupLocationPassword(*backend_, kPassword, "new");
  EXPECT_TRUE(verifyLocationPassword(*backend_, "new"));
  EXPECT_FALSE(verifyLocationPassword(*backend_, kPassword));
  const auto listing = listBackupLocation(*backend_, "new", {}, {});
  ASSERT_EQ(listing[0].entries.size(), 1u);  // the version without a meta is unfinished
  EXPECT_EQ(listing[0].entries[0].comment, "note");
  // Restoring needs more than the flag: the vault's key file must open with the new password too.
  restoreBackupEntryToFolder(*backend_, "new", main.vaultId(), entry, main.folder());

  // A meta sealed under another password stops the re-sealing before any write.
  backend_->write(backupEntryMetaKey(main.vaultId(), entry),
                  buildBackupMetaFile(std::nullopt, at(1), std::nullopt, "d", "third"));
  try {
    rewrapBackupLocationPassword(*backend_, "new", "fourth");
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_STREQ(e.what(), "could not open backup metadata with the current password");
  }
  // The flag still answers to "new", so the refused change did not reach it.
  EXPECT_TRUE(verifyLocationPassword(*backend_, "new"));
}

}  // namespace
}  // namespace ostrel
