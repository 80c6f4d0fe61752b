/*
 * Shows the settings page of an open vault in a test window and checks its actions in the widgets,
 * in the vault in memory and in the files and stores behind them. The fixture's open() builds the
 * services, opens or creates the vault "Tax", hands it to the controller and pushes the page; a
 * test that needs special contents writes that vault first. Prompts, key derivations and store
 * writes may finish later than the click, so their results are polled for, while simpler effects
 * are read once pending events are handled.
 */
#include "app/settings/vault_settings.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <filesystem>

#include "app/settings/settings_widgets.h"
#include "app/settings/vault_settings_widget.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/device_owner_authentication.h"
#include "core/crypto/encryption.h"
#include "core/vault/vault.h"
#include "core/vault/vault_device_unlock.h"
#include "core/vault/vault_keys.h"
#include "platform/fake/fake_local_authentication.h"
#include "tests/support/looks_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"
#include "tests/support/unwritable_folder.h"
#include "tests/support/wheel_turn.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::processPendingEvents;
using testing::turnWheel;
using testing::waitUntil;

// Gives a test a folder of its own with one closed vault, "Home", a fake device-owner
// authentication and cheap key derivation. The derivation parameters and the bound facility are
// process-wide, so TearDown resets both. The other members hold one session: the services with
// their controller, the window and the page shown in it.
struct VaultSettingsTest : ::testing::Test {
  void SetUp() override {
    saved = vaultArgon2idWriteParams();
    // Low costs keep the many derivations quick. This has to come before create() below, or "Home"
    // would be written with the former parameters.
    setVaultArgon2idWriteParams({8, 1, 1});
    DeviceOwnerAuthentication::bind(facility);
    DeviceOwnerAuthentication::setFailureDelayForTesting(std::chrono::milliseconds(1));
    // The process id keeps test runs at the same time apart; what an earlier one with that id left
    // is cleared next.
    root = fs::temp_directory_path() / ("ostrel-vault-settings-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Vaults");
    Vault other;
    other.create(root / "Vaults" / "Home.ostrel", "home pw");
  }
  void TearDown() override {
    if (w) {
      // The window and the page in it go first, while the services, the vault and the facility
      // still exist; handling events afterwards lets work posted by the closing run before the
      // folder is removed.
      w.reset();
      processPendingEvents();
    }
    DeviceOwnerAuthentication::cancel();
    DeviceOwnerAuthentication::bind(nullptr);
    setVaultArgon2idWriteParams(saved);
    fs::remove_all(root);
  }

  // Opens "Tax" and shows its settings page above the root page.
  void open(const QString& language = "en") {
    services = std::make_unique<testing::TestServices>(
        AppServices::Options{.vaultsDirectory = [dir = root / "Vaults"] { return dir; }});
    (*services)->load();
    (*services)->settings().settings()->locale = language.toStdString();
    w = std::make_unique<testing::UiTestWindow>(QSize(900, 1500), language);
    (*services)->attachTo(w->window.get());
    auto vault = std::make_unique<Vault>((*services)->vaultContext());
    // A test may have created "Tax" beforehand with this same password; opening it then keeps what
    // the test put in.
    if (fs::exists(root / "Vaults" / "Tax.ostrel")) {
      vault->open(root / "Vaults" / "Tax.ostrel", std::nullopt, "tax pw");
    } else {
      vault->create(root / "Vaults" / "Tax.ostrel", "tax pw");
    }
    vaultId = vault->id();
    // Does not own: the vault moves into the open vault list on the next line, which leaves its
    // address unchanged. The pointer is good only as long as the list keeps the vault.
    tax = vault.get();
    controller().openVaultList().openVault(std::move(vault));
    controller().vaultList().update();
    page = new VaultSettingsWidget(tax);
    // push() gives a task for the page's result. The lambda takes it by value, so it lives in the
    // coroutine's own frame after open() returns, and nothing here waits for it.
    [](QCoro::Task<std::optional<QVariant>> t) -> QCoro::Task<> { co_await std::move(t); }(w->navigator->push(page));
    settle();
  }

