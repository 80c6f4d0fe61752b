/*
 * Runs the unlock and enrolment flows through the prompts a user sees, in a test window with a
 * fake key store and fake device authentication. A flow is started with capture(), which leaves
 * the coroutine pending while the test waits for a prompt, types into it or cancels it, and then
 * waits for the result. The number of checks counted by the fake authentication tells whether the
 * owner was asked at all.
 */
#include "app/vaults/vault_unlock.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/ui/navigation/modal_layer.h"
#include "app/utils/device_owner_authentication.h"
#include "core/crypto/encryption.h"
#include "core/settings/preferences.h"
#include "core/vault/vault_device_unlock.h"
#include "core/vault/vault_password_store.h"
#include "platform/fake/fake_local_authentication.h"
#include "platform/fake/fake_preference_store.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::waitUntil;
namespace fs = std::filesystem;

struct VaultUnlockTest : ::testing::Test {
  void SetUp() override {
    DeviceOwnerAuthentication::bind(facility);
    DeviceOwnerAuthentication::setFailureDelayForTesting(std::chrono::milliseconds(1));
    saved = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    root = fs::temp_directory_path() / ("ostrel-unlock-" + std::to_string(::getpid()));
    fs::remove_all(root);
    Vault vault;
    vault.create(root / "Tax.ostrel", "pw");
    description = {vault.path(), vault.id()};
    masterKey = vault.masterKey().clone();
  }
  void TearDown() override {
    // An owner check still waiting for its prompt is cancelled before the facility it belongs to
    // is unbound.
    DeviceOwnerAuthentication::cancel();
    DeviceOwnerAuthentication::bind(nullptr);
    setVaultArgon2idWriteParams(saved);
    fs::remove_all(root);
  }
  // A layer that is closing counts as no prompt, so a wait for the next dialog does not end on the
  // one just answered.
  ModalLayer* prompt() {
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    return layer && !layer->isClosing() ? layer : nullptr;
  }
  // Needs an open prompt. The field is cleared first because keyClicks adds to what is there:
  // after a wrong attempt, "pw" could otherwise be entered as "wrongpw".
  void type(const QString& text) {
    QLineEdit* edit = prompt()->panel()->findChild<QWidget*>("passwordField")->findChild<QLineEdit*>();
    edit->clear();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  QCoro::Task<UnlockOutcome> silently() {
    return vaultUnlockServiceFor(w.rootPage, description)->openSilently(ownerCheckFor(w.rootPage, "Tax"));
  }
  // The flow ends either by itself or at the owner prompt, which is answered with the password the
  // fake accepts. Returns null when the vault did not open, with or without a prompt.
  std::unique_ptr<Vault> openSilently() {
    auto result = capture(silently());
    if (waitUntil([&] { return result->done || prompt() != nullptr; }, 5000) && prompt() != nullptr) type("owner");
    EXPECT_TRUE(waitUntil([&] { return result->done; }, 5000));
    return std::move(result->value.vault);
  }

  // Declared first because keys and prefs are taken from it as the fixture is built; the window,
  // declared later, is destroyed before it.
  testing::TestServices services;
  std::shared_ptr<platform::FakeSecureKeyStore> keys = services.keys;
  std::shared_ptr<platform::FakePreferenceStore> prefs = services.prefs;
  std::shared_ptr<platform::FakeLocalAuthentication> facility = std::make_shared<platform::FakeLocalAuthentication>();
  testing::UiTestWindow w;
  Argon2idParams saved;
  fs::path root;
  VaultDescription description;
  SecureBytes masterKey;
};

TEST_F(VaultUnlockTest, EnrolledVaultOpensAfterTheOwnerAuthenticatesAndNotOnceTheEnrolmentIsDropped) {
  auto enrolled = capture(enrollVaultDeviceAuth(w.rootPage, "Authenticate to turn on device unlock", masterKey,
                                                description.vaultId, description.path));
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
  EXPECT_EQ(prompt()->panel()->findChild<QLabel*>("passwordPromptTitle")->text(),
            "Authenticate to turn on device unlock");
  type("owner");
  ASSERT_TRUE(waitUntil([&] { return enrolled->done; }));
  ASSERT_TRUE(enrolled->value);
  EXPECT_TRUE(keys->contains("key_" + description.vaultId));

  std::unique_ptr<Vault> opened = openSilently();
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->id(), description.vaultId);
  // One check for the enrolment and one for the opening.
  EXPECT_EQ(facility->checks(), 2);

