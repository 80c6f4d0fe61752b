/*
 * These tests run the app lock service through its password, locking, idle-time and device-unlock
 * rules without a real key store, clock or host. Entries go to a fake store, time moves only when
 * a test advances it, and the test itself answers the calls that reach the host end of the message
 * channel. The service works in coroutines that hop to worker threads, so a test either waits for
 * one task with run(), keeps it open with capture(), or lets background steps finish with settle()
 * before it checks the state. Passwords written by storePassword() go round the service, and it
 * treats them as older than this run.
 */
#include "app/app_lock/app_lock_service.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QVariantMap>

#include "app/app_lock/app_lock_platform_auth.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/utils/device_owner_authentication.h"
#include "app/utils/worker_pool.h"
#include "channels/messenger_hub.h"
#include "channels/method_channel.h"
#include "core/settings/app_lock_password_store.h"
#include "platform/fake/fake_local_authentication.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/support/fake_periodic_timers.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::capture;
using testing::FakePeriodicTimers;
using testing::ManualClock;
using testing::waitUntil;

// Starts the task and delivers events until it is done, so that asynchronous service calls read
// like plain ones. It cannot serve a task that needs input from the test halfway; those go through
// capture() directly.
template <class T>
T run(QCoro::Task<T> task) {
  auto result = capture(std::move(task));
  EXPECT_TRUE(waitUntil([&] { return result->done; }));
  return result->value;
}
void run(QCoro::Task<> task) {
  auto result = capture(std::move(task));
  EXPECT_TRUE(waitUntil([&] { return result->done; }));
}
// Whether the task ended by raising KeyStoreError.
template <class T>
bool raisesKeyStoreError(QCoro::Task<T> task) {
  // The outcome is shared with the coroutine, which may still be waiting when this function gives
  // up. An empty value means "not ended yet", false a normal end and true a KeyStoreError.
  auto outcome = std::make_shared<std::optional<bool>>();
  // The lambda captures nothing and takes both values as parameters: parameters live in the
  // coroutine's frame, while captures would die with the temporary lambda at the first suspension.
  [](QCoro::Task<T> t, std::shared_ptr<std::optional<bool>> o) -> QCoro::Task<> {
    try {
      co_await std::move(t);
      *o = false;
    } catch (const KeyStoreError&) {
      *o = true;
    }
  }(std::move(task), outcome);
  EXPECT_TRUE(waitUntil([&] { return outcome->has_value(); }));
  // A task that never ended counts as "not raised", on top of the failed expectation above.
  return outcome->value_or(false);
}

struct AppLockTest : ::testing::Test {
  AppLockTest() {
    auth = std::make_shared<AppLockPlatformAuth>(hub.appEnd(), [this] { return window.rootPage; });
    // The getter hands out the one shared settings object, so a test changes a field in place and
    // need not build the service again.
    service = std::make_unique<AppLockService>(AppLockService::Dependencies{
        SecureKeyStore(keys), &clock, timers, [this] { return settings; }, auth, [] { return true; }});
    channels::MethodChannel(hub.hostEnd(), "ostrel/app_lock_auth")
        .setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodResult result) {
          // Each call is recorded as "method:reason" before it is answered, so hostCalls.back() is
          // the current call inside hostAnswer. A call without a reason ends in a bare colon, as
          // in "cancel:".
          hostCalls.push_back(call.method + ":" + call.arguments.toMap().value("reason").toString());
          // Looked up at each call, so a test can swap hostAnswer between two attempts.
          hostAnswer(result);
        });
  }
  // Writes to the store directly. The service does not see it as a password set in this run, which
  // the first-run tests depend on.
  void storePassword(const char* password) { AppLockPasswordStore(SecureKeyStore(keys)).write(password); }
  // Settles the steps a tick or an activity started without waiting.
  // The service's steps hop to workers and back: wait until two rounds in a
  // row find no worker running, delivering what they posted, however slow
  // the machine is.
  void settle() {
    for (int round = 0, quiet = 0; round < 100 && quiet < 2; ++round) {
      appWorkers().waitForDone(5000);
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      // A round with a running worker sets the count back to 0, since the events just delivered
      // may have started it. The limit of 100 rounds ends the loop even if the work never does.
      quiet = appWorkers().activeThreadCount() == 0 ? quiet + 1 : 0;
    }
  }

  std::shared_ptr<platform::FakeSecureKeyStore> keys = std::make_shared<platform::FakeSecureKeyStore>();
  ManualClock clock;
  // Built on the clock above: advancing the timers also moves the time by which the service
  // measures idleness.
  std::shared_ptr<FakePeriodicTimers> timers = std::make_shared<FakePeriodicTimers>(clock);
  std::shared_ptr<Settings> settings = std::make_shared<Settings>();
  channels::MessengerHub hub;
  testing::UiTestWindow window;
  std::vector<QString> hostCalls;
  std::function<void(channels::MethodResult&)> hostAnswer = [](channels::MethodResult& r) { r.success(true); };
  std::shared_ptr<AppLockPlatformAuth> auth;
  // Declared last and so destroyed first, while the clock, window and hub that it reaches through
  // its dependencies still exist.
  std::unique_ptr<AppLockService> service;
};

