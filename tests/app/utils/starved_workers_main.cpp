// Runs the App's jobs and a large paint once no descriptor is left, for the
// workers' test (tests/app/utils/worker_pool_test.cpp). Exits with 0 when
// all of them ran; a thread started now could not make its event loop's
// wake-up, and GLib would end the process by a signal.
//
// Built without the sanitizer's vtable check: it reads an unseen vtable
// through a pipe, which it cannot open here, and reports the object as bad.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QCoro/QCoroTask>
#include <QFrame>
#include <QImage>
#include <QSemaphore>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/utils/worker_pool.h"
#include "app/utils/worker_task.h"
#include "tests/support/qt_wait.h"

namespace {

enum Exit { ran = 0, noLimit = 10, notExhausted, jobsStalled, wrongSum, wrongPaint, parkedStalled };

[[noreturn]] void leave(Exit code, const char* what) {
  std::fprintf(stderr, "starved_workers: %s\n", what);
  std::fflush(stderr);
  std::_Exit(code);
}

QCoro::Task<int> sumOnWorkers(int jobs) {
  int sum = 0;
  for (int i = 0; i < jobs; ++i) {
    auto job = [i] { return i; };
    sum += co_await ostrel::runOnWorker(std::move(job));
  }
  co_return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Start-up: the workers, and a frame whose fill the raster engine splits
  // into tasks on Qt's global pool.
  QThreadPool& workers = ostrel::appWorkers();
  const int count = workers.maxThreadCount();
  QFrame frame;
  frame.setStyleSheet(
      "QFrame { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #fafafa, stop:1 #c8cce0);"
      " border: 3px solid #5060a0; border-radius: 14px; }");
  frame.resize(640, 480);
  QImage image(frame.size(), QImage::Format_ARGB32_Premultiplied);

  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 256) limit.rlim_cur = 256;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) leave(noLimit, "cannot lower the descriptor limit");
  while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
  }
  if (errno != EMFILE) leave(notExhausted, "descriptors did not run out");

  // Every worker busy at once, then more jobs than workers, one after another.
  auto parked = std::make_shared<QSemaphore>();
  auto go = std::make_shared<QSemaphore>();
  for (int i = 0; i < count; ++i) {
    QFuture<void> started = QtConcurrent::run(&workers, [parked, go] {
      parked->release();
      go->acquire();
    });
    (void)started;
  }
  if (!parked->tryAcquire(count, 20000)) leave(parkedStalled, "the jobs did not all start");
  go->release(count);
  auto done = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 3 * count; ++i) {
    QFuture<void> started = QtConcurrent::run(&workers, [done] { ++*done; });
    (void)started;
  }
  if (!ostrel::testing::waitUntil([&] { return done->load() == 3 * count; }, 20000))
    leave(jobsStalled, "the jobs did not all run");
  if (QCoro::waitFor(sumOnWorkers(3 * count)) != 3 * count * (3 * count - 1) / 2)
    leave(wrongSum, "a job's result was lost");
  image.fill(Qt::transparent);
  frame.render(&image);
  if (image.pixelColor(1, 240).rgb() != QColor("#5060a0").rgb()) leave(wrongPaint, "the frame was not painted");
  leave(ran, "all ran");
}
