/*
 * Drives the application's root widget from the splash through its home gate to the setup wizard,
 * the shell, the retry page or the waiting page. The fixture owns the services, the fake timers
 * and the window; a test prepares the key store and settings, builds the root, ends the splash and
 * then polls until the gate shows the expected page. Time moves only through the fake timers,
 * while page changes and clicks still need the real Qt event loop. What the root reads at
 * construction, such as the locale, must be in place before it is built; an application password
 * need only be stored before the splash ends.
 */
#include "app/startup/ostrel_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <condition_variable>
#include <mutex>

#include "app/app_lock/lock_screen.h"
#include "app/startup/application_setup_wizard.h"
#include "app/startup/splash_screen.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "core/settings/app_lock_password_store.h"
#include "tests/support/fake_periodic_timers.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::processPendingEvents;
using testing::waitUntil;

// The root in a window of its own, with the splash's timers, the vault list
// read and the lock screen and wizard in the test's hands.
class OstrelAppTest : public ::testing::Test {
 protected:
  // Runs while the fixture's members are being initialised, so it may use only dir, which is
  // declared before services. The path is captured by value, so the callback does not depend on
  // the fixture.
  AppServices::Options servicesOptions() {
    AppServices::Options options;
    const std::filesystem::path vaults = std::filesystem::path(dir.path().toStdString()) / "Vaults";
    options.vaultsDirectory = [vaults] { return vaults; };
    return options;
  }

  // The callbacks capture the fixture itself, so the root built from these options must not
  // outlive it. Tests that want the real wizard, lock screen or list reading set the matching
  // option to null afterwards.
  OstrelApp::Options appOptions() {
    OstrelApp::Options options;
    options.timers = timers;
    // Keeps the completion callback instead of reading anything, so the list counts as unread
    // until a test, or endSplash(), calls it.
    options.readVaultList = [this](std::function<void()> done) { vaultListDone = std::move(done); };
    options.makeSetupWizard = [this](std::function<void()> onComplete) {
      auto* done = new QPushButton("wizard done");
      done->setObjectName("fakeSetupWizard");
      // A click stands for finishing the wizard. The lambda holds its own copy of onComplete, and
      // the connection ends with the button.
      QObject::connect(done, &QPushButton::clicked, [onComplete] { onComplete(); });
      ++wizardsMade;
      return done;
    };
    options.makeLockScreen = [] {
      auto* lock = new QPushButton("lock screen");
      lock->setObjectName("fakeLockScreen");
      return lock;
    };
    return options;
  }

  // Gives the root to the window as its Qt parent, so app is a borrowed pointer that dangles once
  // window is reset. The zero margins let the root fill the window, which the lock screen's
  // geometry check relies on indirectly through a normal layout.
  OstrelApp* build(OstrelApp::Options options, QSize size = {1000, 700}) {
    window = std::make_unique<QWidget>();
    window->resize(size);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    app = new OstrelApp(*services, std::move(options), window.get());
    layout->addWidget(app);
    window->show();
    return app;
  }
  OstrelApp* build() { return build(appOptions()); }

  // The splash needs both the list answer and the minimum time, so both are supplied here. The
  // callback is empty when the root was not given the fixture's reader, hence the check. An ASSERT
  // in a helper leaves only the helper, so the calling test goes on even if this one fails.
  void endSplash() {
    if (vaultListDone) vaultListDone();
    timers->advance(OstrelApp::kMinimumSplash);
    ASSERT_TRUE(app->splashEnded());
  }
  // Must run before the gate asks the key store, or the wizard would come up instead of the locked
  // shell.
  void storeAppPassword() { AppLockPasswordStore(services->keyStore()).write("app secret"); }
  // Null means that no lock screen is up; the tests use that to follow both locking and unlocking.
  QWidget* lockLayer() const { return OverlayHost::of(app)->topEntry(OverlayLayer::LockScreen); }
  // There is no gate while the splash runs, so a missing gate counts as "not showing" and the
  // function can be polled at any stage.
  bool gateShows(AppHomeGate::Shows shows) const { return app->homeGate() && app->homeGate()->shows() == shows; }