  Controller& controller() { return (*services)->controller(); }
  VaultSettings* form() const { return page ? page->form() : nullptr; }
  template <class T>
  T* find(const QString& name) const {
    return w->window->findChild<T*>(name);
  }
  // The name belongs to the field around the line edit. It must exist, as the result of the search
  // is used unchecked.
  QLineEdit* edit(const QString& name) const { return find<QWidget>(name)->findChild<QLineEdit*>(); }
  OstrelSwitch* toggle(const QString& row) const { return find<settings_ui::SwitchRow>(row)->toggle(); }
  // A hidden box counts as no error, even if its label still holds the last text.
  QString error() const {
    auto* box = find<QWidget>("vaultPasswordErrorBox");
    return box->isVisible() ? find<QLabel>("vaultPasswordError")->text() : QString();
  }
  // A layer on its way out counts as none, so a wait for the next prompt cannot pick the one just
  // answered.
  ModalLayer* dialog() const {
    auto* layer = qobject_cast<ModalLayer*>(w->host->topEntry(OverlayLayer::Dialogs));
    return layer && !layer->isClosing() ? layer : nullptr;
  }
  // Prompts and confirmations may follow a key derivation on a worker, which a
  // loaded machine with sanitizers makes slow: wait for them generously.
  static constexpr int kWorkerWaitMs = 30000;
  // Types into the password prompt on top and confirms it.
  void answerPrompt(const QString& text) {
    ASSERT_TRUE(
        waitUntil([&] { return dialog() && dialog()->panel()->findChild<QWidget*>("passwordField"); }, kWorkerWaitMs));
    QLineEdit* field = dialog()->panel()->findChild<QWidget*>("passwordField")->findChild<QLineEdit*>();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  }
  void clickDialogButton(const char* name) {
    ASSERT_TRUE(
        waitUntil([&] { return dialog() && dialog()->panel()->findChild<QAbstractButton*>(name); }, kWorkerWaitMs));
    dialog()->panel()->findChild<QAbstractButton*>(name)->click();
  }
  bool pageClosed() const { return w->navigator->depth() == 1; }
  void settle() const {
    processPendingEvents();
    processPendingEvents();
  }
  void fillPasswords(const QString& current, const QString& fresh, const QString& confirmation) const {
    edit("vaultCurrentPassword")->setText(current);
    edit("vaultNewPassword")->setText(fresh);
    edit("vaultConfirmPassword")->setText(confirmation);
  }
  // Asks the key file on disk, not the open vault, so it tells what a later start would accept.
  // Any standard exception counts as no, so a missing folder gives false as well as a wrong
  // password.
  bool opensWith(const std::string& password) const {
    try {
      getMasterKey(root / "Vaults" / "Tax.ostrel", password);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  std::size_t deviceKeyFiles(const fs::path& folder) const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
      if (isLocalAuthKeyFileName(entry.path().filename().string())) ++count;
    return count;
  }

  Argon2idParams saved;
  fs::path root;
  std::shared_ptr<platform::FakeLocalAuthentication> facility = std::make_shared<platform::FakeLocalAuthentication>();
  std::unique_ptr<testing::TestServices> services;
  std::unique_ptr<testing::UiTestWindow> w;
  QPointer<VaultSettingsWidget> page;
  Vault* tax = nullptr;
  std::string vaultId;
};

TEST_F(VaultSettingsTest, RenameIsOfferedOnlyForANewUnusedNameAndNeverReplacesAFolder) {
  open();
  QPushButton* rename = find<QPushButton>("vaultSettingsRename");
  struct Case {
    QString typed;
    bool enabled;
  };
  // In turn: the vault's own name, another vault's, only spaces, and a free name whose outer
  // spaces are dropped on renaming.
  for (const Case& c : std::vector<Case>{{"Tax", false}, {"Home", false}, {"   ", false}, {" Work ", true}}) {
    edit("vaultSettingsName")->setText(c.typed);
    EXPECT_EQ(rename->isEnabled(), c.enabled) << c.typed.toStdString();
  }

  // A folder the list has not seen yet: the rename is refused, nothing replaced.
  Vault stray;
  stray.create(root / "Vaults" / "Other.ostrel", "x");
  edit("vaultSettingsName")->setText("Other");
  rename->click();
  settle();
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(), "Vault with this name already exists");
  hideOstrelToast();
  EXPECT_FALSE(pageClosed());
  EXPECT_TRUE(fs::exists(root / "Vaults" / "Tax.ostrel"));