// Only a password the first-run setup stored in this run can be taken back,
// and only until that setup completed.
TEST_F(AppLockTest, OnlyTheFirstRunPasswordOfThisRunIsTakenBack) {
  storePassword("kept");
  run(service->discardFirstRunPassword());
  // One password takes three entries, so a count of three means that nothing was removed.
  EXPECT_EQ(keys->entries().size(), 3u);  // stored before this run

  keys->deleteAll();
  service->setDependencies(AppLockService::Dependencies{SecureKeyStore(keys), &clock, timers,
                                                        [this] { return settings; }, auth, [] { return true; }});
  EXPECT_TRUE(run(service->setPassword("first", "first")));
  run(service->discardFirstRunPassword());
  EXPECT_TRUE(keys->entries().empty());
  EXPECT_FALSE(run(service->hasPassword()));

  EXPECT_TRUE(run(service->setPassword("second", "second")));
  // From here on the password belongs to the user: the discard that follows must leave "second"
  // valid.
  service->completeFirstRunSetup();
  run(service->discardFirstRunPassword());
  EXPECT_TRUE(run(service->validatePassword("second")));
}

// The setup's settings save failed and so did taking its password back: the
// password stored in this run is still the setup's own, and the next try may
// replace it without a current password (else the setup had no way out).
TEST_F(AppLockTest, AFirstRunPasswordThatCouldNotBeTakenBackIsReplacedByTheNextTry) {
  EXPECT_TRUE(run(service->setPassword("first", "first")));
  // With removals failing, the discard raises and "first" stays in the store, which is the state
  // that the next try has to cope with.
  keys->setFailRemoves(true);
  EXPECT_TRUE(raisesKeyStoreError(service->discardFirstRunPassword()));
  keys->setFailRemoves(false);

  EXPECT_TRUE(run(service->setPassword("second", "second")));
  EXPECT_TRUE(run(service->validatePassword("second")));
  EXPECT_FALSE(run(service->validatePassword("first")));

  // Once the setup completed, a change needs the current password again.
  service->completeFirstRunSetup();
  EXPECT_FALSE(run(service->setPassword("third", "third")));
  EXPECT_TRUE(run(service->validatePassword("second")));
}

TEST_F(AppLockTest, PasswordIsSetChangedAndCheckedWithExactlyItsThreeEntries) {
  EXPECT_FALSE(run(service->hasPassword()));
  // An empty password and two that differ are both refused before anything is written.
  EXPECT_FALSE(run(service->setPassword("", "")));
  EXPECT_FALSE(run(service->setPassword("a", "b")));
  EXPECT_TRUE(keys->entries().empty());

  EXPECT_TRUE(run(service->setPassword("a", "a")));
  EXPECT_FALSE(service->unlockedSinceLock());  // a first password opens nothing
  const auto first = keys->entries();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first.at("app_lock_password_algo"), "pbkdf2-sha256-v1");
  EXPECT_TRUE(run(service->hasPassword()));
  EXPECT_TRUE(run(service->validatePassword("a")));
  // Blanks count: " a" is not trimmed to "a".
  EXPECT_FALSE(run(service->validatePassword(" a")));

  // Changing needs the current password.
  EXPECT_FALSE(run(service->setPassword("b", "b")));
  EXPECT_FALSE(run(service->setPassword("b", "b", QString("wrong"))));
  // Comparing the whole map shows that a refused change rewrites nothing, not even the salt.
  EXPECT_EQ(keys->entries(), first);
  EXPECT_TRUE(run(service->setPassword("b", "b", QString("a"))));
  EXPECT_TRUE(service->unlockedSinceLock());
  // A change draws a new salt instead of hashing the new password with the old one.
  EXPECT_NE(keys->entries().at("app_lock_password_salt"), first.at("app_lock_password_salt"));
  EXPECT_FALSE(run(service->validatePassword("a")));
  EXPECT_TRUE(run(service->validatePassword("b")));
}