  disableVaultDeviceAuth(description.vaultId, description.path, SecureKeyStore(keys));
  EXPECT_EQ(openSilently(), nullptr);
  EXPECT_EQ(facility->checks(), 2);  // no prompt without an enrolment
}

TEST_F(VaultUnlockTest, RememberedPasswordOpensWithoutAnyPromptAndACancelGivesNothing) {
  // Both ways in are set up, so the zero checks below show that the remembered password is tried
  // before the owner is asked.
  enrollVaultDeviceAuthKey(description.vaultId, masterKey, description.path, SecureKeyStore(keys));
  services->passwords().setRememberEnabled(description.vaultId, true);
  services->passwords().savePassword(description.vaultId, "pw");
  auto quiet = capture(silently());
  ASSERT_TRUE(waitUntil([&] { return quiet->done; }));
  EXPECT_NE(quiet->value.vault, nullptr);
  EXPECT_EQ(facility->checks(), 0);

  // A stale remembered password falls through to device unlock; cancelled, nothing opens.
  services->passwords().savePassword(description.vaultId, "stale");
  auto cancelled = capture(silently());
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
  EXPECT_EQ(prompt()->panel()->findChild<QLabel*>("passwordPromptTitle")->text(), "Authenticate to open Tax");
  prompt()->panel()->findChild<QPushButton*>("ostrelDialogCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return cancelled->done; }));
  EXPECT_EQ(cancelled->value.status, UnlockStatus::needsPassword);  // the password still opens it
  EXPECT_EQ(cancelled->value.vault, nullptr);
}

TEST_F(VaultUnlockTest, UnsupportedDeviceEnrolsNothing) {
  // Replaces the facility bound in SetUp with one that reports no support. The task then has to
  // end by itself, since nobody answers a prompt here, and neither half of an enrolment may
  // remain: the entry in the key store or the key file in the vault's folder.
  DeviceOwnerAuthentication::bind(std::make_shared<platform::FakeLocalAuthentication>(false));
  auto enrolled =
      capture(enrollVaultDeviceAuth(w.rootPage, "r", masterKey, description.vaultId, description.path, false));
  ASSERT_TRUE(waitUntil([&] { return enrolled->done; }));
  EXPECT_FALSE(enrolled->value);
  EXPECT_FALSE(keys->contains("key_" + description.vaultId));
  EXPECT_FALSE(vaultDirectoryHasLocalAuthKey(description.path));
}

TEST_F(VaultUnlockTest, PasswordDialogTriesEachPasswordAndReplacesAStaleRememberedOne) {
  services->passwords().setRememberEnabled(description.vaultId, true);
  services->passwords().savePassword(description.vaultId, "stale");
  auto result =
      capture(promptForVaultPassword(w.rootPage, vaultUnlockServiceFor(w.rootPage, description), QString("my tip")));
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }, 5000));
  EXPECT_EQ(prompt()->panel()->findChild<QLabel*>("passwordPromptTitle")->text(), "Unlock Tax");
  EXPECT_EQ(prompt()->panel()->findChild<QLabel*>("passwordHint")->text(), "my tip");
  type("wrong");
  // Waits for the refusal before typing again, so the second password goes to a dialog that has
  // finished with the first. The same dialog stays open for it.
  ASSERT_TRUE(waitUntil([&] { return prompt()->panel()->findChild<QWidget*>("passwordErrorBox")->isVisible(); }, 5000));
  type("pw");
  ASSERT_TRUE(waitUntil([&] { return result->done; }, 5000));
  ASSERT_NE(result->value.vault, nullptr);
  EXPECT_FALSE(result->value.passwordNotRemembered);
  // The typed password has taken the place of the stale one.
  EXPECT_EQ(keys->valueOf("vault_password_" + description.vaultId), "pw");
}

}  // namespace
}  // namespace ostrel