  edit("vaultSettingsName")->setText(" Work ");
  rename->click();
  ASSERT_TRUE(waitUntil([&] { return pageClosed(); }));
  EXPECT_TRUE(fs::exists(root / "Vaults" / "Work.ostrel"));
  EXPECT_FALSE(fs::exists(root / "Vaults" / "Tax.ostrel"));
  EXPECT_EQ(tax->name(), "Work");
  EXPECT_TRUE(controller().vaultList().byName("Work").has_value()) << "the list was read again";
  // The open vault goes on under its new folder, with its id, key and open state.
  EXPECT_EQ(controller().openVaultList().byId(vaultId), tax);
  // Shows that the vault has taken over the new path: the old folder is gone, so a save there
  // would fail.
  EXPECT_NO_THROW(tax->save());
  Vault renamed;
  renamed.open(root / "Vaults" / "Work.ostrel", std::nullopt, "tax pw");
  EXPECT_EQ(renamed.id(), vaultId);
}

TEST_F(VaultSettingsTest, PasswordChangeIsVerifiedAndReplacesTheRememberedPassword) {
  open();
  QPushButton* update = find<QPushButton>("vaultSettingsUpdatePassword");
  EXPECT_FALSE(update->isEnabled());
  toggle("vaultRememberPassword")->click();
  answerPrompt("tax pw");
  ASSERT_TRUE(waitUntil([&] { return toggle("vaultRememberPassword")->isChecked(); }, kWorkerWaitMs));

  // The button is enabled although the two differ; the mismatch is reported on the click. They
  // differ by one trailing space, which a trimmed comparison would miss.
  fillPasswords("tax pw", "new pw ", "new pw");
  EXPECT_TRUE(update->isEnabled());
  update->click();
  settle();
  EXPECT_EQ(error(), "New password does not equal confirmation") << "passwords are compared as typed";
  fillPasswords("wrong", "new pw", "new pw");
  EXPECT_EQ(error(), "") << "an edit clears the error";
  update->click();
  // Checking the current password may take a key derivation, hence the long wait; the mismatch
  // above was known right after the click.
  ASSERT_TRUE(waitUntil([&] { return error() == "Wrong password"; }, kWorkerWaitMs));
  testing::saveScreenshot(w->window.get(), "vault_settings_wrong_password_en");
  EXPECT_TRUE(opensWith("tax pw"));

  fillPasswords("tax pw", "new pw", "new pw");
  update->click();
  clickDialogButton("ostrelDialogOk");
  ASSERT_TRUE(waitUntil([&] { return pageClosed(); }, kWorkerWaitMs));
  EXPECT_TRUE(opensWith("new pw"));
  EXPECT_FALSE(opensWith("tax pw")) << "the old password no longer opens the vault";
  EXPECT_EQ((*services)->passwords().readPassword(vaultId).has_value(), true);
  const SecureBytes remembered = *(*services)->passwords().readPassword(vaultId);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(remembered.data()), remembered.size()), "new pw");
}

