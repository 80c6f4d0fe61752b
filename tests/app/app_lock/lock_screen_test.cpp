/*
 * These tests lay a real lock screen over a test window and use it through clicks and keys, then
 * check the lock state, the shown texts, the focus and the stacking of what it opens. The fixture
 * plays the root and the host: it sets the lock state, inserts the screen into the overlay host,
 * and holds each host prompt open until the test answers it. Focus polling runs only when a test
 * advances the fake timers, and it reads the fixture's lifecycle value. Device unlock, the
 * lifecycle and the version must be set before showLockScreen(). The later tests repeat layout
 * checks over two languages and two widths.
 */
#include "app/app_lock/lock_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "app/app_lock/app_lock_platform_auth.h"
#include "app/sharing/qr_scan_screen.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/password_qr_scan_field_button.h"
#include "app/ui/widgets/secure_virtual_keyboard.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/device_owner_authentication.h"
#include "app/utils/worker_pool.h"
#include "channels/messenger_hub.h"
#include "channels/method_channel.h"
#include "core/settings/app_lock_password_store.h"
#include "platform/fake/fake_local_authentication.h"
#include "tests/support/fake_periodic_timers.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::processPendingEvents;
using testing::waitUntil;

// Deferred deletes run only from the top-level loop: run them here.
bool waitGone(const std::function<bool()>& gone) {
  return waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return gone();
  });
}

// Whether what the user sees at the middle of `widget` belongs to it: no
// layer above covers it.
bool onTop(QWidget* window, QWidget* widget) {
  // Only the centre point is tested. childAt() finds the innermost visible child there, so a hit
  // on a descendant counts as the widget itself, and no hit gives false.
  const QPoint centre = widget->mapTo(window, widget->rect().center());
  QWidget* hit = window->childAt(centre);
  return hit == widget || widget->isAncestorOf(hit);
}

// Holds everything a lock screen needs. A test first sets its conditions, then calls
// showLockScreen(), and plays removeLockScreenOnUnlock() itself where the removal matters.
struct LockScreenTest : ::testing::Test {
  explicit LockScreenTest(const QString& language = "en") : w({800, 640}, language) {
    services->load();
    services->attachTo(w.window.get());
    DeviceOwnerAuthentication::bind(ownerAuth);
    DeviceOwnerAuthentication::setFailureDelayForTesting(std::chrono::milliseconds(1));
    auth = std::make_shared<AppLockPlatformAuth>(hub.appEnd(), [this] { return w.window.get(); });
    // Makes the service ask through this fixture's hub, so its device prompts arrive at the
    // handler below.
    services->appLock().bindPlatformAuth(auth);
    channels::MethodChannel(hub.hostEnd(), "ostrel/app_lock_auth")
        .setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodResult result) {
          hostCalls.push_back(call.method + ":" + call.arguments.toMap().value("reason").toString());
          // An "authenticate" call is kept unanswered, as a prompt on screen would be. Everything
          // else, such as "cancel", succeeds at once.
          if (call.method == "authenticate")
            pendingPrompt = std::make_unique<channels::MethodResult>(result);
          else
            result.success();
        });
    // The blanks around the word are part of the password, so any trimming on the way would make
    // the right password fail and plain "secret" pass.
    AppLockPasswordStore(SecureKeyStore(services.keys)).write("  secret ");
  }
  ~LockScreenTest() override {
    // The screen goes first, while the services and the window it uses still exist. If it is
    // already gone the pointer is null and the delete does nothing.
    delete lock;
    processPendingEvents();
    DeviceOwnerAuthentication::cancel();
    DeviceOwnerAuthentication::bind(nullptr);
    // The application version is global, so a test that set it must not pass it on to the next.
    QCoreApplication::setApplicationVersion(QString());
  }

  void setDeviceUnlock(bool on) { services->settings().settings()->appLockLocalAuthEnabled = on; }

  // Locks the application and lays the lock screen over the window, as the root does.
  void showLockScreen() {
    // Sets the state directly, so no test here depends on the idle timer or on a key store read to
    // become locked.
    services->appLock().setLocked(true);
    LockScreen::Environment environment;
    environment.timers = timers;
    // Read at each poll, so a test can move the user away and back after the screen is built.
    environment.lifecycleState = [this] { return lifecycle; };
    // Answers that no other program is in front, so an inactive window would not count as the user
    // having left.
    environment.isForeignAppForeground = []() -> QCoro::Task<bool> { co_return false; };
    lock = new LockScreen(environment, w.window.get());
    w.host->insert(lock, OverlayLayer::LockScreen);
    processPendingEvents();
  }
  // What the root does when the lock state turns false.
  void removeLockScreenOnUnlock() {
    if (!services->appLock().isLocked().value() && lock) {
      w.host->remove(lock);
      // The host deletes the widget later, from the event loop. Clearing the pointer now keeps the
      // destructor from deleting it a second time.
      lock = nullptr;
    }
  }

  QLineEdit* edit() const { return lock->findChild<OstrelTextField*>("lockScreenPasswordField")->edit(); }
  QPushButton* unlockButton() const { return lock->findChild<QPushButton*>("lockScreenUnlockButton"); }
  QPushButton* deviceButton() const { return lock->findChild<QPushButton*>("lockScreenDeviceUnlockButton"); }
  QLabel* errorLabel() const { return lock->findChild<QLabel*>("lockScreenError"); }
  // A hidden label may still hold an old text, so an error counts only while it is visible.
  QString shownError() const { return errorLabel()->isVisibleTo(lock) ? errorLabel()->text() : QString(); }
  bool locked() { return services->appLock().isLocked().value(); }
  void typeAndSubmit(const QString& text) {
    edit()->setFocus();
    QTest::keyClicks(edit(), text);
    QTest::keyClick(edit(), Qt::Key_Return);
  }

  testing::TestServices services;
  testing::UiTestWindow w;
  std::shared_ptr<testing::FakePeriodicTimers> timers = std::make_shared<testing::FakePeriodicTimers>(services.clock);
  // Away by default: the focus polling then starts no device prompt by itself. Tests that want one
  // set it to resumed.
  AppLifecycleState lifecycle = AppLifecycleState::paused;
  std::shared_ptr<platform::FakeLocalAuthentication> ownerAuth = std::make_shared<platform::FakeLocalAuthentication>();
  channels::MessengerHub hub;
  std::shared_ptr<AppLockPlatformAuth> auth;
  std::vector<QString> hostCalls;
  // Null means that no host prompt is waiting. A test that expects another prompt has to reset it
  // first, or its wait would end at once on the old one.
  std::unique_ptr<channels::MethodResult> pendingPrompt;
  // Turns null by itself when the screen is deleted, so a test may delete it and show a new one.
  QPointer<LockScreen> lock;
};

