/*
 * Drives the first-run password screen through real clicks and key presses, then checks what
 * reached the fake key store and the fake preferences. A test picks whether device authentication
 * is available, opens the wizard, fills both fields and presses the finish button. Refusals show
 * at once, while saving runs asynchronously, so the tests wait for the completion count to rise or
 * for the busy state to end. The failure tests make one store refuse writes and then retry on the
 * same wizard. Services, window and wizard are shared through one fixture, which has a French
 * variant.
 */
#include "app/startup/application_setup_wizard.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/secure_virtual_keyboard.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "core/settings/app_lock_password_store.h"
#include "core/settings/settings.h"
#include "tests/support/looks_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

// Member order matters: the services are built before the window and destroyed after it. The
// language is a constructor argument because the window needs it when it is created.
struct SetupWizardTest : ::testing::Test {
  explicit SetupWizardTest(const QString& language = "en") : w({800, 720}, language) {
    services->load();
    services->attachTo(w.window.get());
  }
  // This runs before the members are destroyed, so the wizard goes while its window and services
  // still exist. If the window has already deleted it, the QPointer is null and the delete does
  // nothing.
  ~SetupWizardTest() override { delete wizard; }

  // Rebuilds the lock on the test's key store and clock, with a fixed answer to whether the device
  // can authenticate. Call it before open(), so that the wizard meets this answer from the start.
  void useDeviceAuthentication(bool available) {
    AppLockService& lock = services->appLock();
    lock.setDependencies(AppLockService::Dependencies{
        SecureKeyStore(services.keys), &services.clock, PeriodicTimers::eventLoop(),
        [this] { return services->settings().settings(); }, nullptr, [available] { return available; }});
  }
  void open() {
    wizard = new ApplicationSetupWizard([this] { ++completions; }, w.window.get());
    w.host->insert(wizard, OverlayLayer::Pages);
    processPendingEvents();
  }

  QLineEdit* password() const { return wizard->findChild<OstrelTextField*>("setupWizardPasswordField")->edit(); }
  QLineEdit* confirmation() const { return wizard->findChild<OstrelTextField*>("setupWizardConfirmField")->edit(); }
  QPushButton* finish() const { return wizard->findChild<QPushButton*>("setupWizardFinishButton"); }
  QWidget* deviceRow() const { return wizard->findChild<QWidget*>("setupWizardDeviceUnlockRow"); }
  // A hidden label counts as no error, even if it still holds an old text. Visibility is asked
  // relative to the wizard, so the result does not depend on the window itself being shown.
  QString shownError() const {
    auto* label = wizard->findChild<QLabel*>("setupWizardError");
    return label->isVisibleTo(wizard) ? label->text() : QString();
  }
  // Both fields are emptied first, so a test can call this again for another try. The text arrives
  // as key presses, the way a user enters it.
  void fill(const QString& p, const QString& c) {
    password()->clear();
    confirmation()->clear();
    QTest::keyClicks(password(), p);
    QTest::keyClicks(confirmation(), c);
  }
  // Reads the raw JSON from the fake preference store, not the settings held in memory, so it
  // shows what was really saved.
  std::optional<std::string> storedSettings() const { return services.prefs->valueOf("app_settings"); }
  bool settingsSayDeviceUnlock() const {
    return Settings::fromJsonText(storedSettings().value_or("{}")).appLockLocalAuthEnabled;
  }

  testing::TestServices services;
  testing::UiTestWindow w;
  QPointer<ApplicationSetupWizard> wizard;
  int completions = 0;
};

struct MessageCase {
  const char* password;
  const char* confirmation;
  const char* message;
};

// Blanks are part of a password: "abc" and "abc " are refused as unequal. Each round uses the same
// wizard, so the message must also follow the newest input.
TEST_F(SetupWizardTest, RefusesEmptyAndUnequalPasswordsWithoutStoringAnything) {
  useDeviceAuthentication(false);
  open();
  for (const MessageCase& c :
       {MessageCase{"", "", "Passwords should not be empty"}, MessageCase{"", "abc", "Passwords should not be empty"},
        MessageCase{"abc", "", "Password and confirmation are not equal"},
        MessageCase{"abc", "abd", "Password and confirmation are not equal"},
        MessageCase{"abc", "abc ", "Password and confirmation are not equal"}}) {
    SCOPED_TRACE(std::string(c.password) + "|" + c.confirmation);
    fill(c.password, c.confirmation);
    QTest::mouseClick(finish(), Qt::LeftButton);
    EXPECT_EQ(shownError(), c.message);
    // Not being busy right after the click shows that the refusal came without starting a save.
    EXPECT_FALSE(wizard->isBusy());
  }
  // Lets queued work run first, so a late write would still be caught by the checks below.
  processPendingEvents();
  EXPECT_TRUE(services.keys->entries().empty());
  EXPECT_EQ(completions, 0);
  testing::saveScreenshot(w.window.get(), "setup_wizard_error");
}