TEST_F(AppLockTest, UnlockWithThePasswordOnlyAndLockRestartsTheCycle) {
  storePassword("pw");
  run(service->lockOnColdStart());
  EXPECT_TRUE(service->isLocked().value());
  EXPECT_FALSE(run(service->unlockWithPassword("PW")));
  EXPECT_TRUE(service->isLocked().value());
  EXPECT_TRUE(run(service->unlockWithPassword("pw")));
  EXPECT_FALSE(service->isLocked().value());
  EXPECT_TRUE(service->unlockedSinceLock());
  // Arming the timer may still be under way when the unlock returns, so settle() runs only if the
  // first look finds it unarmed.
  EXPECT_TRUE(service->autoLockTimerArmed() || (settle(), service->autoLockTimerArmed()));
  service->lock();
  EXPECT_FALSE(service->unlockedSinceLock());
  // The "unlocked since lock" flag falls at once, but the locked state follows in a later step and
  // has to be waited for.
  EXPECT_TRUE(waitUntil([&] { return service->isLocked().value(); }));
}

TEST_F(AppLockTest, LocksOnTheFirstTickAfterTheIdleMinutesAndNeverWithZero) {
  storePassword("pw");
  settings->appLockAutoLockMinutes = 5;
  service->resetLastActivity();
  settle();
  ASSERT_TRUE(service->autoLockTimerArmed());
  // The activity was at 0:00, so at 4:59 the five minutes are not yet over. The next 15 s lead to
  // 5:14, and a tick in between finds them passed.
  timers->advance(4min + 59s);
  settle();
  EXPECT_FALSE(service->isLocked().value());
  timers->advance(15s);  // the tick at 5:00 or the next
  settle();
  EXPECT_TRUE(service->isLocked().value());
  EXPECT_FALSE(service->autoLockTimerArmed());

  ASSERT_TRUE(run(service->unlockWithPassword("pw")));
  // Zero minutes turns automatic locking off altogether: no timer is armed, and neither two idle
  // hours nor going to the background locks.
  settings->appLockAutoLockMinutes = 0;
  service->resetLastActivity();
  settle();
  EXPECT_FALSE(service->autoLockTimerArmed());
  timers->advance(2h);
  service->onAppPaused();
  settle();
  EXPECT_FALSE(service->isLocked().value());
}

TEST_F(AppLockTest, GoingToTheBackgroundLocksOnlyAfterTheIdleTime) {
  storePassword("pw");
  settings->appLockAutoLockMinutes = 1;
  service->resetLastActivity();
  settle();
  timers->advance(59s);
  service->onAppPaused();
  settle();
  EXPECT_FALSE(service->isLocked().value());
  // With the timer stopped, only onAppPaused() can lock at 59 s + 1 s = 60 s. This also shows that
  // the first pause did not count as activity and restart the minute.
  service->stopAutoLockTimer();
  timers->advance(1s);
  service->onAppPaused();
  settle();
  EXPECT_TRUE(service->isLocked().value());
}

TEST_F(AppLockTest, ActivityDoesNotReachTheKeyStoreOnceItIsKnownThatAPasswordExists) {
  storePassword("pw");
  // The service learns here that a password exists. The count is taken afterwards, so the 20
  // activities must add no call at all.
  ASSERT_TRUE(run(service->hasPassword()));
  const int calls = keys->callCount();
  for (int i = 0; i < 20; ++i) service->resetLastActivity();
  settle();
  EXPECT_EQ(keys->callCount(), calls);
  EXPECT_TRUE(service->autoLockTimerArmed());
}

TEST_F(AppLockTest, WithoutAPasswordNothingLocksAndTheConfigUnlocks) {
  service->lock();
  settle();
  EXPECT_FALSE(service->isLocked().value());
  EXPECT_FALSE(service->unlockedSinceLock());
  // Sets the bare state without asking for a password, which lock() above refused to do when none
  // was stored.
  service->setLocked(true);
  run(service->applyLockConfig());
  EXPECT_FALSE(service->isLocked().value());
  EXPECT_FALSE(service->autoLockTimerArmed());
}