TEST_F(LockScreenTest, EmptyPasswordIsRefusedWithoutAskingTheKeyStore) {
  showLockScreen();
  // The screen may start work of its own when it opens. That has to be over before the calls are
  // counted, or it would be taken for the click's.
  ASSERT_TRUE(waitUntil([&] { return appWorkers().activeThreadCount() == 0; }));
  processPendingEvents();
  const int calls = services.keys->callCount();
  QTest::mouseClick(unlockButton(), Qt::LeftButton);
  EXPECT_EQ(shownError(), "Passwords should not be empty");
  EXPECT_FALSE(lock->isBusy());
  processPendingEvents();
  // The empty field is refused on the spot, without a busy phase and without a read of the store.
  EXPECT_EQ(services.keys->callCount(), calls);
  EXPECT_TRUE(locked());
}

TEST_F(LockScreenTest, WrongPasswordKeepsTheTextAndItsErrorUntilTheNextAttempt) {
  showLockScreen();
  // The same word without its blanks, and therefore wrong.
  typeAndSubmit("secret");
  ASSERT_TRUE(waitUntil([&] { return !lock->isBusy(); }));
  EXPECT_EQ(shownError(), "Wrong password");
  // The text stays so that the user can correct it.
  EXPECT_EQ(edit()->text(), "secret");
  EXPECT_TRUE(locked());
  testing::saveScreenshot(w.window.get(), "lock_screen_wrong_password");

  // Typing leaves the error; the next attempt clears it while it runs.
  QTest::keyClick(edit(), Qt::Key_X);
  EXPECT_EQ(shownError(), "Wrong password");
  QTest::keyClick(edit(), Qt::Key_Backspace);
  edit()->setText("  secret ");  // kept exactly as typed, blanks included
  QTest::mouseClick(unlockButton(), Qt::LeftButton);
  // The check runs on after the click returns, so the busy state and the cleared error can be seen
  // here before any event is delivered.
  EXPECT_TRUE(lock->isBusy());
  EXPECT_EQ(shownError(), "");
  ASSERT_TRUE(waitUntil([&] { return !locked(); }));
  // Once accepted, the password does not stay in the field.
  EXPECT_EQ(edit()->text(), "");
  EXPECT_FALSE(lock->isBusy());
  EXPECT_TRUE(services->appLock().unlockedSinceLock());
}