TEST_F(SetupWizardTest, TypingInEitherFieldClearsTheError) {
  useDeviceAuthentication(false);
  open();
  // Pointers to the two accessors let one body test both fields. Each round makes a new error
  // first, because the key press of the round before has cleared it.
  for (QLineEdit* (SetupWizardTest::*field)() const : {&SetupWizardTest::password, &SetupWizardTest::confirmation}) {
    fill("a", "b");
    QTest::mouseClick(finish(), Qt::LeftButton);
    ASSERT_FALSE(shownError().isEmpty());
    QTest::keyClick((this->*field)(), Qt::Key_Z);
    EXPECT_EQ(shownError(), "");
  }
}

TEST_F(SetupWizardTest, StoresAWeakPasswordWithItsBlanksAndCompletesOnce) {
  useDeviceAuthentication(false);
  open();
  processPendingEvents();
  EXPECT_FALSE(deviceRow()->isVisibleTo(wizard));
  testing::saveScreenshot(w.window.get(), "setup_wizard");
  fill(" a ", " a ");
  testing::saveScreenshot(w.window.get(), "setup_wizard_filled");
  QTest::keyClick(confirmation(), Qt::Key_Return);  // Enter does nothing more
  processPendingEvents();
  // The Return key in the confirmation field must not submit, unlike the Enter cap of the
  // on-screen keyboard in a later test.
  EXPECT_TRUE(services.keys->entries().empty());
  QTest::mouseClick(finish(), Qt::LeftButton);
  // Checked without waiting: the wizard has to lock itself within the click, or the second click
  // below could start another save.
  EXPECT_TRUE(wizard->isBusy());
  EXPECT_FALSE(finish()->isEnabled());
  EXPECT_FALSE(password()->isEnabled());
  testing::saveScreenshot(w.window.get(), "setup_wizard_busy");
  QTest::mouseClick(finish(), Qt::LeftButton);  // a second press while busy does nothing
  ASSERT_TRUE(waitUntil([&] { return completions > 0; }));
  // Gives a wrongly queued second completion the chance to arrive before the count is compared.
  processPendingEvents();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(wizard->isBusy());  // the home gate replaces the screen
  // A new store object over the same keys does the validation, so the answer comes from what was
  // written. " a " passes and "a" does not, which shows that nothing was trimmed.
  EXPECT_TRUE(AppLockPasswordStore(SecureKeyStore(services.keys)).validate(" a "));
  EXPECT_FALSE(AppLockPasswordStore(SecureKeyStore(services.keys)).validate("a"));
  ASSERT_TRUE(storedSettings().has_value());
  EXPECT_FALSE(settingsSayDeviceUnlock());
  EXPECT_EQ(password()->text(), "");
}

