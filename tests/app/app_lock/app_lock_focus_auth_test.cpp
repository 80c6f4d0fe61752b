#include "app/app_lock/app_lock_focus_auth.h"

#include <gtest/gtest.h>

#include "app/ui/navigation/pending_result.h"
#include "tests/support/fake_periodic_timers.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::FakePeriodicTimers;
using testing::ManualClock;
using testing::waitUntil;
using S = AppLifecycleState;

// A lock screen's view of the world, with prompts the test ends by hand.
struct FocusAuthTest : ::testing::Test {
  FocusAuthTest() {
    focus = std::make_unique<AppLockFocusAuth>(
        AppLockFocusAuth::Functions{.isLocked = [this] { return locked; },
                                    .isDeviceUnlockEnabled = [this] { return deviceUnlock; },
                                    .authenticate = [this]() -> QCoro::Task<bool> {
                                      ++prompts;
                                      PendingResult gate;
                                      gates.push_back(gate);
                                      const auto answer = co_await gate;
                                      co_return answer && answer->toBool();
                                    },
                                    .cancel =
                                        [this] {
                                          ++cancels;
                                          if (cancelCloses) endPrompt(false);
                                        },
                                    .clock = &clock});
  }
  ~FocusAuthTest() override {
    // Waiting coroutines would otherwise keep their frames forever.
    driver.reset();
    for (PendingResult& a : foreignAnswers) a.complete(false);
    endPrompt(false);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  void endPrompt(bool unlocked) {
    for (PendingResult& g : gates) g.complete(unlocked);
  }
  void startDriver() {
    driver = std::make_unique<AppLockFocusDriver>(
        *focus, timers, [this] { return state; },
        [this]() -> QCoro::Task<bool> {
          PendingResult answer;
          foreignAnswers.push_back(answer);
          const auto v = co_await answer;
          co_return v && v->toBool();
        });
  }
  // Lets every poll of the period run, then settles posted resumptions.
  void pass(std::chrono::milliseconds time) {
    timers.advance(time);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }

  ManualClock clock;
  FakePeriodicTimers timers{clock};
  bool locked = true;
  bool deviceUnlock = true;
  int prompts = 0;
  int cancels = 0;
  // Whether a cancel closes the prompt (a prompt may outlive it).
  bool cancelCloses = true;
  S state = S::resumed;
  std::vector<PendingResult> gates;
  std::vector<PendingResult> foreignAnswers;
  std::unique_ptr<AppLockFocusAuth> focus;
  std::unique_ptr<AppLockFocusDriver> driver;
};

TEST_F(FocusAuthTest, OnePromptPerFocusThoughThePollReportsResumedEvery300Ms) {
  startDriver();
  pass(300ms);
  EXPECT_EQ(prompts, 1);
  pass(3s);  // ten more polls while the prompt shows
  EXPECT_EQ(prompts, 1);
  endPrompt(false);  // refused: the screen stays locked, still no new prompt
  pass(3s);
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(cancels, 0);
}

TEST_F(FocusAuthTest, NoPromptWhenUnlockedOrDeviceUnlockIsOff) {
  for (auto [isLocked, enabled] : {std::pair{false, true}, std::pair{true, false}}) {
    locked = isLocked;
    deviceUnlock = enabled;
    focus->onLeft();
    focus->onFocused();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(prompts, 0);
}

TEST_F(FocusAuthTest, LeavingForAnotherProgramCancelsAndOnlyASlowReturnPromptsAgain) {
  struct Case {
    std::chrono::milliseconds away;
    int promptsAfterReturn;
  };
  for (const Case& c : {Case{1000ms, 2}, Case{500ms, 1}}) {
    SCOPED_TRACE(c.away.count());
    prompts = cancels = 0;
    focus->onLeft();
    focus->onFocused();
    ASSERT_EQ(prompts, 1);
    focus->handle(true, S::inactive);  // another program came to the front
    EXPECT_EQ(cancels, 1);
    QCoreApplication::processEvents();
    timers.advance(c.away);
    focus->handle(false, S::resumed);
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts, c.promptsAfterReturn);
    endPrompt(false);
    QCoreApplication::processEvents();
  }
}

// A prompt that outlived the cancel sent when the user left is still the one
// the user answers on coming back: its Cancel ends the flow, no second
// prompt follows.
TEST_F(FocusAuthTest, APromptThatOutlivedTheCancelOnLeavingEndsWithTheUsersCancel) {
  cancelCloses = false;
  focus->onFocused();
  ASSERT_EQ(prompts, 1);
  focus->handle(false, S::hidden);
  EXPECT_EQ(cancels, 1);
  timers.advance(2000ms);
  focus->handle(false, S::resumed);
  QCoreApplication::processEvents();
  EXPECT_EQ(prompts, 1) << "a prompt still shows";
  endPrompt(false);  // the user's Cancel
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  for (int i = 0; i < 3; ++i) focus->handle(false, S::resumed);
  EXPECT_EQ(prompts, 1);
}

TEST_F(FocusAuthTest, HiddenDuringAPromptCancelsWithoutAQuickReturnTime) {
  focus->onFocused();
  focus->handle(false, S::hidden);
  EXPECT_EQ(cancels, 1);
  QCoreApplication::processEvents();
  timers.advance(100ms);
  focus->handle(false, S::resumed);
  QCoreApplication::processEvents();
  EXPECT_EQ(prompts, 2);
}

TEST_F(FocusAuthTest, OurOwnPromptInFrontDoesNotCancelAndALateForeignAnswerIsDropped) {
  startDriver();
  pass(300ms);
  ASSERT_EQ(prompts, 1);
  state = S::inactive;
  pass(300ms);  // asks whether another program is in front
  ASSERT_EQ(foreignAnswers.size(), 1u);
  foreignAnswers[0].complete(false);  // only the authentication agent
  pass(1ms);
  EXPECT_EQ(cancels, 0);
  pass(299ms);  // a newer run starts before the older answer comes
  ASSERT_EQ(foreignAnswers.size(), 2u);
  pass(300ms);
  ASSERT_EQ(foreignAnswers.size(), 3u);
  foreignAnswers[1].complete(true);  // stale
  pass(1ms);
  EXPECT_EQ(cancels, 0);
  foreignAnswers[2].complete(true);
  pass(1ms);
  EXPECT_EQ(cancels, 1);
  driver.reset();
}

TEST(AppLockUserSwitchedAwayTest, FollowsTheLifecycleAndForInactiveTheForegroundProgram) {
  struct Case {
    S state;
    bool foreign;
    bool away;
  };
  for (const Case& c : {Case{S::hidden, false, true}, Case{S::paused, false, true}, Case{S::detached, false, true},
                        Case{S::inactive, true, true}, Case{S::inactive, false, false}, Case{S::resumed, true, false},
                        Case{S::none, true, false}}) {
    EXPECT_EQ(appLockUserSwitchedAway(c.foreign, c.state), c.away) << int(c.state) << c.foreign;
  }
}

}  // namespace
}  // namespace ostrel