// A key store that cannot answer is not a wrong password: the user is told
// what failed, the app stays locked and may try again.
TEST_F(LockScreenTest, UnreadableKeyStoreIsReportedAsSuchAndLeavesTheAttemptRetryable) {
  showLockScreen();
  // The store is made to fail only after the opening work has ended, so that the failure falls on
  // the attempt itself.
  ASSERT_TRUE(waitUntil([&] { return appWorkers().activeThreadCount() == 0; }));
  services.keys->setUnavailable(true);
  typeAndSubmit("  secret ");
  ASSERT_TRUE(waitUntil([&] { return !lock->isBusy(); }));
  EXPECT_TRUE(locked());
  // The inline error is kept for wrong passwords; this failure appears as a toast.
  EXPECT_EQ(shownError(), "");
  auto* toast = w.window->findChild<QLabel*>("ostrelToastMessage");
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->text(), "Secure storage is unavailable");
  EXPECT_EQ(edit()->text(), "  secret ");

  services.keys->setUnavailable(false);
  // The text was kept, so pressing the button again is enough to retry.
  QTest::mouseClick(unlockButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !locked(); }));
}

TEST_F(LockScreenTest, EverythingIsDisabledWhileAnAttemptRuns) {
  setDeviceUnlock(true);
  showLockScreen();
  // Looks the widgets up at each call, so both loops below see the current ones.
  const auto controls = [&] {
    return std::vector<QWidget*>{edit(), unlockButton(), deviceButton(),
                                 lock->findChild<QWidget*>("passwordQrScanFieldButton"),
                                 lock->findChild<QWidget*>("virtualKeyboardFieldButton")};
  };
  for (QWidget* c : controls()) ASSERT_NE(c, nullptr);
  // A wrong password lets the busy state end with the screen still locked, so the same controls
  // can be checked again afterwards.
  typeAndSubmit("wrong");
  ASSERT_TRUE(lock->isBusy());
  for (QWidget* c : controls()) EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
  EXPECT_TRUE(lock->findChild<QWidget*>("lockScreenUnlockProgress")->isVisibleTo(lock));
  // The button's text gives way to the progress indicator.
  EXPECT_EQ(unlockButton()->text(), "");
  testing::saveScreenshot(w.window.get(), "lock_screen_busy");
  ASSERT_TRUE(waitUntil([&] { return !lock->isBusy(); }));
  for (QWidget* c : controls()) EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
}

TEST_F(LockScreenTest, DeviceUnlockOpensTheAppAndACancelledPromptShowsNothing) {
  setDeviceUnlock(true);
  showLockScreen();
  QTest::mouseClick(deviceButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return pendingPrompt != nullptr; }));
  EXPECT_EQ(hostCalls.back(), "authenticate:Unlock Ostrel Vault");
  EXPECT_TRUE(lock->isBusy());
  EXPECT_FALSE(deviceButton()->isEnabled());
  pendingPrompt->success(false);  // cancelled or refused
  // Cleared so that the wait after the second click sees the new prompt and not this answered one.
  pendingPrompt.reset();
  ASSERT_TRUE(waitUntil([&] { return !lock->isBusy(); }));
  EXPECT_EQ(shownError(), "");
  EXPECT_TRUE(locked());

  QTest::mouseClick(deviceButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return pendingPrompt != nullptr; }));
  pendingPrompt->success(true);
  ASSERT_TRUE(waitUntil([&] { return !locked(); }));
}

TEST_F(LockScreenTest, DeviceButtonOnlyWhileDeviceUnlockIsOn) {
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    setDeviceUnlock(on);
    showLockScreen();
    EXPECT_EQ(deviceButton()->isVisibleTo(lock), on);
    EXPECT_EQ(lock->findChild<QWidget*>("lockScreenOrSeparator")->isVisibleTo(lock), on);
    testing::saveScreenshot(w.window.get(), on ? "lock_screen_device_unlock" : "lock_screen");
    // The next round builds a new screen under the other setting.
    delete lock;
  }
}

TEST_F(LockScreenTest, FocusReturningStartsTheDevicePromptByItself) {
  setDeviceUnlock(true);
  lifecycle = AppLifecycleState::resumed;
  showLockScreen();
  // One polling period. The first poll that reports resumed starts the prompt, without a click.
  timers->advance(std::chrono::milliseconds(300));
  ASSERT_TRUE(waitUntil([&] { return pendingPrompt != nullptr; }));
  EXPECT_TRUE(lock->isBusy());
  pendingPrompt->success(true);
  ASSERT_TRUE(waitUntil([&] { return !locked(); }));
}

