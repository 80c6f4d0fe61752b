#include "app/utils/worker_pool.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QImage>
#include <QProcess>
#include <QSemaphore>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/app/pending_key_store.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/support/large_paint.h"
#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

using testing::largeStyledFrame;
using testing::paintOf;
using testing::waitUntil;

// Jobs that hold a worker each until they are let go.
struct ParkedJobs {
  explicit ParkedJobs(QThreadPool& pool, int count) : count_(count) {
    for (int i = 0; i < count; ++i) {
      pool.start([state = state_] {
        ++state->parked;
        state->gate.acquire();
      });
    }
  }
  ~ParkedJobs() { letGo(); }
  bool allParked() const { return state_->parked.load() == count_; }
  void letGo() {
    if (!std::exchange(letGo_, true)) state_->gate.release(count_);
  }

 private:
  // Shared with the jobs, which may wake after this object is gone.
  struct State {
    QSemaphore gate;
    std::atomic<int> parked{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  int count_;
  bool letGo_ = false;
};

TEST(AppWorkersTest, APaintReturnsWhileJobsHoldEveryWorker) {
  const int workers = appWorkers().maxThreadCount();
  auto parked = std::make_shared<ParkedJobs>(appWorkers(), workers);
  ASSERT_TRUE(waitUntil([&] { return parked->allParked(); }));
  // Let go after a while whatever happens, so that a paint that waits for
  // the parked jobs ends the test with a failure instead of hanging it.
  QSemaphore painted;
  std::atomic<bool> letGoFirst = false;
  std::thread watchdog([&painted, &letGoFirst, parked] {
    if (!painted.tryAcquire(1, 20000)) {
      letGoFirst = true;
      parked->letGo();
    }
  });
  const std::unique_ptr<QFrame> frame = largeStyledFrame();
  const QImage image = paintOf(*frame);
  painted.release();
  watchdog.join();
  EXPECT_FALSE(letGoFirst) << "the paint waited for the App's jobs to end";
  // The border's colour at its left edge, the background's inside.
  EXPECT_EQ(image.pixelColor(1, 240).rgb(), QColor("#5060a0").rgb());
  EXPECT_NE(image.pixelColor(320, 240).alpha(), 0);
}

// A job others wait for starts at once, however many of them hold the
// workers: the key store's choice, which every key-store call waits for,
// must not queue behind those calls.
TEST(AppWorkersTest, AnAwaitedJobStartsWhileJobsWaitingForItHoldEveryWorker) {
  auto pending = std::make_shared<PendingKeyStore>();
  auto chosen = std::make_shared<platform::FakeSecureKeyStore>();
  chosen->seed("k", "v");
  const int workers = appWorkers().maxThreadCount();
  auto answered = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < workers + 2; ++i) {
    appWorkers().start([pending, answered] {
      if (pending->read("k").isFound()) ++*answered;
    });
  }
  QFuture<void> choice = runAwaitedJob([pending, chosen] { pending->resolve(chosen); });
  const bool allAnswered = waitUntil([&] { return answered->load() == workers + 2; }, 20000);
  // Unblocks the calls if the choice never ran, so the test ends.
  pending->abandon();
  EXPECT_TRUE(allAnswered) << answered->load() << " of " << workers + 2 << " calls answered";
  choice.waitForFinished();
}

TEST(AppWorkersTest, AnAwaitedJobGivesItsResultOrItsFailure) {
  QFuture<int> result = runAwaitedJob([] { return 7; });
  result.waitForFinished();
  EXPECT_EQ(result.result(), 7);
  QFuture<int> failed = runAwaitedJob([]() -> int { throw std::runtime_error("bus gone"); });
  EXPECT_THROW(failed.waitForFinished(), std::runtime_error);
}

// Descriptors run out (a flood of connections, say) while the program
// runs: its jobs and paints must start no thread then, or GLib ends the
// process. The program that tries it runs on its own, as its limit drops.
TEST(AppWorkersTest, JobsAndPaintsRunWhenNoDescriptorIsLeft) {
  QProcess starved;
  starved.setProcessChannelMode(QProcess::MergedChannels);
  starved.start(QStringLiteral(OSTREL_STARVED_WORKERS), {});
  ASSERT_TRUE(starved.waitForFinished(60000)) << "still running after 60 s";
  const QString output = QString::fromUtf8(starved.readAll());
  EXPECT_EQ(starved.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(starved.exitCode(), 0) << output.toStdString();
}

}  // namespace
}  // namespace ostrel