TEST_F(AppLockTest, AnUnavailableKeyStoreKeepsTheAppLocked) {
  keys->setUnavailable(true);
  EXPECT_TRUE(raisesKeyStoreError(service->lockOnColdStart()));
  // The error reaches the caller, yet the app is left locked: not knowing whether a password
  // exists counts as having one.
  EXPECT_TRUE(service->isLocked().value());
  EXPECT_TRUE(service->secureStorageUnavailable().value());
  EXPECT_TRUE(raisesKeyStoreError(service->hasPassword()));
  EXPECT_TRUE(raisesKeyStoreError(service->unlockWithPassword("pw")));
  EXPECT_TRUE(raisesKeyStoreError(service->applyLockConfig()));
  EXPECT_TRUE(service->isLocked().value());
  // Once the store answers again, the password opens the app.
  keys->setUnavailable(false);
  storePassword("pw");
  EXPECT_TRUE(run(service->unlockWithPassword("pw")));
  EXPECT_FALSE(service->isLocked().value());
}

TEST_F(AppLockTest, IsLockedNotifiesOnlyOnAChange) {
  int notified = 0;
  QObject::connect(&service->isLocked(), &ObservableBase::changed, [&] { ++notified; });
  service->setLocked(true);
  service->setLocked(true);
  EXPECT_EQ(notified, 1);
}

TEST_F(AppLockTest, DeviceOwnerUnlockThroughTheHostAndTheAppsOwnPromptWhenTheHostCannot) {
  storePassword("pw");
  run(service->lockOnColdStart());
  EXPECT_FALSE(run(service->unlockWithLocalAuth("Unlock")));  // switched off in the settings
  EXPECT_TRUE(hostCalls.empty());

  settings->appLockLocalAuthEnabled = true;
  hostAnswer = [](channels::MethodResult& r) { r.success(false); };
  EXPECT_FALSE(run(service->unlockWithLocalAuth("  ")));
  // A blank reason is replaced by the default text before it goes to the host.
  EXPECT_EQ(hostCalls.back(), "authenticate:Unlock Ostrel Vault");
  hostAnswer = [](channels::MethodResult& r) { r.error("failed", "no"); };
  EXPECT_FALSE(run(service->unlockWithLocalAuth("Unlock")));
  EXPECT_TRUE(service->isLocked().value());

  // The host has no polkit: the App's own prompt, checked by the facility.
  hostAnswer = [](channels::MethodResult& r) { r.notImplemented(); };
  auto facility = std::make_shared<platform::FakeLocalAuthentication>();
  DeviceOwnerAuthentication::bind(facility);
  DeviceOwnerAuthentication::setFailureDelayForTesting(1ms);
  // Captured, not run: the task ends only after the prompt opened below has been answered.
  auto unlocked = capture(service->unlockWithLocalAuth("Unlock the app"));
  ModalLayer* layer = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    layer = qobject_cast<ModalLayer*>(window.host->topEntry(OverlayLayer::Dialogs));
    return layer != nullptr && !layer->isClosing();
  }));
  QLineEdit* edit = layer->panel()->findChild<QWidget*>("passwordField")->findChild<QLineEdit*>();
  QTest::keyClicks(edit, "owner");
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return unlocked->done; }));
  EXPECT_TRUE(unlocked->value);
  EXPECT_FALSE(service->isLocked().value());
  EXPECT_TRUE(service->unlockedSinceLock());
  // The binding is global to the process, so it is taken back for the tests that follow.
  DeviceOwnerAuthentication::bind(nullptr);
}

TEST_F(AppLockTest, CancelReachesTheHostAndAnsweredPromptStaysFalse) {
  std::optional<channels::MethodResult> waiting;
  // Keeps a copy of the unanswered "authenticate" result. The later "cancel" call first ends that
  // prompt with false and then answers itself, as a host closing its prompt would.
  hostAnswer = [&](channels::MethodResult& r) {
    if (hostCalls.back().startsWith("authenticate"))
      waiting = r;
    else {
      if (waiting) waiting->success(false);
      r.success();
    }
  };
  storePassword("pw");
  settings->appLockLocalAuthEnabled = true;
  run(service->lockOnColdStart());
  auto unlocked = capture(service->unlockWithLocalAuth("Unlock"));
  ASSERT_TRUE(waitUntil([&] { return waiting.has_value(); }));
  run(service->cancelLocalAuth());
  ASSERT_TRUE(waitUntil([&] { return unlocked->done; }));
  EXPECT_FALSE(unlocked->value);
  EXPECT_EQ(hostCalls.back(), "cancel:");
}

}  // namespace
}  // namespace ostrel
