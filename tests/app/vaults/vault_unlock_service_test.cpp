/*
 * Checks how a vault on disk is opened by a typed password, a remembered one or the device owner,
 * and what the user is told when it does not open. A test prepares a real vault folder under the
 * temp directory, lets the file or the fake key store fail in a chosen way, runs an unlock
 * coroutine to its end and reads the outcome: status, vault, cause and notice. The fixture changes
 * two process-wide settings, the bound owner authentication and the Argon2id write parameters, and
 * resets both afterwards.
 */
#include "app/vaults/vault_unlock_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/l10n/app_localizations.h"
#include "app/utils/device_owner_authentication.h"
#include "app/vaults/vault_unlock.h"
#include "core/crypto/encryption.h"
#include "core/vault/vault_device_unlock.h"
#include "core/vault/vault_password_store.h"
#include "platform/fake/fake_local_authentication.h"
#include "platform/fake/fake_preference_store.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::capture;
using testing::waitUntil;

constexpr int kWaitMs = 10000;

struct VaultUnlockServiceTest : ::testing::Test {
  void SetUp() override {
    DeviceOwnerAuthentication::bind(std::make_shared<platform::FakeLocalAuthentication>());
    // Read before they are overwritten, since TearDown needs the old values; tests that run later
    // in this process would otherwise create their vaults with these costs. The change also has to
    // come before freshVault(), which creates the first vault.
    saved = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    freshVault();
  }
  void TearDown() override {
    DeviceOwnerAuthentication::bind(nullptr);
    setVaultArgon2idWriteParams(saved);
    fs::remove_all(root);
  }

  // A new vault "Tax" with the password "pw", alone in the test's folder.
  void freshVault() {
    // The process id keeps test processes that run side by side apart. Tests within one process
    // share the path, so whatever an earlier vault left there is removed first.
    root = fs::temp_directory_path() / ("ostrel-unlock-service-" + std::to_string(::getpid()));
    fs::remove_all(root);
    Vault vault;
    vault.create(root / "Tax.ostrel", "pw");
    // The local vault ends with this function, so the tests keep only its path and id and a clone
    // of the master key, which the device-unlock tests enrol without opening the vault.
    description = {vault.path(), vault.id()};
    masterKey = vault.masterKey().clone();
  }

  // Makes a new service on every call, so a password noted by one service is unknown to the next;
  // a test that relies on that memory keeps the service in a variable. Called inside await(...),
  // the temporary lives until the whole expression ends, which is after await has returned.
  VaultUnlockService service() { return VaultUnlockService(description, store, preferences, VaultContext{}); }
  void remember(const std::string& password) {
    VaultPasswordStore passwords(store, preferences);
    passwords.setRememberEnabled(description.vaultId, true);
    if (!password.empty()) passwords.savePassword(description.vaultId, password);
  }
  static UnlockOutcome await(QCoro::Task<UnlockOutcome> task) {
    auto result = capture(std::move(task));
    EXPECT_TRUE(waitUntil([&] { return result->done; }, kWaitMs));
    return std::move(result->value);
  }
  // Device-owner checks that answer at once and count how often they were asked.
  OwnerCheck owner(bool answer) {
    // The count goes up when the check is called, before its task is awaited. The task comes from
    // an inner lambda without captures that takes the answer as a parameter: a coroutine's
    // parameters are copied into its frame, while captures stay in the lambda object, which may be
    // gone when the coroutine runs on.
    return [this, answer]() -> QCoro::Task<bool> {
      ++ownerChecks;
      return [](bool a) -> QCoro::Task<bool> { co_return a; }(answer);
    };
  }
  fs::path vaultFile() const { return description.path / "vault"; }

  // Held beside the wrappers below so that a test can make the store fail, count its calls or look
  // at its values. Members are initialised in the order they are declared, so keys and prefs must
  // come before store and preferences.
  std::shared_ptr<platform::FakeSecureKeyStore> keys = std::make_shared<platform::FakeSecureKeyStore>();
  std::shared_ptr<platform::FakePreferenceStore> prefs = std::make_shared<platform::FakePreferenceStore>();
  SecureKeyStore store{keys};
  Preferences preferences{prefs};
  Argon2idParams saved;
  fs::path root;
  VaultDescription description;
  SecureBytes masterKey;
  int ownerChecks = 0;
};

