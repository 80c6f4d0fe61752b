/*
 * Exercises runStartupAutoOpenVaults() against real vaults in a temporary folder, with a test
 * window and fake device authentication. A fixture creates vaults, stores passwords and the
 * last-session ids, then starts the run as a captured task. The tests poll that task while reading
 * the progress dialog and the password prompt through Qt object names, and answer as a user would
 * with key strokes and clicks. Results are judged by which vault ids are open in the end, and in
 * some tests also by the stored session list or the toast.
 */
#include "app/vaults/startup_auto_open.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/device_owner_authentication.h"
#include "app/vaults/startup_vault_open_progress_dlg.h"
#include "core/crypto/encryption.h"
#include "core/settings/settings.h"
#include "platform/fake/fake_local_authentication.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::capture;
using testing::processPendingEvents;
using testing::waitUntil;
using Status = StartupVaultOpenStatus;

// The process id keeps parallel test processes apart, and the counter separates tests within one
// process. Removing the path first clears leftovers from an earlier process that had the same id.
fs::path freshRoot() {
  static int counter = 0;
  fs::path root =
      fs::temp_directory_path() / ("ostrel-reopen-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  fs::remove_all(root);
  fs::create_directories(root / "Vaults");
  return root;
}

AppServices::Options optionsFor(const fs::path& root) {
  AppServices::Options options;
  // Captures root by value because the callback outlives this call, while the parameter is only a
  // reference.
  options.vaultsDirectory = [root] { return root / "Vaults"; };
  return options;
}

struct StartupReopenTest : ::testing::Test {
  void SetUp() override {
    DeviceOwnerAuthentication::bind(std::make_shared<platform::FakeLocalAuthentication>());
    // The write costs are set through a free function and so outlive the fixture. They are saved
    // before being replaced, and TearDown() puts them back.
    savedCosts = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
  }
  void TearDown() override {
    // Cancelling one prompt can let the run move on to the next vault and prompt again, so this
    // repeats, at most five times. Without it, a test that stopped early would leave the run
    // waiting for a password in the wait below.
    for (int i = 0; i < 5 && prompt() != nullptr; ++i) {
      prompt()->close(std::nullopt);
      processPendingEvents();
    }
    // The run must finish before the authentication binding, the costs and the vault folder are
    // taken away beneath it. The pointer is null in tests that never call start().
    if (run) waitUntil([&] { return run->done; });
    DeviceOwnerAuthentication::bind(nullptr);
    setVaultArgon2idWriteParams(savedCosts);
    fs::remove_all(root);
  }

  VaultDescription makeVault(const std::string& name, const std::string& password) {
    Vault vault;
    vault.create(root / "Vaults" / (name + ".ostrel"), password);
    // The new folder was made directly through Vault, so the list has to be refreshed before the
    // run can find the vault by its id.
    services->controller().vaultList().update();
    return {vault.path(), vault.id()};
  }
  void remember(const VaultDescription& vault, const std::string& password) {
    services->passwords().setRememberEnabled(vault.vaultId, true);
    services->passwords().savePassword(vault.vaultId, password);
  }
  void lastSession(const std::vector<VaultDescription>& vaults) {
    std::vector<std::string> ids;
    for (const auto& v : vaults) ids.push_back(v.vaultId);
    services->startupPrefs().setLastSessionOpenVaultIds(ids);
  }
  void start(StartupReopenOptions options = {}) {
    // Overrides the dwell of whatever options were passed in, to keep the tests short.
    options.dwell = std::chrono::milliseconds(20);
    run = capture(runStartupAutoOpenVaults(w.rootPage, std::move(options)));
  }
  // The password prompt (not the progress dialog, which lies below it).
  ModalLayer* prompt() const {
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    // A layer that is already closing counts as no prompt, so a wait cannot pick up a dialog on
    // its way out. The password field tells the prompt from other dialogs, including the progress
    // dialog when that is on top.
    if (!layer || layer->isClosing() || !layer->panel()->findChild<QWidget*>("passwordField")) return nullptr;
    return layer;
  }
  QWidget* progressDialog() const { return w.window->findChild<QWidget*>("startupVaultOpenProgressDialog"); }
  std::vector<std::pair<QString, Status>> rows() const {
    std::vector<std::pair<QString, Status>> out;
    QWidget* dialog = progressDialog();
    if (!dialog) return out;
    // Lets queued updates reach the rows before they are read.
    processPendingEvents();
    for (QWidget* row : dialog->findChildren<QWidget*>("startupVaultOpenRow")) {
      // Visibility is asked relative to the dialog, so only rows hidden within it are left out.
      if (!row->isVisibleTo(dialog)) continue;
      out.emplace_back(row->findChild<QLabel*>("startupVaultOpenName")->toolTip(),
                       static_cast<Status>(row->property("status").toInt()));
    }
    return out;
  }
  Status statusOf(int index) const {
    const auto r = rows();
    // A missing row or a closed dialog reads as pending. Waiting for another status therefore just
    // goes on, but pending alone does not prove that the row exists.
    return index < static_cast<int>(r.size()) ? r[static_cast<std::size_t>(index)].second : Status::pending;
  }
  void type(const QString& text) {
    // Needs an open prompt. The field is cleared because a rejected attempt may have left its text
    // there; Return then submits.
    QLineEdit* edit = prompt()->panel()->findChild<QWidget*>("passwordField")->findChild<QLineEdit*>();
    edit->clear();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  std::vector<std::string> openIds() const { return services->controller().openVaultList().ids(); }

  // Members are initialised in declaration order, and services needs root, so root has to stay
  // first.
  fs::path root = freshRoot();
  testing::TestServices services{optionsFor(root)};
  testing::UiTestWindow w{QSize(800, 640)};
  std::shared_ptr<testing::Captured<bool>> run;
  Argon2idParams savedCosts;
};

TEST_F(StartupReopenTest, OpensInStoredOrderReusingTypedPasswordsAndSkipsACancelledPrompt) {
  const VaultDescription a = makeVault("Alpha", "remembered");
  const VaultDescription b = makeVault("Bravo", "shared");
  const VaultDescription c = makeVault("Charlie", "shared");
  const VaultDescription d = makeVault("Delta", "other");
  remember(a, "remembered");
  services->passwordTips().saveTip(c.vaultId, "the shared one");
  services->passwordTips().saveTip(d.vaultId, "   ");
  // Differs from both the creation order and the alphabetical order, so the final id comparison
  // proves that the stored order was followed.
  lastSession({c, a, b, d});
  start();

  // Charlie first: no remembered password, so the prompt with its tip.
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
  EXPECT_EQ(prompt()->panel()->findChild<QLabel*>("passwordPromptTitle")->text(), "Unlock Charlie");
  EXPECT_EQ(prompt()->panel()->findChild<QLabel*>("passwordHint")->text(), "the shared one");
  const std::vector<std::pair<QString, Status>> shown = rows();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0], std::make_pair(QString("Charlie"), Status::opening));
  EXPECT_EQ(shown[1].first, "Alpha");
  EXPECT_EQ(shown[2].first, "Bravo");
  EXPECT_EQ(shown[3], std::make_pair(QString("Delta"), Status::pending));
  type("wrong");
  ASSERT_TRUE(waitUntil([&] { return prompt()->panel()->findChild<QWidget*>("passwordErrorBox")->isVisible(); }));
  type("shared");

  // Alpha opens with its remembered password, Bravo with the one typed for
  // Charlie; Delta's prompt (blank tip: no hint) is cancelled.
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr && statusOf(3) == Status::opening; }));
  EXPECT_EQ(prompt()->panel()->findChild<QLabel*>("passwordPromptTitle")->text(), "Unlock Delta");
  EXPECT_EQ(prompt()->panel()->findChild<QLabel*>("passwordHint"), nullptr);
  EXPECT_EQ(statusOf(0), Status::opened);
  EXPECT_EQ(statusOf(1), Status::opened);
  EXPECT_EQ(statusOf(2), Status::opened);
  testing::saveScreenshot(w.window.get(), "startup_reopen_prompt");
  prompt()->panel()->findChild<QPushButton*>("ostrelDialogCancel")->click();
  // The dialog may vanish before the skipped status is seen, and statusOf(3) would then read
  // pending, so a finished run is accepted too.
  ASSERT_TRUE(waitUntil([&] { return statusOf(3) == Status::skipped || run->done; }));
  ASSERT_TRUE(waitUntil([&] { return run->done; }));
  processPendingEvents();
  EXPECT_EQ(progressDialog(), nullptr);

  EXPECT_EQ(openIds(), (std::vector<std::string>{c.vaultId, a.vaultId, b.vaultId}));
  // The next start offers only what is open now.
  EXPECT_EQ(services->startupPrefs().lastSessionOpenVaultIds(), openIds());
  // Remembering is off for Charlie: the typed password is not stored.
  EXPECT_FALSE(services.keys->contains("vault_password_" + c.vaultId));
}