// A key file that cannot be reached is not a wrong password: the folder gone
// from under the open vault is named as the cause, by both the password
// change and the remember switch.
TEST_F(VaultSettingsTest, AVaultFolderGoneIsSaidInsteadOfWrongPassword) {
  open();
  const fs::path folder = root / "Vaults" / "Tax.ostrel";
  // Moved out, not deleted, so it can be put back at the end; the vault stays open in memory
  // meanwhile.
  fs::rename(folder, root / "Tax.moved");
  fillPasswords("tax pw", "new pw", "new pw");
  find<QPushButton>("vaultSettingsUpdatePassword")->click();
  // Waits for any message, not for the right one, so a wrong text shows up in the next check.
  EXPECT_TRUE(waitUntil([&] { return !error().isEmpty(); }, kWorkerWaitMs));
  EXPECT_EQ(error(), "The vault's folder is no longer on the disk.");

  // An older toast has to go first, because the wait below takes any toast as the answer.
  hideOstrelToast();
  toggle("vaultRememberPassword")->click();
  answerPrompt("tax pw");
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }, kWorkerWaitMs));
  EXPECT_EQ(currentOstrelToast()->message(), "The vault's folder is no longer on the disk.");
  EXPECT_EQ(dialog(), nullptr) << "no wrong-password alert";
  EXPECT_FALSE(toggle("vaultRememberPassword")->isChecked());
  hideOstrelToast();
  fs::rename(root / "Tax.moved", folder);
}

TEST_F(VaultSettingsTest, RememberSwitchStoresOnlyAPasswordThatOpensTheVault) {
  open();
  OstrelSwitch* remember = toggle("vaultRememberPassword");
  remember->click();
  clickDialogButton("ostrelDialogCancel");
  settle();
  EXPECT_FALSE(remember->isChecked()) << "cancelling keeps it off";
  EXPECT_FALSE((*services)->passwords().isRememberEnabled(vaultId));

  remember->click();
  answerPrompt("wrong");
  // Waits for the alert by its panel name; a test for any dialog could catch the prompt just
  // answered.
  ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->panel()->objectName() == "alertDialog"; }, kWorkerWaitMs));
  EXPECT_TRUE(dialog()->panel()->findChild<QLabel*>() != nullptr);
  clickDialogButton("ostrelDialogOk");
  settle();
  EXPECT_FALSE(remember->isChecked());
  EXPECT_FALSE((*services)->passwords().isRememberEnabled(vaultId));

  remember->click();
  answerPrompt("tax pw");
  ASSERT_TRUE(waitUntil([&] { return remember->isChecked(); }, kWorkerWaitMs));
  EXPECT_TRUE((*services)->passwords().isRememberEnabled(vaultId));
  EXPECT_TRUE((*services)->passwords().readPassword(vaultId).has_value());

  remember->click();
  ASSERT_TRUE(waitUntil([&] { return !remember->isChecked(); }));
  EXPECT_FALSE((*services)->passwords().readPassword(vaultId).has_value());
  // Looks in the key store below the password service: the entry itself has to go, not only the
  // flag that says it is remembered.
  EXPECT_FALSE(services->keys->valueOf("vault_password_" + vaultId).has_value());
}

// The count of key files goes from 1 to 0 when the switch goes off, back to 1 when one is written
// by hand, stays 1 when enrolment is cancelled and is still 1 after it succeeds, since the new
// file takes the older one's place.
TEST_F(VaultSettingsTest, DeviceUnlockEnrolsOneKeyFileAndDropsThemAll) {
  const fs::path folder = root / "Vaults" / "Tax.ostrel";
  const SecureBytes wrapping(32);
  {
    // An older enrolment whose key-store entry is gone (a copied folder).
    Vault copied;
    // Runs before open(), in a block of its own, so this vault object is gone when the page's
    // vault opens the folder.
    copied.create(folder, "tax pw");
    createKey(folder, "", copied.masterKey(), KeyType::localAuth, wrapping.view());
  }
  open();
  OstrelSwitch* device = toggle("vaultDeviceUnlock");
  // The state is loaded apart from the page; until that is done the switch says nothing reliable
  // about the folder.
  ASSERT_TRUE(waitUntil([&] { return form()->deviceStateLoaded(); }));
  EXPECT_TRUE(device->isChecked()) << "a device-unlock key file alone shows it on";
  EXPECT_TRUE(device->isEnabled());

  device->click();  // off
  answerPrompt("owner");
  ASSERT_TRUE(waitUntil([&] { return !device->isChecked(); }, kWorkerWaitMs));
  EXPECT_EQ(deviceKeyFiles(folder), 0u);

  // Written behind the page's back: the switch still shows off while the folder holds a key file,
  // so the next click means on.
  createKey(folder, "", tax->masterKey(), KeyType::localAuth, wrapping.view());
  device->click();  // on, refused: the older file stays
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  clickDialogButton("ostrelDialogCancel");
  settle();
  EXPECT_FALSE(device->isChecked());
  EXPECT_EQ(deviceKeyFiles(folder), 1u);

  device->click();  // on
  answerPrompt("owner");
  ASSERT_TRUE(waitUntil([&] { return device->isChecked(); }, kWorkerWaitMs));
  EXPECT_EQ(deviceKeyFiles(folder), 1u) << "only the new key file remains";
  EXPECT_TRUE(hasDeviceAuthKeyInStorage(vaultId, (*services)->keyStore()));
  testing::saveScreenshot(w->window.get(), "vault_settings_en");
}