  // The declaration order matters: services takes its folder from dir, and timers takes its clock
  // from services. Destruction runs backwards, so the window and the root in it go before the
  // timers, services and folder they use.
  QTemporaryDir dir;
  testing::TestServices services{servicesOptions()};
  std::shared_ptr<testing::FakePeriodicTimers> timers = std::make_shared<testing::FakePeriodicTimers>(services.clock);
  std::function<void()> vaultListDone;
  int wizardsMade = 0;
  std::unique_ptr<QWidget> window;
  OstrelApp* app = nullptr;
};

// Both times count from build(): when the list is reported as read, and when the splash must end.
// endsAfter may not be smaller than readAfter.
struct SplashCase {
  const char* name;
  std::chrono::milliseconds readAfter;
  std::chrono::milliseconds endsAfter;
};

class SplashDurationTest : public OstrelAppTest, public ::testing::WithParamInterface<SplashCase> {};

// Steps to one millisecond before each limit and then onto it. With 1000 and 3000 the clock goes
// to 999, 1000, 2999 and 3000 ms, and the splash ends at the last step. With 10000 and 10000 it is
// still up at 9999 ms, long past the minimum, and ends as soon as the list callback runs.
TEST_P(SplashDurationTest, LastsThreeSecondsAndUntilTheVaultListIsRead) {
  const SplashCase c = GetParam();
  build();
  ASSERT_NE(app->splash(), nullptr);
  EXPECT_EQ(app->splash()->message(), "Preparing your vaults…");
  EXPECT_EQ(app->homeGate(), nullptr);

  timers->advance(c.readAfter - 1ms);
  EXPECT_FALSE(app->splashEnded());
  timers->advance(1ms);
  vaultListDone();
  if (c.endsAfter > c.readAfter) {
    EXPECT_FALSE(app->splashEnded());
    timers->advance(c.endsAfter - c.readAfter - 1ms);
    EXPECT_FALSE(app->splashEnded());
    timers->advance(1ms);
  }
  EXPECT_TRUE(app->splashEnded());
  EXPECT_NE(app->homeGate(), nullptr);
  // The gate is there as soon as the splash ends, but the splash widget is expected to be gone
  // only after queued events have run.
  processPendingEvents();
  EXPECT_EQ(app->splash(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(OstrelApp, SplashDurationTest,
                         ::testing::Values(SplashCase{"ReadInOneSecond", 1000ms, 3000ms},
                                           SplashCase{"ReadInTenSeconds", 10000ms, 10000ms}),
                         [](const ::testing::TestParamInfo<SplashCase>& c) { return std::string(c.param.name); });

TEST_F(OstrelAppTest, AVaultListThatCannotBeReadStillEndsTheSplash) {
  // The "Vaults" folder is a plain file: the scan fails.
  QFile blocker(dir.path() + "/Vaults");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  OstrelApp::Options options = appOptions();
  options.readVaultList = nullptr;  // the controller's own list
  build(std::move(options));
  testing::saveScreenshot(window.get(), "startup_splash");
  // Nobody calls a completion callback here, so the splash can end on time only if the failed scan
  // counts as a finished read.
  timers->advance(OstrelApp::kMinimumSplash);
  EXPECT_TRUE(app->splashEnded());
}

TEST_F(OstrelAppTest, TheRootIsTheServicesContextAndHoldsTheRootNavigator) {
  build();
  EXPECT_EQ(app->objectName(), "ostrelApp");
  // Compares addresses: the lookup must find the very services object the root was built with, not
  // an equal one.
  EXPECT_EQ(AppServices::find(app->navigator()), &*services);
  EXPECT_EQ(services->rootNavigatorKey()->currentState(), app->navigator());
  EXPECT_EQ(Navigator::of(app), app->navigator());
  EXPECT_EQ(OverlayHost::of(app)->navigator(), app->navigator());
}

TEST_F(OstrelAppTest, WithoutAnAppPasswordTheWizardShowsUnlockedThenTheShellWithoutALock) {
  build();
  endSplash();
  ASSERT_TRUE(waitUntil([&] { return gateShows(AppHomeGate::Shows::setup); }));
  EXPECT_FALSE(services->appLock().isLocked().value());
  EXPECT_EQ(lockLayer(), nullptr);

  auto* wizard = app->findChild<QPushButton*>("fakeSetupWizard");
  ASSERT_NE(wizard, nullptr);
  QTest::mouseClick(wizard, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return gateShows(AppHomeGate::Shows::shell); }));
  // Lets queued work run first, so that a lock screen arriving late would be caught by the checks
  // below.
  processPendingEvents();
  EXPECT_FALSE(services->appLock().isLocked().value());
  EXPECT_TRUE(services->appLock().unlockedSinceLock());
  EXPECT_EQ(lockLayer(), nullptr);
  EXPECT_EQ(wizardsMade, 1);
}

TEST_F(OstrelAppTest, WithAnAppPasswordTheShellStartsLockedUnderTheLockScreen) {
  storeAppPassword();
  build();
  // The lock follows the app lock over the splash too.
  services->appLock().setLocked(true);
  // Checked without waiting: the lock screen must be up when setLocked(true) returns. Its removal
  // may take some turns of the event loop, so that is polled for.
  ASSERT_NE(lockLayer(), nullptr);
  services->appLock().setLocked(false);
  ASSERT_TRUE(waitUntil([&] { return lockLayer() == nullptr; }));

  endSplash();
  ASSERT_TRUE(waitUntil([&] { return gateShows(AppHomeGate::Shows::shell); }));
  EXPECT_TRUE(services->appLock().isLocked().value());
  QWidget* layer = lockLayer();
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->objectName(), "fakeLockScreen");
  EXPECT_EQ(layer->geometry(), app->rect());
  EXPECT_EQ(wizardsMade, 0);

  // Unlocking removes it; the shell below is the same.
  QWidget* shell = app->homeGate()->page();
  services->appLock().setLocked(false);
  ASSERT_TRUE(waitUntil([&] { return lockLayer() == nullptr; }));
  EXPECT_EQ(app->homeGate()->page(), shell);
}