void truncateFile(const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }

// Changes the content and keeps the size. Reading the byte moves the position past it, so the
// second seek is needed to write over it and not append. XOR with a non-zero value is sure to
// alter the byte: 0x00 becomes 0x5A.
void flipLastByte(const fs::path& file) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekg(-1, std::ios::end);
  const char last = static_cast<char>(stream.get());
  stream.seekp(-1, std::ios::end);
  stream.put(static_cast<char>(last ^ 0x5A));
}

// A folder under the file's name still exists but cannot be read as a file, which tells a failed
// read from a missing vault. Unlike permission bits, this also stops a process running as root.
void replaceByFolder(const fs::path& file) {
  fs::remove(file);
  fs::create_directory(file);
}

TEST_F(VaultUnlockServiceTest, TellsEachReasonAVaultDoesNotOpenApartAndNamesItWithoutThePassword) {
  // An empty damage leaves the vault as it was made. The cause is compared only for unreadable
  // outcomes, so the other rows leave it at its default.
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> damage;
    const char* password;
    UnlockStatus status;
    UnreadableCause cause;
    QString notice;
  };
  const std::vector<Case> cases = {
      {"intact", nullptr, "pw", UnlockStatus::opened, {}, ""},
      {"wrong password", nullptr, "nope", UnlockStatus::wrongPassword, {}, ""},
      {"truncated vault file", [](const fs::path& f) { truncateFile(f / "vault"); }, "pw", UnlockStatus::unreadable,
       UnreadableCause::damaged, "The vault file is damaged and cannot be opened."},
      {"altered vault file", [](const fs::path& f) { flipLastByte(f / "vault"); }, "pw", UnlockStatus::unreadable,
       UnreadableCause::damaged, "The vault file is damaged and cannot be opened."},
      {"vault file that cannot be read", [](const fs::path& f) { replaceByFolder(f / "vault"); }, "pw",
       UnlockStatus::unreadable, UnreadableCause::readFailed, "The vault could not be read from the disk."},
      {"folder gone", [](const fs::path& f) { fs::remove_all(f); }, "pw", UnlockStatus::unreadable,
       UnreadableCause::folderMissing, "The vault's folder is no longer on the disk."},
  };
  const AppLocalizations& english = AppLocalizations::lookup("en");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshVault();
    if (c.damage) c.damage(description.path);
    VaultUnlockService unlock = service();
    UnlockOutcome outcome = await(unlock.openWithPassword(SecureBytes::fromText(c.password)));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.vault != nullptr, c.status == UnlockStatus::opened);
    if (c.status == UnlockStatus::unreadable) {
      EXPECT_EQ(outcome.cause, c.cause);
    }
    const QString notice = unlockNoticeText(english, outcome);
    EXPECT_EQ(notice, c.notice);
    EXPECT_FALSE(notice.contains(c.password));
  }
}

TEST_F(VaultUnlockServiceTest, StaleRememberedPasswordIsReadOnceAndNeverDerivedAgain) {
  remember("stale");
  VaultUnlockService unlock = service();
  const int callsBefore = keys->callCount();
  UnlockOutcome silent = await(unlock.openSilently(owner(true)));
  EXPECT_EQ(silent.status, UnlockStatus::needsPassword);
  EXPECT_EQ(keys->callCount() - callsBefore, 1);  // the one read; no device-unlock key file to ask about
  EXPECT_EQ(ownerChecks, 0);

  // Typed again, the refused password is not tried again: were it derived, the
  // missing folder would answer instead.
  fs::rename(description.path, root / "elsewhere");
  EXPECT_EQ(await(unlock.openWithPassword(SecureBytes::fromText("stale"))).status, UnlockStatus::wrongPassword);
  fs::rename(root / "elsewhere", description.path);
  UnlockOutcome typed = await(unlock.openWithPassword(SecureBytes::fromText("pw")));
  ASSERT_TRUE(typed.isOpened());
  EXPECT_EQ(keys->valueOf("vault_password_" + description.vaultId), "pw");
  // The password that opened is handed out once: taking it empties the service, so the second call
  // finds nothing.
  const std::optional<SecureBytes> opener = unlock.takePasswordThatOpened();
  ASSERT_TRUE(opener.has_value());
  EXPECT_EQ(secretText(*opener), "pw");
  EXPECT_FALSE(unlock.takePasswordThatOpened().has_value());
}