TEST_F(VaultSettingsTest, DeviceSwitchStaysDisabledWithoutDeviceOwnerAuthentication) {
  // Has to replace the facility from SetUp before open(), so that the page finds none available
  // from the start.
  DeviceOwnerAuthentication::bind(std::make_shared<platform::FakeLocalAuthentication>(false));
  open("fr");
  // Without the wait, a switch that is disabled only because its state is still loading would pass
  // too.
  ASSERT_TRUE(waitUntil([&] { return form()->deviceStateLoaded(); }));
  EXPECT_FALSE(toggle("vaultDeviceUnlock")->isEnabled());
  settle();
  testing::saveScreenshot(w->window.get(), "vault_settings_fr");
  // The form is taller than the window: it scrolls with the kit's thin bar.
  EXPECT_EQ(testing::standardScrollBarsShown(w->window.get()).join(" | ").toStdString(), "");
}

TEST_F(VaultSettingsTest, TipAndDefaultLoginAreStoredAsTheyChange) {
  open();
  ASSERT_TRUE(waitUntil([&] { return form()->tipLoaded(); }));
  QLineEdit* tip = edit("vaultPasswordTip");
  QTest::keyClicks(tip, " my cat ");
  ASSERT_TRUE(
      waitUntil([&] { return (*services)->passwordTips().readTip(vaultId) == std::optional<std::string>("my cat"); }));
  // setText() is not typing, yet the field's limit holds for it as well: 250 characters are cut to
  // 200.
  tip->setText(QString(250, 'x'));
  EXPECT_EQ(tip->text().size(), 200);
  tip->setText("   ");
  ASSERT_TRUE(waitUntil([&] { return !(*services)->passwordTips().readTip(vaultId).has_value(); }));

  QLineEdit* login = edit("vaultDefaultLogin");
  QTest::keyClicks(login, "me");
  // Checked without a wait: the vault in memory has the login as soon as the keys are handled,
  // while the tip above may reach its store later.
  EXPECT_EQ(tax->defaultLogin(), std::optional<std::string>("me"));
  login->clear();
  EXPECT_EQ(tax->defaultLogin(), std::nullopt) << "an empty field removes the vault's own login";
  // Written at once: the file read again agrees.
  Vault again;
  again.open(root / "Vaults" / "Tax.ostrel", std::nullopt, "tax pw");
  EXPECT_EQ(again.defaultLogin(), std::nullopt);
}

