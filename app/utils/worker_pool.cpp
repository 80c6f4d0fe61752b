#include "app/utils/worker_pool.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <algorithm>
#include <mutex>

namespace ostrel {
namespace {

// Jobs that wait on storage or the key store keep a thread each; a machine
// of one or two cores still runs a few of them side by side.
constexpr int kFewestAppWorkers = 4;

// A child of the application: it ends with it, after waiting for its jobs.
QThreadPool* newWorkers(const char* name, int threads) {
  auto* pool = new QThreadPool(QCoreApplication::instance());
  pool->setObjectName(name);
  pool->setMaxThreadCount(threads);
  keepWorkerThreads(*pool);
  return pool;
}

}  // namespace

void keepWorkerThreads(QThreadPool& pool) {
  pool.setExpiryTimeout(-1);
  const int missing = pool.maxThreadCount() - pool.activeThreadCount();
  if (missing <= 0) return;
  // Each job holds its thread until all have started, so each starts one.
  auto started = std::make_shared<QSemaphore>();
  auto go = std::make_shared<QSemaphore>();
  for (int i = 0; i < missing; ++i) {
    pool.start([started, go] {
      started->release();
      go->acquire();
    });
  }
  started->tryAcquire(missing, 10000);
  go->release(missing);
}

QThreadPool& appWorkers() {
  static std::mutex making;
  static QPointer<QThreadPool> pool;
  const std::lock_guard lock(making);
  if (!pool) {
    pool = newWorkers("appWorkers", std::max(kFewestAppWorkers, QThread::idealThreadCount()));
    keepWorkerThreads(*QThreadPool::globalInstance());
  }
  return *pool;
}

QThreadPool& awaitedWorkers() {
  static std::mutex making;
  static QPointer<QThreadPool> pool;
  const std::lock_guard lock(making);
  if (!pool) pool = newWorkers("awaitedWorkers", 1);
  return *pool;
}

}  // namespace ostrel