// Without the host's own check (polkit cannot serve) the App asks for the
// device owner's password itself. Leaving the window closes that prompt as
// the host's closes, coming back asks again, and one Cancel ends it.
TEST_F(LockScreenTest, TheAppsOwnPromptClosesOnLeavingAndOneCancelEndsIt) {
  int hostPrompts = 0;
  // Registers again on the same channel and so takes the place of the fixture's handler;
  // pendingPrompt stays null in this test.
  channels::MethodChannel(hub.hostEnd(), "ostrel/app_lock_auth")
      .setMethodCallHandler([&](const channels::MethodCall& call, channels::MethodResult result) {
        if (call.method == "authenticate") {
          ++hostPrompts;
          // "Not implemented" is what makes the app open its own prompt.
          result.notImplemented();
        } else {
          result.success();  // the host's cancel answers though its check never started
        }
      });
  const auto ownPrompt = [&]() -> QWidget* {
    // A prompt that is closing may still be in the widget tree beside a new one, so all with this
    // name are looked at and the closing ones skipped.
    for (QWidget* prompt : w.window->findChildren<QWidget*>("passwordInputDialog"))
      if (prompt->isVisible() && !ModalLayer::of(prompt)->isClosing()) return prompt;
    return nullptr;
  };
  // Lets the screen see one lifecycle state for one polling period of 300 ms.
  const auto poll = [&](AppLifecycleState state) {
    lifecycle = state;
    timers->advance(std::chrono::milliseconds(300));
    processPendingEvents();
  };
  setDeviceUnlock(true);
  lifecycle = AppLifecycleState::resumed;
  showLockScreen();
  poll(AppLifecycleState::resumed);
  ASSERT_TRUE(waitUntil([&] { return ownPrompt() != nullptr; }));
  testing::saveScreenshot(w.window.get(), "lock_screen_own_device_prompt");

  // Away: the prompt goes.
  poll(AppLifecycleState::paused);
  EXPECT_TRUE(waitUntil([&] { return ownPrompt() == nullptr; })) << "the prompt stayed after the user left";

  // Back after a while: asked again, once.
  services.clock.advance(2000);
  poll(AppLifecycleState::resumed);
  ASSERT_TRUE(waitUntil([&] { return ownPrompt() != nullptr; }));
  // Counted after the return, so only prompts that follow the Cancel can raise it.
  const int asked = hostPrompts;

  // One Cancel ends it: no prompt comes back while the user stays.
  QTest::mouseClick(ownPrompt()->findChild<QPushButton*>("ostrelDialogCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return ownPrompt() == nullptr; }));
  // Four more polls, 1.2 s in the focused state, are each a chance for an unwanted second prompt.
  for (int i = 0; i < 4; ++i) poll(AppLifecycleState::resumed);
  EXPECT_EQ(ownPrompt(), nullptr) << "a second prompt opened after Cancel";
  EXPECT_EQ(hostPrompts, asked);
  EXPECT_TRUE(locked());
}

struct VersionCase {
  const char* applicationVersion;
  const char* shown;  // empty: no line
};

TEST_F(LockScreenTest, VersionLineShowsThePartBeforeThePlus) {
  // The text is cut at the first plus and then trimmed: " 3.1 +x+y" gives " 3.1 " and so "3.1".
  // With "+only-build" nothing is left, and the line is hidden instead of showing a bare
  // "Version".
  for (const VersionCase& c :
       {VersionCase{"1.4.2+build.77", "Version 1.4.2"}, VersionCase{"2.0", "Version 2.0"},
        VersionCase{" 3.1 +x+y", "Version 3.1"}, VersionCase{"", ""}, VersionCase{"+only-build", ""}}) {
    SCOPED_TRACE(c.applicationVersion);
    QCoreApplication::setApplicationVersion(c.applicationVersion);
    showLockScreen();
    auto* line = lock->findChild<QLabel*>("lockScreenVersion");
    EXPECT_EQ(line->isVisibleTo(lock) ? line->text() : QString(), QString(c.shown));
    delete lock;
  }
}

TEST_F(LockScreenTest, CoversAnOpenDialogThatIsThereAgainAfterTheUnlock) {
  auto dialog = capture(showConfirmationDlg(w.rootPage, "Cancel", "Delete it?", "Delete", "Delete"));
  ASSERT_TRUE(waitUntil([&] { return w.host->topEntry(OverlayLayer::Dialogs) != nullptr; }));
  // Remembered before the screen goes over it, to compare the very same layer after the unlock.
  auto* dialogLayer = w.host->topEntry(OverlayLayer::Dialogs);
  showLockScreen();
  EXPECT_TRUE(onTop(w.window.get(), lock));
  EXPECT_FALSE(onTop(w.window.get(), dialogLayer));
  testing::saveScreenshot(w.window.get(), "lock_screen_over_dialog");

  typeAndSubmit("  secret ");
  ASSERT_TRUE(waitUntil([&] { return !locked(); }));
  removeLockScreenOnUnlock();
  ASSERT_TRUE(waitGone([&] { return w.host->topEntry(OverlayLayer::LockScreen) == nullptr; }));
  EXPECT_TRUE(onTop(w.window.get(), dialogLayer));
  // Locking and unlocking did not answer the question; its caller is still waiting.
  EXPECT_FALSE(dialog->done);
}

// What the lock screen opens stacks above it and can be used there.
TEST_F(LockScreenTest, KeyboardQrDialogAndDevicePromptStackAboveTheLockScreen) {
  setDeviceUnlock(true);
  showLockScreen();

  auto* keyboardButton = lock->findChild<VirtualKeyboardFieldButton*>("virtualKeyboardFieldButton");
  QTest::mouseClick(keyboardButton, Qt::LeftButton);
  ASSERT_TRUE(keyboardButton->isKeyboardShowing());
  SecureVirtualKeyboard* keyboard = keyboardButton->keyboard();
  EXPECT_TRUE(onTop(w.window.get(), keyboard));
  // The keyboard may hold keys that are not shown at the moment, so only a visible "q" is pressed.
  for (KeyCap* key : keyboard->findChildren<KeyCap*>("secureKeyboardKey")) {
    if (key->isVisible() && key->keyText() == "q") {
      QTest::mouseClick(key, Qt::LeftButton);
      break;
    }
  }
  EXPECT_EQ(edit()->text(), "q");
  testing::saveScreenshot(w.window.get(), "lock_screen_keyboard");
  // Hidden again so that it does not cover the button clicked next.
  keyboardButton->hideKeyboard();

  QTest::mouseClick(lock->findChild<QWidget*>("passwordQrScanFieldButton"), Qt::LeftButton);
  // The scan screen opens above the lock screen, not as a page hidden under it.
  QrScanScreen* scanner = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (scanner = w.window->findChild<QrScanScreen*>()) && scanner->isVisible(); }));
  // Being in the lock screen's own layer is what puts the scanner above it; a page among the
  // ordinary ones would lie hidden underneath.
  EXPECT_EQ(w.host->layerOf(scanner), OverlayLayer::LockScreen);
  QLineEdit* paste = scanner->findChild<QWidget*>("qrScanPasteField")->findChild<QLineEdit*>();
  EXPECT_TRUE(onTop(w.window.get(), paste));
  paste->setText("  secret ");
  testing::saveScreenshot(w.window.get(), "lock_screen_qr_scan");
  QTest::mouseClick(scanner->findChild<QPushButton*>("qrScanUsePasted"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return edit()->text() == "  secret "; }));
  // Emptied so that the unlock at the end can come only from the device prompt, not from the right
  // password left in the field.
  edit()->clear();

  // The host has no prompt of its own: the App's prompt opens over the lock screen.
  QTest::mouseClick(deviceButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return pendingPrompt != nullptr; }));
  pendingPrompt->notImplemented();
  pendingPrompt.reset();
  QLineEdit* ownerField = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // Until the prompt opens, the top entry is the lock screen itself. The cast then gives null
    // and the wait goes on.
    auto* top = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::LockScreen));
    auto* field = top && top->panel() ? top->panel()->findChild<OstrelTextField*>("passwordField") : nullptr;
    ownerField = field ? field->edit() : nullptr;
    return ownerField != nullptr;
  }));
  EXPECT_TRUE(onTop(w.window.get(), ownerField));
  testing::saveScreenshot(w.window.get(), "lock_screen_device_owner_prompt");
  QTest::keyClicks(ownerField, "owner");
  QTest::keyClick(ownerField, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !locked(); }));
  // The typed password went to the facility exactly once.
  EXPECT_EQ(ownerAuth->checks(), 1);
}