// Stores that refuse the write: the tip and the default login say so once and
// show what is stored again, and the vault in memory keeps its stored login.
TEST_F(VaultSettingsTest, RefusedTipAndLoginWritesAreShownOnceAndPutBack) {
  {
    Vault seed;
    seed.create(root / "Vaults" / "Tax.ostrel", "tax pw");
    seed.setDefaultLogin("kept@example.com");
    seed.save();
  }
  open();
  ASSERT_TRUE(waitUntil([&] { return form()->tipLoaded(); }));
  (*services)->passwordTips().saveTip(vaultId, "old tip");
  // Writes fail from here on, reads do not. "old tip" was stored after the page had loaded its
  // tip, so the field can only show it by reading the store again.
  services->keys->setFailWrites(true);
  QLineEdit* tip = edit("vaultPasswordTip");
  QTest::keyClicks(tip, "new");
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() && currentOstrelToast()->kind() == ToastKind::error; }));
  ASSERT_TRUE(waitUntil([&] { return tip->text() == "old tip"; })) << tip->text().toStdString();
  EXPECT_EQ((*services)->passwordTips().readTip(vaultId), std::optional<std::string>("old tip"));
  services->keys->setFailWrites(false);
  hideOstrelToast();

  // The vault file cannot be replaced while its folder refuses new entries.
  testing::UnwritableFolder locked(root / "Vaults" / "Tax.ostrel");
  if (!locked.held()) GTEST_SKIP() << "the folder cannot be made unwritable here (needs ext4 for root)";
  QLineEdit* login = edit("vaultDefaultLogin");
  ASSERT_EQ(login->text(), "kept@example.com");
  login->setFocus();
  QTest::keyClick(login, Qt::Key_End);
  QTest::keyClicks(login, "x");
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() && currentOstrelToast()->kind() == ToastKind::error; }));
  EXPECT_EQ(login->text(), "kept@example.com");
  EXPECT_EQ(tax->defaultLogin(), std::optional<std::string>("kept@example.com"));
  locked.release();
  Vault again;
  again.open(root / "Vaults" / "Tax.ostrel", std::nullopt, "tax pw");
  EXPECT_EQ(again.defaultLogin(), std::optional<std::string>("kept@example.com"));
}

// The page scrolls like the settings tabs: a value control on it takes the
// wheel only once focused, so scrolling never changes a value by accident.
TEST_F(VaultSettingsTest, TheWheelOverAValueControlScrollsThePage) {
  open();
  w->window->resize(900, 420);
  auto* scroll = find<QScrollArea>("vaultSettingsScroll");
  auto* spin = new QSpinBox();
  spin->setRange(0, 10);
  scroll->widget()->layout()->addWidget(spin);
  settle();
  QScrollBar* bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the page scrolls";
  bar->setValue(0);
  // 120 is one wheel notch up. Were the spin box to take it, 0 would become 1; the bar is at its
  // top and cannot move, so both stay 0.
  turnWheel(spin, 120);
  settle();
  EXPECT_EQ(spin->value(), 0);
  EXPECT_EQ(bar->value(), 0) << "scrolled up at the top: nothing moves";
  // One notch down could not lower a value at its minimum, so here it is the bar's movement that
  // shows where the wheel went.
  turnWheel(spin, -120);
  settle();
  EXPECT_EQ(spin->value(), 0);
  EXPECT_GT(bar->value(), 0) << "the page scrolled instead";

  // A widget gets keyboard focus only in an active window, so the window is activated before
  // setFocus().
  w->window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w->window.get()));
  spin->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(spin->hasFocus());
  const int scrolled = bar->value();
  turnWheel(spin, 120);
  settle();
  EXPECT_EQ(spin->value(), 1);
  EXPECT_EQ(bar->value(), scrolled);
}

TEST_F(VaultSettingsTest, DeletingAsksFirstThenRemovesTheFolderAndItsSecrets) {
  open();
  toggle("vaultRememberPassword")->click();
  answerPrompt("tax pw");
  ASSERT_TRUE(waitUntil([&] { return toggle("vaultRememberPassword")->isChecked(); }, kWorkerWaitMs));
  QPushButton* remove = find<QPushButton>("vaultSettingsDelete");
  EXPECT_EQ(remove->text(), "Delete Tax vault?");

  remove->click();
  clickDialogButton("ostrelDialogCancel");
  settle();
  EXPECT_FALSE(pageClosed());
  EXPECT_NE(controller().openVaultList().byId(vaultId), nullptr);

  remove->click();
  clickDialogButton("ostrelDialogConfirm");
  // From here on tax must not be used, as the list that owned the vault no longer has it; the
  // checks go by vaultId and by name.
  ASSERT_TRUE(waitUntil([&] { return pageClosed(); }));
  EXPECT_FALSE(fs::exists(root / "Vaults" / "Tax.ostrel"));
  EXPECT_EQ(controller().openVaultList().byId(vaultId), nullptr);
  EXPECT_FALSE(controller().vaultList().byName("Tax").has_value());
  ASSERT_TRUE(waitUntil([&] { return !services->keys->valueOf("vault_password_" + vaultId).has_value(); }));
  EXPECT_EQ(services->prefs->valueOf("vault_remember_password_ids").value_or("[]").find(vaultId), std::string::npos);
}