TEST_F(VaultUnlockServiceTest, KeyStoreThatCannotAnswerEndsTheRoadOnlyForAVaultThatKeepsSecretsThere) {
  struct Case {
    const char* name;
    bool remembered;
    bool deviceUnlock;
    UnlockStatus status;
  };
  const std::vector<Case> cases = {
      {"remembered password", true, false, UnlockStatus::keyStoreUnavailable},
      {"device unlock", false, true, UnlockStatus::keyStoreUnavailable},
      {"neither", false, false, UnlockStatus::needsPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshVault();
    if (c.remembered) remember("pw");
    if (c.deviceUnlock) enrollVaultDeviceAuthKey(description.vaultId, masterKey, description.path, store);
    // Switched off only after the secrets are stored, since remember() and the enrolment write to
    // the same store; it is switched on again at the end for the next row.
    keys->setUnavailable(true);
    ownerChecks = 0;
    UnlockOutcome outcome = await(service().openSilently(owner(true)));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.vault, nullptr);
    EXPECT_EQ(ownerChecks, 0);
    if (c.status == UnlockStatus::keyStoreUnavailable) {
      EXPECT_EQ(unlockNoticeText(AppLocalizations::lookup("fr"), outcome), "Le stockage sécurisé n'est pas disponible");
    }
    keys->setUnavailable(false);
  }
}

TEST_F(VaultUnlockServiceTest, DeviceUnlockOpensOnlyAfterTheOwnerSaidYes) {
  enrollVaultDeviceAuthKey(description.vaultId, masterKey, description.path, store);
  EXPECT_EQ(await(service().openSilently(owner(false))).status, UnlockStatus::needsPassword);
  UnlockOutcome outcome = await(service().openSilently(owner(true)));
  ASSERT_TRUE(outcome.isOpened());
  EXPECT_EQ(outcome.vault->id(), description.vaultId);
  EXPECT_EQ(ownerChecks, 2);

  // A vault file damaged behind the key ends the road with its cause.
  flipLastByte(vaultFile());
  outcome = await(service().openSilently(owner(true)));
  EXPECT_EQ(outcome.status, UnlockStatus::unreadable);
  EXPECT_EQ(outcome.cause, UnreadableCause::damaged);
}

TEST_F(VaultUnlockServiceTest, PasswordThatOpensButCannotBeRememberedKeepsTheVaultOpenAndSaysSo) {
  // Remembering is on and nothing is stored, so the vault opens by the typed password and the
  // failure comes from storing it.
  remember("");
  keys->setFailWrites(true);
  UnlockOutcome outcome = await(service().openWithPassword(SecureBytes::fromText("pw")));
  ASSERT_TRUE(outcome.isOpened());
  ASSERT_NE(outcome.vault, nullptr);
  EXPECT_TRUE(outcome.passwordNotRemembered);
  EXPECT_EQ(unlockNoticeText(AppLocalizations::lookup("en"), outcome),
            "The vault is open, but its password could not be remembered.");

  // Without remembering, nothing is written and nothing is to be told.
  VaultPasswordStore(store, preferences).setRememberEnabled(description.vaultId, false);
  // Writes still fail here, so the missing warning shows that the open no longer tries to store
  // the password.
  outcome = await(service().openWithPassword(SecureBytes::fromText("pw")));
  ASSERT_TRUE(outcome.isOpened());
  EXPECT_FALSE(outcome.passwordNotRemembered);
  EXPECT_EQ(unlockNoticeText(AppLocalizations::lookup("en"), outcome), "");
}

}  // namespace
}  // namespace ostrel
