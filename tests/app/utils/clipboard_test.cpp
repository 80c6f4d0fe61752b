/*
 * Copies text through the app's clipboard helpers and checks when it is cleared again, without
 * waiting in real time. ClipboardTimeline hands the services a scheduler that files each clearing
 * under its due time, and advanceTo() runs those that have come due. The tests work on the
 * application's real clipboard, which they share, so the fixture empties it at the start.
 */
#include "app/utils/clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <map>

#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The App's clearer, with its clearings on a timeline the test advances and
// the delay of the loaded settings (10 s unless a test changes it).
struct ClipboardTimeline {
  // The settings have to be loaded before setDelay(), which writes into the loaded record.
  ClipboardTimeline() {
    services->load();
    setDelay(10);
    QGuiApplication::clipboard()->clear();
  }
  void setDelay(int delaySeconds) { services->settings().settings()->clipboardAutoClearAfterSeconds = delaySeconds; }
  // t is a point on the timeline, not a step, and tasks due exactly at t run too. Each task is
  // taken out of the map before it runs and sees now at its own due time, so it may schedule
  // another, which also runs if it falls within t.
  void advanceTo(milliseconds t) {
    while (!tasks.empty() && tasks.begin()->first <= t) {
      auto task = std::move(tasks.begin()->second);
      now = tasks.begin()->first;
      tasks.erase(tasks.begin());
      task();
    }
    now = t;
  }
  // Another program copies something.
  static void copyElsewhere(const QString& text) { QGuiApplication::clipboard()->setText(text); }
  static QString clipboardText() { return QGuiApplication::clipboard()->text(); }
  ClipboardAutoClear& autoClear() { return services->clipboardAutoClear(); }

  milliseconds now{0};
  std::multimap<milliseconds, std::function<void()>> tasks;
  // Declared last, so that now and tasks exist before the scheduler can use them and outlive the
  // services that hold it.
  testing::TestServices services{
      AppServices::Options{.clipboardScheduler = [this](milliseconds delay, std::function<void()> task) {
        tasks.emplace(now + delay, std::move(task));
      }}};
};

TEST(ClipboardTest, CopiedSecretCarriesThePasswordManagerHintAndIsClearedAtTheDeadline) {
  ClipboardTimeline clock;
  copyToClipboard(clock.autoClear(), "s3cret");
  // The clipboard owns this object and may drop it when its content changes, so it is read before
  // time advances.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), "s3cret");
  EXPECT_EQ(data->data(kPasswordManagerHintMime), "secret");
  clock.advanceTo(seconds(9));
  EXPECT_EQ(clock.clipboardText(), "s3cret");
  clock.advanceTo(seconds(10));
  EXPECT_EQ(clock.clipboardText(), "");
  EXPECT_EQ(clock.autoClear().pendingCount(), 0);
}

TEST(ClipboardTest, PlainCopyHasNoHint) {
  ClipboardTimeline clock;
  copyToClipboard(clock.autoClear(), "Bank", ClipboardContent::plain);
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat(kPasswordManagerHintMime));
  // Plain content leaves out the hint but is cleared like a secret.
  EXPECT_EQ(clock.tasks.size(), 1u);
}

TEST(ClipboardTest, OnlyTheCopyStillOnTheClipboardIsClearedAtItsOwnDeadline) {
  ClipboardTimeline clock;
  copyToClipboard(clock.autoClear(), "A");
  clock.advanceTo(seconds(5));
  copyToClipboard(clock.autoClear(), "B");
  // A was copied at 0 and is due at 10, B was copied at 5 and is due at 15. The clearing for A
  // finds B on the clipboard and leaves it.
  clock.advanceTo(seconds(10));
  EXPECT_EQ(clock.clipboardText(), "B");
  clock.advanceTo(seconds(15));
  EXPECT_EQ(clock.clipboardText(), "");
}

TEST(ClipboardTest, SomethingElseCopiedMeanwhileIsNeverDestroyed) {
  ClipboardTimeline clock;
  copyToClipboard(clock.autoClear(), "secret");
  ClipboardTimeline::copyElsewhere("the user's own text");
  clock.advanceTo(seconds(60));
  EXPECT_EQ(clock.clipboardText(), "the user's own text");
}

TEST(ClipboardTest, SameTextCopiedAgainElsewhereIsStillCleared) {
  ClipboardTimeline clock;
  copyToClipboard(clock.autoClear(), "secret");
  clock.advanceTo(seconds(3));
  ClipboardTimeline::copyElsewhere("secret");
  // The clearing compares text, not who copied it, and keeps the first deadline: 10 s, not 13.
  clock.advanceTo(seconds(10));
  EXPECT_EQ(clock.clipboardText(), "");
}

TEST(ClipboardTest, NeverDelayAndEmptyTextScheduleNothing) {
  ClipboardTimeline clock;
  copyToClipboard(clock.autoClear(), "");
  EXPECT_TRUE(clock.tasks.empty());
  // A negative delay means never. The empty text above schedules nothing even though the delay was
  // still 10 s.
  clock.setDelay(-1);
  copyToClipboard(clock.autoClear(), "kept");
  scheduleClipboardAutoClearIfNeeded(clock.autoClear(), "kept");
  EXPECT_TRUE(clock.tasks.empty());
  clock.advanceTo(seconds(3600));
  EXPECT_EQ(clock.clipboardText(), "kept");
}

TEST(ClipboardTest, DelayFollowsTheCurrentSettingsRecord) {
  ClipboardTimeline clock;
  // This replaces the record that the fixture set to 10 s, so a delay remembered from it would
  // show up as 10 below.
  clock.services->settings().saveSettings(std::make_shared<Settings>());
  copyToClipboard(clock.autoClear(), "x");  // a default record: 30 s
  ASSERT_EQ(clock.tasks.size(), 1u);
  EXPECT_EQ(clock.tasks.begin()->first, seconds(30));
  clock.advanceTo(seconds(30));
}

TEST(ClipboardTest, AClearingDueAfterItsClearerIsGoneDoesNothing) {
  std::vector<std::function<void()>> tasks;
  // Built without the services, so the test alone decides when the clearer dies. The stored task
  // outlives it and must not reach into it.
  auto clearer = std::make_unique<ClipboardAutoClear>(
      [] { return 10; }, [&](milliseconds, std::function<void()> task) { tasks.push_back(std::move(task)); });
  copyToClipboard(*clearer, "secret");
  ASSERT_EQ(tasks.size(), 1u);
  clearer.reset();
  tasks.front()();  // the services of a closed window are gone: no use of them
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "secret");
  QGuiApplication::clipboard()->clear();
}

}  // namespace
}  // namespace ostrel