// All four passwords are remembered, so no prompt interrupts the run. Cancelling while row 1 is
// opening must drop that vault as well as the two after it, leaving only the first open.
TEST_F(StartupReopenTest, CancelWhileTheSecondVaultOpensSkipsTheRestAndKeepsTheFirst) {
  std::vector<VaultDescription> vaults;
  for (const char* name : {"One", "Two", "Three", "Four"}) {
    vaults.push_back(makeVault(name, "pw"));
    remember(vaults.back(), "pw");
  }
  lastSession(vaults);
  start();
  ASSERT_TRUE(waitUntil([&] { return statusOf(1) == Status::opening; }));
  EXPECT_EQ(statusOf(0), Status::opened);
  testing::saveScreenshot(w.window.get(), "startup_reopen_progress");
  progressDialog()->findChild<QPushButton*>("startupVaultOpenCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return run->done; }));
  processPendingEvents();
  EXPECT_EQ(progressDialog(), nullptr);
  EXPECT_EQ(openIds(), std::vector<std::string>{vaults[0].vaultId});
}

TEST_F(StartupReopenTest, DoesNothingWhenTheSettingIsOffAVaultIsOpenOrAShareFileCame) {
  enum class Why { settingOff, vaultOpen, shareFile };
  for (Why why : {Why::settingOff, Why::vaultOpen, Why::shareFile}) {
    testing::TestServices own(optionsFor(root));
    // The three cases share one root, so the vaults of the previous case are cleared before new
    // ones are created.
    fs::remove_all(root / "Vaults");
    fs::create_directories(root / "Vaults");
    Vault first;
    first.create(root / "Vaults" / "First.ostrel", "pw");
    Vault second;
    second.create(root / "Vaults" / "Second.ostrel", "pw");
    own->controller().vaultList().update();
    // With its password remembered and its id in the last session, the second vault could open
    // unattended. Its absence at the end therefore shows that the run was held back, not that it
    // lacked a password.
    own->passwords().setRememberEnabled(second.id(), true);
    own->passwords().savePassword(second.id(), "pw");
    own->startupPrefs().setLastSessionOpenVaultIds({second.id()});
    StartupReopenOptions options;
    if (why == Why::settingOff) {
      auto settings = std::make_shared<Settings>();
      settings->reopenLastSessionVaults = false;
      own->settings().saveSettings(settings);
    }
    if (why == Why::vaultOpen) {
      auto vault = std::make_unique<Vault>();
      vault->open(first.path(), std::nullopt, "pw");
      own->controller().openVaultList().openVault(std::move(vault));
    }
    if (why == Why::shareFile) options.shareFileReceived = [] { return true; };
    auto once = capture(runStartupAutoOpenVaults(w.rootPage, options));
    ASSERT_TRUE(waitUntil([&] { return once->done; }));
    // Uses default options, so in the shareFile case nothing reports a share file any more. The
    // vault must still stay closed: the first call has used up the startup attempt.
    auto again = capture(runStartupAutoOpenVaults(w.rootPage, StartupReopenOptions{}));
    ASSERT_TRUE(waitUntil([&] { return again->done; }));
    EXPECT_EQ(own->controller().openVaultList().byId(second.id()), nullptr) << static_cast<int>(why);
    EXPECT_EQ(progressDialog(), nullptr);
  }
}

TEST_F(StartupReopenTest, LockedAppWaitsForTheCallAfterUnlockingAndDroppedFoldersLeaveTheList) {
  const VaultDescription kept = makeVault("Kept", "pw");
  const VaultDescription gone = makeVault("Gone", "pw");
  remember(kept, "pw");
  lastSession({gone, kept});
  // The id stays in the stored session while its folder is gone, and the refresh makes the vault
  // list notice.
  fs::remove_all(gone.path);
  services->controller().vaultList().update();

  services->appLock().isLocked().set(true);
  start();
  // A call made while locked finishes without opening anything and does not use up the attempt, so
  // the same call after unlocking still opens Kept.
  ASSERT_TRUE(waitUntil([&] { return run->done; }));
  EXPECT_TRUE(openIds().empty());

  services->appLock().isLocked().set(false);
  start();
  ASSERT_TRUE(waitUntil([&] { return run->done; }));
  EXPECT_EQ(openIds(), std::vector<std::string>{kept.vaultId});
  // The stored list went from {gone, kept} to {kept}, so the vanished vault is not offered again.
  EXPECT_EQ(services->startupPrefs().lastSessionOpenVaultIds(), std::vector<std::string>{kept.vaultId});
}

TEST_F(StartupReopenTest, UnreadableVaultIsSkippedWithoutAPromptAndItsCauseToldAfterwards) {
  const VaultDescription damaged = makeVault("Damaged", "pw");
  const VaultDescription fine = makeVault("Fine", "pw");
  remember(damaged, "pw");
  remember(fine, "pw");
  // A vault is a folder, and this cuts its inner file to 10 bytes. The remembered password is
  // correct, so the failure comes from the data and asking for a password would not help.
  fs::resize_file(damaged.path / "vault", 10);
  lastSession({damaged, fine});
  start();
  // Also stops on a prompt, so an unwanted one fails the next check at once instead of letting the
  // wait time out.
  ASSERT_TRUE(waitUntil([&] { return run->done || prompt() != nullptr; }));
  EXPECT_EQ(prompt(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return run->done; }));
  EXPECT_EQ(openIds(), std::vector<std::string>{fine.vaultId});
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(), "The vault file is damaged and cannot be opened.");
  // The toast is reached through free functions, not the fixture, so it is hidden here to keep it
  // from showing up in a later test.
  hideOstrelToast();
}

}  // namespace
}  // namespace ostrel
