// What a kill at any moment may leave in a vault folder, and how the next
// open settles it: interrupted password changes, leftover temporaries and
// deletion names, half-made or half-deleted folders, orphan attachments, and
// the private modes of everything written.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <fstream>

#include "core/crypto/encryption.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/sync/vault_folder_serialization.h"
#include "core/utils/files.h"
#include "core/utils/in_flight_files.h"
#include "core/vault/attachment_leaf_name.h"
#include "core/vault/vault.h"
#include "core/vault/vault_keys.h"
#include "core/vault/vault_list.h"
#include "tests/core/vault/read_only_folder.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {
namespace fs = std::filesystem;
using testing::sortedEntryNames;

using testing::opensWith;

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void writeRaw(const fs::path& path, ByteView bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Each state a kill can leave a password change from "old" to "new" in.
struct InterruptedChange {
  const char* state;
  bool retired;      // the old key file renamed to ".<name>.retired"
  bool nextPending;  // the new key file still under ".<name>.next.tmp"
  bool newInPlace;   // the new key file renamed into a key_ name
  bool retiredJunk;  // the retired file half overwritten by the secure delete
  const char* opens;
};
const InterruptedChange kInterruptedChanges[] = {
    {"new file written, old not yet retired", false, true, false, false, "old"},
    {"old retired, new not yet named", true, true, false, false, "old"},
    {"new named, retired not yet deleted", true, false, true, false, "new"},
    {"killed while overwriting the retired file", true, false, true, true, "new"},
};

class CrashSafetyTest : public testing::TempDirTest {
 protected:
  fs::path vaultsDir() const { return dir() / "Vaults"; }
  fs::path folder() const { return vaultsDir() / "Private.ostrel"; }

  std::unique_ptr<Vault> created() {
    auto v = std::make_unique<Vault>();
    v->create(folder(), "old");
    return v;
  }
  std::string onlyKeyFile() const {
    std::string found;
    for (const std::string& name : sortedEntryNames(folder()))
      if (name.starts_with("key_")) {
        EXPECT_TRUE(found.empty()) << "more than one key file";
        found = name;
      }
    return found;
  }
  Bytes keyFileFor(const Vault& v, std::string_view password) const {
    return buildPasswordKeyFileV3(vaultArgon2idWriteParams(), masterKeyWithMarker(v.masterKey()), password);
  }
  // Dot-names left in the vault folder.
  std::vector<std::string> dotNames(const fs::path& where) const {
    std::vector<std::string> out;
    for (const std::string& name : sortedEntryNames(where))
      if (name.starts_with('.')) out.push_back(name);
    return out;
  }
  // Built by hand in a new vault holding one item.
  void interruptChange(const InterruptedChange& c) {
    auto v = created();
    v->addItem(json::object{{"title", "kept"}});
    const std::string keyName = onlyKeyFile();
    const fs::path key = folder() / keyName;
    if (c.nextPending) writeRaw(folder() / ("." + keyName + ".next.tmp"), keyFileFor(*v, "new"));
    if (c.newInPlace) writeRaw(folder() / "key_99", keyFileFor(*v, "new"));
    if (c.retired) {
      fs::rename(key, folder() / ("." + keyName + ".retired"));
      if (c.retiredJunk) writeRaw(folder() / ("." + keyName + ".retired"), generateRandomBytes(80));
    }
  }
};

// The next open must leave exactly one of the two passwords working and no trace.
TEST_F(CrashSafetyTest, InterruptedPasswordChangeIsCompletedOrRolledBackAtTheNextOpen) {
  for (const InterruptedChange& c : kInterruptedChanges) {
    SCOPED_TRACE(c.state);
    interruptChange(c);

    // A worker's open settles the change, without the sweep of the UI's open.
    Vault worker;
    worker.open(folder(), std::nullopt, std::string_view(c.opens));
    EXPECT_EQ(opensWith(folder(), "old"), std::string(c.opens) == "old");
    EXPECT_EQ(opensWith(folder(), "new"), std::string(c.opens) == "new");
    EXPECT_EQ(dotNames(folder()), std::vector<std::string>{});

    OpenVaultList open;
    auto ui = std::make_unique<Vault>();
    ui->open(folder(), std::nullopt, std::string_view(c.opens));
    open.openVault(std::move(ui));
    EXPECT_EQ(dotNames(folder()), std::vector<std::string>{});
    EXPECT_FALSE(onlyKeyFile().empty());
    open.closeVaults();
    fs::remove_all(folder());
  }
}

// A disk that cannot be written settles nothing: each state still opens with
// the password settling would leave, read-only, and stays as it was.
TEST_F(CrashSafetyTest, InterruptedPasswordChangeOnAReadOnlyDiskOpensReadOnlyWithOneOfTheTwoPasswords) {
  for (const InterruptedChange& c : kInterruptedChanges) {
    SCOPED_TRACE(c.state);
    interruptChange(c);
    const std::string other = std::string(c.opens) == "old" ? "new" : "old";
    const std::string failure = testing::inReadOnlyFolder(folder(), [&]() -> std::string {
      const std::vector<std::string> before = sortedEntryNames(folder());
      auto v = std::make_unique<Vault>();
      try {
        v->open(folder(), std::nullopt, std::string_view(c.opens));
      } catch (const std::exception& e) {
        return std::string("does not open with its password: ") + e.what();
      }
      if (!v->isReadOnly()) return "opened without saying it is read-only";
      if (v->itemsCount() != 1) return "the item is not there";
      try {
        v->addItem(json::object{{"title", "more"}});
        return "a change was saved";
      } catch (const Error& e) {
        if (e.what() != kVaultReadOnlyMessage) return std::string("a change failed with: ") + e.what();
      }
      if (opensWith(folder(), other)) return "the other password opens too";
      OpenVaultList open;
      open.openVault(std::move(v));
      open.closeVaults();
      if (sortedEntryNames(folder()) != before) return "the folder changed";
      return "";
    });
    EXPECT_EQ(failure, "");

    // Writable again, the next open settles it.
    Vault settled;
    EXPECT_NO_THROW(settled.open(folder(), std::nullopt, std::string_view(c.opens)));
    EXPECT_FALSE(settled.isReadOnly());
    EXPECT_FALSE(opensWith(folder(), other));
    for (const std::string& name : dotNames(folder())) EXPECT_FALSE(name.ends_with(".retired")) << name;
    fs::remove_all(folder());
  }
}

TEST_F(CrashSafetyTest, AChangeThisProcessIsRunningIsLeftToIt) {
  auto v = created();
  const std::string keyName = onlyKeyFile();
  const fs::path retired = folder() / ("." + keyName + ".retired");
  writeRaw(folder() / ("." + keyName + ".next.tmp"), keyFileFor(*v, "new"));
  fs::rename(folder() / keyName, retired);
  {
    // A worker is between retiring the old file and naming the new one.
    const InFlightFile running(retired);
    recoverInterruptedPasswordChanges(folder());
    EXPECT_TRUE(fs::exists(retired));
  }
  recoverInterruptedPasswordChanges(folder());
  EXPECT_FALSE(fs::exists(retired));
  EXPECT_TRUE(opensWith(folder(), "old"));
}

TEST_F(CrashSafetyTest, ALeftoverNextKeyFileIsSettledByTheOpenAndNeverBlocksTheNextChange) {
  auto v = created();
  const std::string keyName = onlyKeyFile();
  // Killed after writing the new key file, before setting the old one aside.
  writeRaw(folder() / ("." + keyName + ".next.tmp"), keyFileFor(*v, "new"));
  v.reset();

  Vault worker;
  worker.open(folder(), std::nullopt, std::string_view("old"));
  EXPECT_EQ(dotNames(folder()), std::vector<std::string>{});
  EXPECT_NO_THROW(worker.changeVaultPassword("old", "newer"));
  EXPECT_TRUE(opensWith(folder(), "newer"));
  EXPECT_FALSE(opensWith(folder(), "old"));
  EXPECT_FALSE(opensWith(folder(), "new"));
}

TEST_F(CrashSafetyTest, AfterAChangeNoKeyFileOfTheOldPasswordRemains) {
  auto v = created();
  // An older, interrupted change left a second file for the old password, and
  // another password opens the folder too.
  createKey(folder(), "old", v->masterKey());
  createKey(folder(), "other", v->masterKey());
  v->changeVaultPassword("old", "new");
  EXPECT_FALSE(opensWith(folder(), "old"));
  EXPECT_TRUE(opensWith(folder(), "new"));
  EXPECT_TRUE(opensWith(folder(), "other"));
  EXPECT_EQ(dotNames(folder()), std::vector<std::string>{});
  std::size_t keyFiles = 0;
  for (const std::string& name : sortedEntryNames(folder())) keyFiles += name.starts_with("key_");
  EXPECT_EQ(keyFiles, 2u);
}

TEST_F(CrashSafetyTest, FailedKeyFileWriteNamesTheCauseAndChangesNothing) {
  auto v = created();
  const auto before = sortedEntryNames(folder());
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  limited.rlim_cur = 16;  // as a full disk would, the key file cannot be written whole
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string message;
  try {
    v->changeVaultPassword("old", "new");
  } catch (const IoError& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(message, "Cannot write key file in " + folder().string() + ": " + std::strerror(EFBIG));
  EXPECT_EQ(sortedEntryNames(folder()), before);
  EXPECT_TRUE(opensWith(folder(), "old"));
}

TEST_F(CrashSafetyTest, DeletedKeyFilesLeaveTheKeyNamesBeforeTheyAreOverwritten) {
  auto v = created();
  const SecureBytes wrapping = generateRandomSecureBytes(32);
  createKey(folder(), "", v->masterKey(), KeyType::localAuth, ByteView(wrapping));
  // Watch the names while the overwrite runs: no key_la_ name may be written to.
  static fs::path watched;
  static std::vector<std::string> namesDuringOverwrite;
  watched = folder();
  namesDuringOverwrite.clear();
  detail::setOverwriteChunkObserver([](std::size_t) { namesDuringOverwrite = sortedEntryNames(watched); });
  deleteLocalAuthKeys(folder());
  detail::setOverwriteChunkObserver(nullptr);
  ASSERT_FALSE(namesDuringOverwrite.empty());
  for (const std::string& name : namesDuringOverwrite) EXPECT_FALSE(name.starts_with("key_la_")) << name;
  EXPECT_FALSE(tryDecryptLocalAuthKeyFromDirectory(folder(), wrapping));
  EXPECT_EQ(dotNames(folder()), std::vector<std::string>{});
}

TEST_F(CrashSafetyTest, UiOpenSweepsLeftoversButKeepsWhatThisProcessStillHolds) {
  auto v = created();
  const std::string referenced = *v->addFileBytes(asBytes("kept"));
  json::object item{{"title", "with file"}, {"files", json::array{json::object{{"name", referenced}}}}};
  v->addItem(item);
  const std::string held = *v->addFileBytes(asBytes("held by an editor"));
  const std::string orphan = newVaultAttachmentLeafName();
  writeRaw(folder() / orphan, generateRandomBytes(64));
  const std::vector<std::string> leftovers = {".vault.0123456789abcdef.tmp", ".key123.tmp", ".key_1.deleting",
                                              "." + orphan + ".fedcba9876543210.tmp"};
  for (const std::string& name : leftovers) writeRaw(folder() / name, generateRandomBytes(64));
  const fs::path running = folder() / ".id.00000000deadbeef.tmp";
  writeRaw(running, asBytes("a write in flight"));
  const InFlightFile inFlight(running);
  writeRaw(folder() / "notes.txt", asBytes("not ours"));
  fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(folder() / "id", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

  // A worker's open collects nothing.
  Vault worker;
  worker.open(folder(), v->masterKey());
  EXPECT_TRUE(fs::exists(folder() / orphan));
  for (const std::string& name : leftovers) EXPECT_TRUE(fs::exists(folder() / name)) << name;

  OpenVaultList open;
  auto ui = std::make_unique<Vault>();
  ui->open(folder(), v->masterKey());
  open.openVault(std::move(ui));
  EXPECT_FALSE(fs::exists(folder() / orphan));
  for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(folder() / name)) << name;
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(folder() / "notes.txt"));
  EXPECT_TRUE(fs::exists(folder() / referenced));
  EXPECT_TRUE(fs::exists(folder() / held));
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_EQ(modeOf(folder() / "id"), 0600u);

  // A discard settles a held name: it goes now, and nothing keeps it later.
  const std::string discarded = *v->addFileBytes(asBytes("discarded"));
  v->discardAttachments({discarded});
  EXPECT_FALSE(fs::exists(folder() / discarded));
}

TEST_F(CrashSafetyTest, FileAttachedInAnEditorSurvivesOtherSavesAndSweepsUntilItsOwnSave) {
  auto v = created();
  const std::string attached = *v->addFileBytes(asBytes("attachment bytes"));
  // Another item is saved meanwhile, and the vault is opened again by the UI elsewhere.
  v->addItem(json::object{{"title", "another"}});
  {
    OpenVaultList elsewhere;
    auto second = std::make_unique<Vault>();
    second->open(folder(), v->masterKey());
    elsewhere.openVault(std::move(second));
  }
  // The editor saves its item now.
  v->addItem(json::object{{"title", "edited"}, {"files", json::array{json::object{{"name", attached}}}}});
  Vault reopened;
  reopened.open(folder(), std::nullopt, std::string_view("old"));
  const SecureBytes bytes = reopened.readVaultFile(attached);
  EXPECT_EQ(std::string(bytes.data(), bytes.data() + bytes.size()), "attachment bytes");
  // Saved, it is settled: a later sweep keeps it because the document names it.
  reopened.sweepLeftovers();
  EXPECT_TRUE(fs::exists(folder() / attached));
}

TEST_F(CrashSafetyTest, CreationAppearsOnlyWholeAndDeletionRemovesTheNameFirst) {
  // What a kill during a creation and a deletion leaves: dot-folders only.
  fs::create_directories(vaultsDir());
  const fs::path halfMade = vaultsDir() / ".Private.ostrel.creating-0000000000000001";
  const fs::path halfDeleted = vaultsDir() / ".Old.ostrel.deleting-0000000000000002";
  for (const fs::path& leftover : {halfMade, halfDeleted}) {
    fs::create_directories(leftover);
    writeRaw(leftover / "id", asBytes("some-id"));
    writeRaw(leftover / "vault", generateRandomBytes(64));
  }
  const fs::path running = vaultsDir() / ".Busy.ostrel.creating-0000000000000003";
  fs::create_directories(running);
  const InFlightFile inFlight(running);

  VaultList list([this] { return vaultsDir(); });
  list.update();
  EXPECT_FALSE(list.isNotEmpty());
  EXPECT_EQ(sortedEntryNames(vaultsDir()), std::vector<std::string>{running.filename().string()});

  // The name is free, and the new vault is 0700 with 0600 files whatever the umask.
  const mode_t savedUmask = ::umask(0);
  auto v = created();
  ::umask(savedUmask);
  EXPECT_EQ(modeOf(folder()), 0700u);
  for (const std::string& name : sortedEntryNames(folder())) EXPECT_EQ(modeOf(folder() / name), 0600u) << name;
  list.update();
  EXPECT_EQ(list.names(), std::vector<std::string>{"Private"});

  v->deleteVault();
  EXPECT_EQ(sortedEntryNames(vaultsDir()), std::vector<std::string>{running.filename().string()});
}

TEST_F(CrashSafetyTest, FailedCreationLeavesNothingBehind) {
  fs::create_directories(vaultsDir());
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  limited.rlim_cur = 100;  // the key file fits, the vault file does not
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  Vault v;
  EXPECT_THROW(v.create(folder(), "old"), IoError);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(sortedEntryNames(vaultsDir()), std::vector<std::string>{});
  EXPECT_NO_THROW(created());
}

TEST_F(CrashSafetyTest, SavesRepairALoosenedModeOfTheVaultFile) {
  auto v = created();
  fs::permissions(v->blobPath(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  v->save();
  EXPECT_EQ(modeOf(v->blobPath()), 0600u);
}

TEST_F(CrashSafetyTest, DotNamesNeverTravelAndReceivedFoldersArePrivate) {
  auto v = created();
  const std::string keyName = onlyKeyFile();
  writeRaw(folder() / ("." + keyName + ".retired"), keyFileFor(*v, "retired password"));
  writeRaw(folder() / ".vault.0123456789abcdef.tmp", generateRandomBytes(32));
  const std::string text = serializeVaultFolder(folder());
  EXPECT_EQ(text.find(".retired"), std::string::npos);
  EXPECT_EQ(text.find(".tmp"), std::string::npos);

  const mode_t savedUmask = ::umask(022);
  const fs::path received = dir() / "staging" / "received";
  const bool ok = deserializeVaultFolder(text, received);
  ::umask(savedUmask);
  ASSERT_TRUE(ok);
  EXPECT_EQ(modeOf(dir() / "staging"), 0700u);
  EXPECT_EQ(modeOf(received), 0700u);
  for (const std::string& name : sortedEntryNames(received)) EXPECT_EQ(modeOf(received / name), 0600u) << name;
  EXPECT_EQ(dotNames(received), std::vector<std::string>{});

  // Clones carry no dot-names either.
  v->cloneVault(vaultsDir() / "Copy.ostrel", "pw");
  EXPECT_EQ(dotNames(vaultsDir() / "Copy.ostrel"), std::vector<std::string>{});
  EXPECT_EQ(modeOf(vaultsDir() / "Copy.ostrel"), 0700u);
}

}  // namespace
}  // namespace ostrel
