#include "app/utils/periodic_timers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

// Counts the deferred deletes the application delivers while it lives.
class DeferredDeleteCounter : public QObject {
 public:
  DeferredDeleteCounter() { QCoreApplication::instance()->installEventFilter(this); }
  ~DeferredDeleteCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::DeferredDelete) ++count;
    return false;
  }
  int count = 0;
};

TEST(EventLoopTimers, ADroppedTimerLeavesNothingForALoopThatMayNeverRunAgain) {
  // As when a root is torn down after the event loop ended: nothing waits
  // for a deferred delete, which would never come.
  for (const bool once : {false, true}) {
    DeferredDeleteCounter deletes;
    int ticks = 0;
    auto timer = once ? PeriodicTimers::eventLoop()->once(1h, [&] { ++ticks; })
                      : PeriodicTimers::eventLoop()->every(1h, [&] { ++ticks; });
    timer.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(deletes.count, 0) << (once ? "once" : "every");
    EXPECT_EQ(ticks, 0);
  }
}

TEST(EventLoopTimers, ATickMayDropItsOwnTimer) {
  std::unique_ptr<PeriodicTimers::Timer> timer;
  int ticks = 0;
  timer = PeriodicTimers::eventLoop()->every(1ms, [&] {
    ++ticks;
    timer.reset();
  });
  ASSERT_TRUE(waitUntil([&] { return timer == nullptr; }));
  testing::processPendingEvents();
  EXPECT_EQ(ticks, 1) << "no tick after the drop";
}

}  // namespace
}  // namespace ostrel