// The password is stored before the store goes unavailable, so the last retry finds it and leads
// to a locked shell. A wizard at any point would mean that "cannot answer" was taken for "no
// password".
TEST_F(OstrelAppTest, AKeyStoreThatCannotAnswerOffersNeitherWizardNorShellUntilRetrySucceeds) {
  storeAppPassword();
  services.keys->setUnavailable(true);
  build();
  endSplash();
  ASSERT_TRUE(waitUntil([&] { return gateShows(AppHomeGate::Shows::storageUnavailable); }));
  auto* title = app->findChild<QLabel*>("secureStorageUnavailableTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Secure storage is unavailable");
  EXPECT_EQ(wizardsMade, 0);
  testing::saveScreenshot(window.get(), "startup_secure_storage_unavailable");

  QWidget* page = app->homeGate()->page();
  auto* retry = page->findChild<QPushButton*>("secureStorageRetry");
  ASSERT_NE(retry, nullptr);
  QTest::mouseClick(retry, Qt::LeftButton);  // still unavailable: the wait for it, then a new retry page
  // The gate showed this same state before the click, so only a different page pointer proves that
  // the retry ran and failed again.
  ASSERT_TRUE(
      waitUntil([&] { return app->homeGate()->page() != page && gateShows(AppHomeGate::Shows::storageUnavailable); }));

  services.keys->setUnavailable(false);
  // The button is looked up again because the retry replaced the page that held the first one.
  QTest::mouseClick(app->homeGate()->page()->findChild<QPushButton*>("secureStorageRetry"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return gateShows(AppHomeGate::Shows::shell); }));
  EXPECT_TRUE(services->appLock().isLocked().value());
  EXPECT_EQ(wizardsMade, 0);
}