TEST_F(LockScreenTest, PassphrasePageOpensAboveTheLockScreenAndFillsItsField) {
  showLockScreen();
  QTest::mouseClick(lock->findChild<QWidget*>("passphraseDeriveFieldButton"), Qt::LeftButton);
  QWidget* page = nullptr;
  QLineEdit* phrase = nullptr;
  // The page and its field are looked up on each try, since the page may appear before its field
  // can be used.
  ASSERT_TRUE(waitUntil([&] {
    page = w.window->findChild<QWidget*>("passphraseDerivationScaffold");
    auto* field = page ? page->findChild<OstrelTextField*>("passphraseField") : nullptr;
    phrase = field ? field->edit() : nullptr;
    return phrase != nullptr && phrase->isVisible();
  }));
  EXPECT_TRUE(onTop(w.window.get(), phrase));
  EXPECT_TRUE(locked());
  testing::saveScreenshot(w.window.get(), "lock_screen_passphrase_derivation");

  QTest::keyClicks(phrase, "correct horse battery staple");
  QPushButton* apply = nullptr;
  // Waits up to 15 s, because deriving a password is slow on purpose; the button is enabled once
  // there is a result to apply.
  ASSERT_TRUE(waitUntil(
      [&] { return (apply = page->findChild<QPushButton*>("passphraseApply")) && apply->isEnabled(); }, 15000));
  // Copied before the click, as applying closes the page and deletes the label.
  const QString derived = page->findChild<QLabel*>("passphraseResult")->text();
  ASSERT_FALSE(derived.isEmpty());
  QTest::mouseClick(apply, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return edit()->text() == derived; }));
  ASSERT_TRUE(waitGone([&] { return w.window->findChild<QWidget*>("passphraseDerivationScaffold") == nullptr; }));
  EXPECT_TRUE(onTop(w.window.get(), edit())) << "back on the lock screen, still locked";
  // Filling the field is not an attempt: the user still has to press Unlock.
  EXPECT_TRUE(locked());
}