TEST_F(VaultSettingsTest, RecoveryCardNeedsTheAppPasswordThenAVaultPasswordThatOpensIt) {
  open();
  // The recovery card asks for the app password, so one must exist first. The capture holds the
  // task's result, and value is read only once done is set.
  auto appPassword = testing::capture((*services)->appLock().setPassword("app pw", "app pw"));
  ASSERT_TRUE(waitUntil([&] { return appPassword->done; }, kWorkerWaitMs));
  ASSERT_TRUE(appPassword->value);
  QPushButton* print = find<QPushButton>("vaultPrintRecoveryCard");
  ASSERT_NE(print, nullptr);
  // This prompt's field has its own name, so answerPrompt(), which looks for passwordField, cannot
  // serve it.
  const auto confirmWithAppPassword = [&] {
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->panel()->findChild<QWidget*>("recoveryCardAppPassword"); },
                          kWorkerWaitMs));
    QLineEdit* field = dialog()->panel()->findChild<QWidget*>("recoveryCardAppPassword")->findChild<QLineEdit*>();
    QTest::keyClicks(field, "app pw");
    QTest::keyClick(field, Qt::Key_Return);
  };

  // Without the app password nothing goes further.
  print->click();
  clickDialogButton("ostrelDialogCancel");
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
  settle();
  EXPECT_EQ(dialog(), nullptr);

  // A vault password that does not open the vault prints nothing.
  print->click();
  confirmWithAppPassword();
  answerPrompt("wrong");
  // Joins the labels of the toast card; an empty text means there is no toast yet, so the poll
  // goes on.
  const auto toastText = [] {
    QString all;
    if (OstrelToastCard* toast = currentOstrelToast())
      for (QLabel* label : toast->findChildren<QLabel*>()) all += label->text();
    return all;
  };
  EXPECT_TRUE(waitUntil([&] { return toastText() == "Wrong password"; }, kWorkerWaitMs)) << toastText().toStdString();
  EXPECT_EQ(dialog(), nullptr);

  print->click();
  confirmWithAppPassword();
  answerPrompt("tax pw");
  ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->panel()->findChild<QLabel*>("recoveryCardPassword"); },
                        kWorkerWaitMs));
  EXPECT_EQ(dialog()->panel()->findChild<QLabel*>("recoveryCardPassword")->text(), "tax pw");
  EXPECT_EQ(dialog()->panel()->findChild<QLabel*>("recoveryCardSubject")->text(), "Vault: Tax");
  settle();
  testing::saveScreenshot(w->window.get(), "vault_recovery_card_dialog_en");
  clickDialogButton("ostrelDialogCancel");
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));

  // A remembered password that opens the vault is used without asking.
  toggle("vaultRememberPassword")->click();
  answerPrompt("tax pw");
  ASSERT_TRUE(waitUntil([&] { return toggle("vaultRememberPassword")->isChecked(); }, kWorkerWaitMs));
  print->click();
  confirmWithAppPassword();
  ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->panel()->findChild<QLabel*>("recoveryCardPassword"); },
                        kWorkerWaitMs));
  // The card is already up and only the app password was typed since the click, so the vault
  // password came from the store.
  EXPECT_EQ(dialog()->panel()->findChild<QWidget*>("passwordField"), nullptr);
  clickDialogButton("ostrelDialogCancel");
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
}

}  // namespace
}  // namespace ostrel