// A key store whose reads wait until the test lets them through, as a slow
// or silent Secret Service does.
class HeldKeyStore : public platform::FakeSecureKeyStore {
 public:
  // Waits for release() and then drops the lock before the base class reads, so the mutex guards
  // only the flag. Once open, the store stays open and later reads pass at once.
  platform::KeyStoreRead read(std::string_view key) override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return open_; });
    lock.unlock();
    return FakeSecureKeyStore::read(key);
  }
  // The flag is set under the mutex, so a reader cannot check it, miss the notification and then
  // sleep for good. All waiting readers are woken, as more than one read may be held.
  void release() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

// While the key store has not said whether an application password exists,
// the window keeps the splash's page (no blank one), and after a moment says
// what it waits for; the answer then brings the wizard.
TEST_F(OstrelAppTest, UntilTheKeyStoreAnswersTheSplashPageStaysAndSaysWhatItWaitsFor) {
  auto keys = std::make_shared<HeldKeyStore>();
  // A failed ASSERT returns early, and a read still held would then block its thread during
  // teardown. The guard opens the store on every way out; a second release() after the normal one
  // changes nothing.
  const auto releaseKeys = qScopeGuard([keys] { keys->release(); });
  // The replacement must happen before build(), which binds the root to the current services
  // object. The old one is destroyed first, since both work on the same preferences.
  services.services.reset();
  services.services =
      std::make_unique<AppServices>(AppServices::Stores{services.prefs, keys, false}, servicesOptions());
  build();
  endSplash();
  processPendingEvents();
  ASSERT_TRUE(gateShows(AppHomeGate::Shows::waiting));
  auto* waiting = qobject_cast<SplashScreen*>(app->homeGate()->page());
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->objectName(), "homeGateWaiting");
  EXPECT_TRUE(waiting->isVisible());
  EXPECT_EQ(waiting->message(), "Preparing your vaults…");

  // No fake time has passed since the splash ended, so this lands one millisecond short of the
  // limit and the next step lands exactly on it.
  timers->advance(AppHomeGate::kSayWaitingAfter - 1ms);
  EXPECT_EQ(waiting->message(), "Preparing your vaults…");
  timers->advance(1ms);
  EXPECT_EQ(waiting->message(), "Waiting for secure storage…");
  testing::saveScreenshot(window.get(), "startup_waiting_for_secure_storage");

  keys->release();
  ASSERT_TRUE(waitUntil([&] { return gateShows(AppHomeGate::Shows::setup); }));
  EXPECT_EQ(wizardsMade, 1);
}

TEST_F(OstrelAppTest, SecretsKeptInMemoryAreAnnouncedOnce) {
  // A services object on the in-memory store, as start-up makes without a Secret Service.
  auto keys = std::make_shared<platform::FakeSecureKeyStore>();
  keys->setKeepsEntriesAfterExit(false);
  services.services.reset();
  services.services =
      std::make_unique<AppServices>(AppServices::Stores{services.prefs, keys, /*inMemory=*/true}, servicesOptions());
  build();
  endSplash();
  ASSERT_TRUE(waitUntil([&] { return gateShows(AppHomeGate::Shows::setup); }));
  OverlayHost* host = OverlayHost::of(app);
  // The notice is a dialog over the wizard and may come some event loop turns after the gate's
  // page.
  ASSERT_TRUE(waitUntil([&] { return host->hasEntries(OverlayLayer::Dialogs); }));
  QStringList texts;
  // The labels are joined so that the check does not depend on which of them carries the sentence.
  for (auto* label : host->topEntry(OverlayLayer::Dialogs)->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.join("\n").contains("will not be kept after the app quits")) << texts.join("\n").toStdString();
  testing::saveScreenshot(window.get(), "startup_in_memory_notice");
  EXPECT_EQ(host->entries(OverlayLayer::Dialogs).size(), 1);
}