TEST_F(LockScreenTest, SyncInvitationLineFollowsTheCoordinator) {
  showLockScreen();
  auto* line = lock->findChild<QWidget*>("lockScreenSyncInvite");
  auto* text = lock->findChild<QLabel*>("lockScreenSyncInviteText");
  EXPECT_FALSE(line->isVisibleTo(lock)) << "no invitation waits";

  // The line follows this value directly, so the test needs no peer. An empty name means that no
  // invitation waits.
  Observable<QString>& inviter = services->syncIncomingRequests().lockedInviteName();
  // A peer's name is shown as it is, never as markup.
  inviter.set("Bob's <b>laptop</b>");
  processPendingEvents();
  EXPECT_TRUE(line->isVisibleTo(lock));
  EXPECT_EQ(text->text(), "Bob's <b>laptop</b> wants to sync — unlock to respond");
  // With Qt's default format, a label guesses whether its text is markup and could render the tags
  // in the name.
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  testing::saveScreenshot(w.window.get(), "lock_screen_sync_invite");

  inviter.set("");
  processPendingEvents();
  EXPECT_FALSE(line->isVisibleTo(lock));
  inviter.set("Alice");
  processPendingEvents();
  EXPECT_EQ(text->text(), "Alice wants to sync — unlock to respond");
}

TEST_F(LockScreenTest, ToggleClearAndTheKeyboardsEnterWork) {
  showLockScreen();
  EXPECT_TRUE(edit()->hasFocus());
  edit()->setText("  secret ");
  EXPECT_EQ(edit()->echoMode(), QLineEdit::Password);
  // The toggle changes only how the text is shown; the clear button then empties it.
  QTest::mouseClick(lock->findChild<QWidget*>("passwordVisibilityToggle"), Qt::LeftButton);
  EXPECT_EQ(edit()->echoMode(), QLineEdit::Normal);
  QTest::mouseClick(lock->findChild<QToolButton*>("passwordFieldClear"), Qt::LeftButton);
  EXPECT_EQ(edit()->text(), "");

  edit()->setText("  secret ");
  auto* keyboardButton = lock->findChild<VirtualKeyboardFieldButton*>("virtualKeyboardFieldButton");
  QTest::mouseClick(keyboardButton, Qt::LeftButton);
  // The on-screen keyboard's Enter starts the same attempt as the Unlock button.
  QTest::mouseClick(keyboardButton->keyboard()->findChild<KeyCap*>("secureKeyboardEnter"), Qt::LeftButton);
  EXPECT_TRUE(lock->isBusy());
  ASSERT_TRUE(waitUntil([&] { return !locked(); }));
}

// After a cold start the lock screen is laid over the window before the
// window shows, and with device unlock on it opens the device prompt by
// itself; once that is cancelled, the keys go to the password field, as they
// do after "Lock app".
TEST_F(LockScreenTest, TheFieldHasTheFocusAfterAColdStartAndAfterALock) {
  setDeviceUnlock(true);
  lifecycle = AppLifecycleState::resumed;
  // The screen is built while the window is hidden, so focus set at that time cannot take effect
  // yet.
  w.window->hide();
  showLockScreen();
  timers->advance(std::chrono::milliseconds(300));
  ASSERT_TRUE(waitUntil([&] { return pendingPrompt != nullptr; }));
  w.window->show();
  w.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
  // While the attempt ran the field was disabled and could not keep the focus, so it has to get it
  // back when the prompt ends.
  pendingPrompt->success(false);
  pendingPrompt.reset();
  ASSERT_TRUE(waitUntil([&] { return !lock->isBusy(); }));
  EXPECT_TRUE(waitUntil([&] { return edit()->hasFocus(); }));
  // The keys go to whatever has the focus and not to the field by name, so focus elsewhere would
  // show in the text.
  QTest::keyClicks(QApplication::focusWidget(), "ab");
  EXPECT_EQ(edit()->text(), "ab");

  // The second half is the plain lock with the window already active and no device prompt.
  delete lock;
  processPendingEvents();
  setDeviceUnlock(false);
  showLockScreen();
  EXPECT_TRUE(waitUntil([&] { return edit()->hasFocus(); }));
}