TEST_F(SetupWizardTest, DeviceUnlockSwitchIsOfferedWhenAvailableAndSaved) {
  useDeviceAuthentication(true);
  open();
  // The row appears some time after opening, so the test has to wait for it before touching the
  // switch.
  ASSERT_TRUE(waitUntil([&] { return deviceRow()->isVisibleTo(wizard); }));
  auto* toggle = wizard->findChild<OstrelSwitch*>("setupWizardDeviceUnlockSwitch");
  EXPECT_FALSE(toggle->isChecked());
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(toggle->isChecked());
  fill("pw", "pw");
  testing::saveScreenshot(w.window.get(), "setup_wizard_device_unlock");
  QTest::mouseClick(finish(), Qt::LeftButton);
  // The switch is locked during the save, so the choice on screen cannot drift from the one being
  // stored.
  EXPECT_FALSE(toggle->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
  EXPECT_TRUE(settingsSayDeviceUnlock());
  EXPECT_TRUE(services->settings().settings()->appLockLocalAuthEnabled);
}

TEST_F(SetupWizardTest, AFailedKeyStoreWriteLeavesTheWizardReadyForAnotherTry) {
  useDeviceAuthentication(false);
  open();
  // Writes start to fail only after the wizard is open, so the failure hits the save and not the
  // set-up.
  services.keys->setFailWrites(true);
  fill("pw", "pw");
  QTest::mouseClick(finish(), Qt::LeftButton);
  // A failed save never raises the completion count, so the end of the busy state is the signal to
  // wait for.
  ASSERT_TRUE(waitUntil([&] { return !wizard->isBusy(); }));
  EXPECT_EQ(shownError(), "Could not save the application password. Try again.");
  EXPECT_TRUE(finish()->isEnabled());
  EXPECT_TRUE(services.keys->entries().empty());
  // Settings may already have been stored before the attempt. What matters is that they do not
  // claim device unlock.
  EXPECT_FALSE(storedSettings().has_value() && settingsSayDeviceUnlock());
  EXPECT_EQ(completions, 0);
  testing::saveScreenshot(w.window.get(), "setup_wizard_save_failed");

  services.keys->setFailWrites(false);
  // The fields are not filled again: this try succeeds with "pw" only because the failure left the
  // input in place.
  QTest::mouseClick(finish(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
  EXPECT_TRUE(AppLockPasswordStore(SecureKeyStore(services.keys)).validate("pw"));
}

// Saving touches two stores, and here only the preferences fail. The password must then be gone
// from the key store and the setting in memory must still be off, although the switch was turned
// on.
TEST_F(SetupWizardTest, AFailedSettingsSaveTakesThePasswordBackAndAllowsAnotherTry) {
  useDeviceAuthentication(true);
  open();
  ASSERT_TRUE(waitUntil([&] { return deviceRow()->isVisibleTo(wizard); }));
  QTest::mouseClick(wizard->findChild<OstrelSwitch*>("setupWizardDeviceUnlockSwitch"), Qt::LeftButton);
  services.prefs->setFailWrites(true);
  fill("first", "first");
  QTest::mouseClick(finish(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !wizard->isBusy(); }));
  EXPECT_EQ(shownError(), "Could not save the application password. Try again.");
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(services.keys->entries().empty());  // nothing partial stays
  EXPECT_FALSE(services->settings().settings()->appLockLocalAuthEnabled);

  // The user may even pick another password for the next try.
  services.prefs->setFailWrites(false);
  fill("second", "second");
  QTest::mouseClick(finish(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
  EXPECT_TRUE(AppLockPasswordStore(SecureKeyStore(services.keys)).validate("second"));
  // The switch was clicked once, before the failed try, so its choice must have survived into this
  // one.
  EXPECT_TRUE(settingsSayDeviceUnlock());
}

TEST_F(SetupWizardTest, EachFieldHasItsOwnToggleAndClearAndTheKeyboardsEnterFinishes) {
  useDeviceAuthentication(false);
  open();
  fill("pw", "pw");
  auto* passwordField = wizard->findChild<OstrelTextField*>("setupWizardPasswordField");
  auto* confirmField = wizard->findChild<OstrelTextField*>("setupWizardConfirmField");
  // Both fields have children with the same object names, so each lookup starts from its own field
  // and not from the wizard.
  QTest::mouseClick(confirmField->findChild<QWidget*>("passwordVisibilityToggle"), Qt::LeftButton);
  EXPECT_EQ(confirmation()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(password()->echoMode(), QLineEdit::Password);
  QTest::mouseClick(passwordField->findChild<QWidget*>("passwordFieldClear"), Qt::LeftButton);
  EXPECT_EQ(password()->text(), "");
  EXPECT_EQ(confirmation()->text(), "pw");

  // The clear button has emptied this field, and the two must match again before Enter can finish.
  QTest::keyClicks(password(), "pw");
  auto* keyboardButton = confirmField->findChild<VirtualKeyboardFieldButton*>("virtualKeyboardFieldButton");
  QTest::mouseClick(keyboardButton, Qt::LeftButton);
  QTest::mouseClick(keyboardButton->keyboard()->findChild<KeyCap*>("secureKeyboardEnter"), Qt::LeftButton);
  EXPECT_TRUE(wizard->isBusy());
  ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
}

struct FrenchSetupWizardTest : SetupWizardTest {
  FrenchSetupWizardTest() : SetupWizardTest("fr") {}
};

TEST_F(FrenchSetupWizardTest, SpeaksFrench) {
  useDeviceAuthentication(true);
  open();
  ASSERT_TRUE(waitUntil([&] { return deviceRow()->isVisibleTo(wizard); }));
  EXPECT_EQ(finish()->text(), "Terminer la configuration");
  EXPECT_EQ(wizard->findChild<QLabel*>("setupWizardHeading")->text(), "Créer un mot de passe de l'application");
  testing::saveScreenshot(w.window.get(), "setup_wizard_fr");
  fill("a", "b");
  QTest::mouseClick(finish(), Qt::LeftButton);
  EXPECT_EQ(shownError(), "Le mot de passe et la confirmation ne sont pas égaux");
  testing::saveScreenshot(w.window.get(), "setup_wizard_error_fr");
  // The smallest window (500 x 500) fits the width; the page scrolls.
  w.window->resize(500, 500);
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "setup_wizard_fr_small");
  // Maps the button's right edge into the window: a button at x 40 that is 420 wide ends at 460,
  // within the 500 allowed.
  EXPECT_LE(finish()->mapTo(w.window.get(), QPoint(finish()->width(), 0)).x(), w.window->width());
  // Joining the names makes a failure print which standard scroll bars were found.
  EXPECT_EQ(testing::standardScrollBarsShown(w.window.get()).join(" | ").toStdString(), "")
      << "it scrolls with the kit's thin bar";
}

}  // namespace
}  // namespace ostrel