TEST_F(OstrelAppTest, AStoredFrenchLocaleStartsInFrenchAndSwitchingKeepsTheGateAndItsPage) {
  // The stored setting must be loaded before build(), because the first splash text is already
  // expected in French.
  services.prefs->seed(kAppSettingsKey, R"({"locale":"fr"})");
  services->load();
  build();
  EXPECT_EQ(app->splash()->message(), "Préparation de vos coffres…");
  testing::saveScreenshot(window.get(), "startup_splash_fr");

  storeAppPassword();
  // The password is written while the store still answers; the gate asks only after the splash,
  // and then gets no answer.
  services.keys->setUnavailable(true);
  endSplash();
  ASSERT_TRUE(waitUntil([&] { return gateShows(AppHomeGate::Shows::storageUnavailable); }));
  auto* title = app->findChild<QLabel*>("secureStorageUnavailableTitle");
  EXPECT_EQ(title->text(), "Le stockage sécurisé n'est pas disponible");
  AppHomeGate* gate = app->homeGate();
  QWidget* page = gate->page();

  services->settings().settings()->locale = "en";
  services->languageController().changeLanguage("en");
  processPendingEvents();
  EXPECT_EQ(app->homeGate(), gate);
  EXPECT_EQ(gate->page(), page);
  // Reads the label found before the switch: the text must change in place, without a new gate or
  // page.
  EXPECT_EQ(title->text(), "Secure storage is unavailable");
}

TEST_F(OstrelAppTest, TheSetupWizardTakesItsPlace) {
  OstrelApp::Options options = appOptions();
  // Without a factory the root makes its own wizard, so the page's real type can be checked.
  options.makeSetupWizard = nullptr;
  build(options);
  endSplash();
  ASSERT_TRUE(waitUntil([&] { return gateShows(AppHomeGate::Shows::setup); }));
  EXPECT_NE(qobject_cast<ApplicationSetupWizard*>(app->homeGate()->page()), nullptr);
}

TEST_F(OstrelAppTest, TheLockScreenCoversTheShellAtAColdStart) {
  OstrelApp::Options options = appOptions();
  options.makeLockScreen = nullptr;
  storeAppPassword();
  build(options);
  endSplash();
  ASSERT_TRUE(waitUntil([&] { return gateShows(AppHomeGate::Shows::shell) && lockLayer() != nullptr; }));
  EXPECT_NE(qobject_cast<LockScreen*>(lockLayer()), nullptr);
  processPendingEvents();
  testing::saveScreenshot(window.get(), "startup_locked_shell");

  // The password field has the keyboard, though the shell was built beneath
  // the lock after it; typing goes there.
  window->activateWindow();
  // Qt reports a focus widget only for the active window, so the focus checks wait for activation.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  auto* field = lockLayer()->findChild<QWidget*>("lockScreenPasswordField")->findChild<QLineEdit*>();
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }))
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
  // Types into whatever has the window's focus rather than into the field, so the text proves
  // where the keyboard goes.
  QTest::keyClicks(window->focusWidget(), "ab");
  EXPECT_EQ(field->text(), "ab");

  // So after "Lock app".
  services->appLock().setLocked(false);
  ASSERT_TRUE(waitUntil([&] { return lockLayer() == nullptr; }));
  services->appLock().setLocked(true);
  ASSERT_TRUE(waitUntil([&] { return lockLayer() != nullptr; }));
  // The earlier field went with the removed lock screen, so the new one must be found before focus
  // is compared.
  field = lockLayer()->findChild<QWidget*>("lockScreenPasswordField")->findChild<QLineEdit*>();
  EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
}