// A click on the screen's background (beside the card, on the card, under
// it) leaves the keyboard in the password field: what is typed next goes on
// the password.
TEST_F(LockScreenTest, AClickBesideTheFieldLeavesItTheKeyboard) {
  w.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
  showLockScreen();
  ASSERT_TRUE(waitUntil([&] { return edit()->hasFocus(); }));
  QTest::keyClicks(edit(), "ab");
  // The field's corner in the screen's coordinates; the third spot, 30 pixels above it, is derived
  // from this.
  const QPoint field = edit()->mapTo(lock, QPoint(0, 0));
  const QPoint spots[] = {{10, 10},
                          {lock->width() - 10, lock->height() / 2},
                          {field.x() + 4, field.y() - 30},
                          {lock->width() / 2, lock->height() - 10}};
  for (const QPoint& spot : spots) {
    // Test clicks are delivered straight to the given widget, so the one a real click would hit is
    // looked up first. Null means that the spot is bare lock screen.
    QWidget* under = lock->childAt(spot);
    QTest::mouseClick(under != nullptr ? under : lock, Qt::LeftButton, {},
                      under != nullptr ? under->mapFrom(lock, spot) : spot);
    processPendingEvents();
    EXPECT_TRUE(edit()->hasFocus()) << spot.x() << "," << spot.y() << ": the keyboard went to "
                                    << (QApplication::focusWidget()
                                            ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
  }
  // "ab" plus this "c" must give "abc": the clicks changed neither the text nor the cursor's
  // place.
  QTest::keyClicks(QApplication::focusWidget(), "c");
  EXPECT_EQ(edit()->text(), "abc");
  testing::saveScreenshot(w.window.get(), "lock_screen_after_background_clicks");
}

TEST_F(LockScreenTest, DialogsItOpenedGoWithIt) {
  setDeviceUnlock(true);
  showLockScreen();
  QTest::mouseClick(lock->findChild<QWidget*>("passwordQrScanFieldButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return w.window->findChild<QrScanScreen*>() != nullptr; }));
  // The focus prompt unlocks while the dialog is open.
  lock->unlockWithLocalAuth();
  ASSERT_TRUE(waitUntil([&] { return pendingPrompt != nullptr; }));
  pendingPrompt->success(true);
  ASSERT_TRUE(waitUntil([&] { return !locked(); }));
  removeLockScreenOnUnlock();
  // Not only the lock screen but also the scanner it opened has to go; otherwise it would stay
  // over the unlocked app.
  ASSERT_TRUE(waitGone([&] { return w.window->findChild<QrScanScreen*>() == nullptr; }));
  EXPECT_EQ(w.host->topEntry(OverlayLayer::LockScreen), nullptr);
}

// The same fixture with a French window; the language has to be known before the screen is built.
struct FrenchLockScreenTest : LockScreenTest {
  FrenchLockScreenTest() : LockScreenTest("fr") {}
};

TEST_F(FrenchLockScreenTest, SpeaksFrench) {
  setDeviceUnlock(true);
  QCoreApplication::setApplicationVersion("1.0.0+3");
  showLockScreen();
  EXPECT_EQ(deviceButton()->findChild<QLabel*>("lockScreenDeviceUnlockText")->text(),
            "Déverrouiller avec l'authentification du système");
  EXPECT_EQ(lock->findChild<QLabel*>("lockScreenOr")->text(), "OU");
  services->syncIncomingRequests().lockedInviteName().set("Bob");
  processPendingEvents();
  EXPECT_EQ(lock->findChild<QLabel*>("lockScreenSyncInviteText")->text(),
            "Bob souhaite synchroniser — déverrouillez pour répondre");
  EXPECT_EQ(unlockButton()->text().trimmed(), "Déverrouiller");
  EXPECT_EQ(unlockButton()->toolTip(), "Déverrouiller");
  // The field is empty here, so the click shows the translated error without starting an attempt.
  QTest::mouseClick(unlockButton(), Qt::LeftButton);
  EXPECT_EQ(shownError(), "Les mots de passe ne doivent pas être vides");
  testing::saveScreenshot(w.window.get(), "lock_screen_fr");
  QTest::mouseClick(deviceButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return pendingPrompt != nullptr; }));
  // The default reason is translated before it goes to the host.
  EXPECT_EQ(hostCalls.back(), "authenticate:Déverrouiller Ostrel Vault");
  pendingPrompt->success(false);
  // The controls are measured afterwards in their normal state, not in the busy one.
  ASSERT_TRUE(waitUntil([&] { return !lock->isBusy(); }));

  // The smallest window (500 x 500) fits the screen's width; its height scrolls.
  w.window->resize(500, 500);
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "lock_screen_fr_small");
  // The right edge of each button, in window coordinates, must leave a margin of 24: at a width of
  // 500 it may reach 476 at most.
  for (QWidget* control : {static_cast<QWidget*>(deviceButton()), static_cast<QWidget*>(unlockButton())})
    EXPECT_LE(control->mapTo(w.window.get(), QPoint(control->width(), 0)).x(), w.window->width() - 24);
}