// The host lets the services go before the widgets at exit.
TEST_F(OstrelAppTest, TheWidgetsOutliveTheServicesAtExitSafely) {
  storeAppPassword();
  build();
  endSplash();
  ASSERT_TRUE(waitUntil([&] { return gateShows(AppHomeGate::Shows::shell) && lockLayer() != nullptr; }));
  services->appLock().setLocked(false);
  ASSERT_TRUE(waitUntil([&] { return lockLayer() == nullptr; }));
  // From here the root lives on without its services. The click and the queued events that follow
  // must get by without them, and so must the destruction of the widgets.
  services.services.reset();
  QTest::mouseClick(app->homeGate()->page(), Qt::LeftButton);
  processPendingEvents();
  window.reset();
}

// A click while unlocked restarts the auto-lock delay; while locked it does not.
TEST_F(OstrelAppTest, PointerDownsCountAsActivityOnlyWhileUnlocked) {
  services->load();
  AppLockService& lock = services->appLock();
  // Puts the app lock on the fixture's clock and timers, so that the auto-lock delay passes with
  // advance().
  lock.setDependencies({services->keyStore(), &services.clock, timers, [&] { return services->settings().settings(); },
                        nullptr, [] { return false; }});
  services->settings().settings()->appLockAutoLockMinutes = 1;
  storeAppPassword();
  build();
  endSplash();
  ASSERT_TRUE(waitUntil([&] { return gateShows(AppHomeGate::Shows::shell) && lock.isLocked().value(); }));

  lock.setLocked(false);
  lock.resetLastActivity();
  ASSERT_TRUE(waitUntil([&] { return lock.autoLockTimerArmed(); }));
  timers->advance(50s);
  QTest::mouseClick(app->homeGate()->page(), Qt::LeftButton);
  // The clock is now 100 s past the reset but only 50 s past the click, which is under the
  // one-minute delay. The next 25 s make it 75 s since the click, and the lock must close.
  timers->advance(50s);  // a minute since the last reset only without the click
  processPendingEvents();
  EXPECT_FALSE(lock.isLocked().value());
  timers->advance(25s);
  ASSERT_TRUE(waitUntil([&] { return lock.isLocked().value(); }));
  EXPECT_FALSE(lock.autoLockTimerArmed());

  ASSERT_TRUE(waitUntil([&] { return lockLayer() != nullptr; }));
  QTest::mouseClick(lockLayer(), Qt::LeftButton);
  processPendingEvents();
  EXPECT_FALSE(lock.autoLockTimerArmed());
}

TEST_F(OstrelAppTest, ADialogOpenWhenLockingStaysBeneathTheLockScreenAndKeysDoNotReachIt) {
  storeAppPassword();
  build();
  endSplash();
  ASSERT_TRUE(waitUntil([&] { return gateShows(AppHomeGate::Shows::shell); }));
  services->appLock().setLocked(false);
  ASSERT_TRUE(waitUntil([&] { return lockLayer() == nullptr; }));

  auto dialog = testing::capture(showAlertDlg(app->homeGate()->page(), "Still here", "Dialog"));
  OverlayHost* host = OverlayHost::of(app);
  ASSERT_TRUE(host->hasEntries(OverlayLayer::Dialogs));
  QWidget* panel = host->topEntry(OverlayLayer::Dialogs);

  services->appLock().setLocked(true);
  ASSERT_NE(lockLayer(), nullptr);
  // Esc aimed at the dialog beneath is not delivered.
  QTest::keyClick(panel, Qt::Key_Escape);
  processPendingEvents();
  EXPECT_FALSE(dialog->done);
  EXPECT_EQ(host->topEntry(OverlayLayer::Dialogs), panel);

  services->appLock().setLocked(false);
  ASSERT_TRUE(waitUntil([&] { return lockLayer() == nullptr; }));
  EXPECT_EQ(host->topEntry(OverlayLayer::Dialogs), panel);
  // The same key on the same panel now closes the dialog, which shows that the lock, and not the
  // dialog, held back the first one.
  QTest::keyClick(panel, Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return dialog->done; }));
}

}  // namespace
}  // namespace ostrel