// WCAG's contrast ratio of two opaque colours.
double contrastRatio(const QColor& a, const QColor& b) {
  // Relative luminance: each channel is made linear first, then weighted. The three weights add up
  // to 1, so white gives 1 and black 0.
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  // The lighter colour always goes on top, so the order of the arguments does not matter. Black
  // and white give 1.05 / 0.05 = 21, two equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// One combination of language and window size for the layout tests.
struct LockScreenLayoutCase {
  const char* language;
  QSize window;
};

class LockScreenLayoutTest : public LockScreenTest, public ::testing::WithParamInterface<LockScreenLayoutCase> {
 public:
  // GetParam() may be used in the constructor already, as GoogleTest sets the parameter before it
  // builds the fixture.
  LockScreenLayoutTest() : LockScreenTest(GetParam().language) {}
};

// The empty field shows its whole label ("Mot de passe de l'application" is
// long, and the field carries three buttons), and the version line reads at
// 4.5:1 or more, in both languages, at the default window and the narrow one.
TEST_P(LockScreenLayoutTest, TheEmptyFieldShowsItsWholeLabelAndTheVersionReads) {
  const LockScreenLayoutCase c = GetParam();
  setDeviceUnlock(true);
  QCoreApplication::setApplicationVersion("0.1.0");
  // Resized before the screen is shown, so the layout is built for this width from the start.
  w.window->resize(c.window);
  showLockScreen();
  edit()->clearFocus();
  processPendingEvents();
  // Comparing with a QString compares the text; two plain char pointers would compare addresses.
  const QString label = c.language == QString("fr") ? "Mot de passe de l'application" : "Application password";
  EXPECT_EQ(edit()->placeholderText(), label);
  const int room = edit()->width() - 4;  // the edit's own side margins
  EXPECT_GE(room, edit()->fontMetrics().horizontalAdvance(label)) << "the placeholder is cut";
  // The button is whole and inside the card, beside or under the field.
  EXPECT_GE(unlockButton()->width(), unlockButton()->sizeHint().width());
  // The same margin of 24 as in the French test: the edge may reach 1076 in the wide window and
  // 536 in the narrow one.
  EXPECT_LE(unlockButton()->mapTo(w.window.get(), QPoint(unlockButton()->width(), 0)).x(), w.window->width() - 24);

  auto* version = lock->findChild<QLabel*>("lockScreenVersion");
  ASSERT_TRUE(version->isVisibleTo(lock));
  const QImage shot = w.window->grab().toImage();
  // The page's colour beside the centred text, and the text's own colour.
  const QColor page = shot.pixelColor(version->mapTo(w.window.get(), QPoint(1, version->height() / 2)));
  // Taken from the palette, since the edges of drawn letters blend the ink with the page and a
  // sampled pixel could be either.
  const QColor ink = version->palette().color(QPalette::WindowText);
  EXPECT_GE(contrastRatio(ink, page), 4.5) << ink.name().toStdString() << " on " << page.name().toStdString();
  testing::saveScreenshot(w.window.get(), QString("lock_screen_layout_%1_%2").arg(c.language).arg(c.window.width()));
}

// One layout whatever the field holds: the first keystroke moves neither
// the Unlock button nor the card.
TEST_P(LockScreenLayoutTest, TypingLeavesTheButtonAndTheCardWhereTheyAre) {
  const LockScreenLayoutCase c = GetParam();
  setDeviceUnlock(true);
  w.window->resize(c.window);
  showLockScreen();
  processPendingEvents();
  // Position in the window together with size, so a shift and a change of size both show.
  const auto place = [&](QWidget* widget) { return QRect(widget->mapTo(w.window.get(), QPoint()), widget->size()); };
  QWidget* field = lock->findChild<QWidget*>("lockScreenPasswordField");
  const QRect button = place(unlockButton());
  const QRect fieldPlace = place(field);
  // A single key is the step from empty to filled, where a label or an extra button could change
  // the layout.
  QTest::keyClicks(edit(), "s");
  processPendingEvents();
  EXPECT_EQ(place(unlockButton()), button);
  EXPECT_EQ(place(field), fieldPlace);
  testing::saveScreenshot(w.window.get(), QString("lock_screen_typed_%1_%2").arg(c.language).arg(c.window.width()));
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndWidths, LockScreenLayoutTest,
                         ::testing::Values(LockScreenLayoutCase{"en", {1100, 760}},
                                           LockScreenLayoutCase{"fr", {1100, 760}},
                                           LockScreenLayoutCase{"en", {560, 760}},
                                           LockScreenLayoutCase{"fr", {560, 760}}),
                         [](const auto& test) {
                           // Gives names such as "fr_560". GoogleTest needs them unique and made
                           // of letters, digits and underscores, so two sizes of the same width in
                           // one language would clash.
                           return std::string(test.param.language) + "_" + std::to_string(test.param.window.width());
                         });

}  // namespace
}  // namespace ostrel
