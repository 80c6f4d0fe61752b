#pragma once

// The App's own workers. Every job of the App runs on them, never on Qt's
// global pool: the raster engine splits a large fill into tasks on the global
// pool and the UI thread waits for those, so a job that held one of its
// threads (a key-store call, a storage request, a key derivation) would
// freeze painting for as long as it ran.
//
// Their threads start with the pool (at start-up) and never expire, and the
// global pool's threads are kept the same way: a thread started later needs a
// descriptor for its event loop's wake-up, and GLib ends the process when
// none is left.

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace ostrel {

QThreadPool& appWorkers();

// Starts every thread `pool` may hold now and keeps them for good.
void keepWorkerThreads(QThreadPool& pool);

// The worker of the jobs that the App's jobs wait for (the key store's
// choice, which every key-store call waits for): kept apart, so that such a
// job never queues behind those waiting for it, however many hold the App's
// workers. It runs them one at a time: none of them may wait for another.
QThreadPool& awaitedWorkers();

// Runs `job` on awaitedWorkers(); its result, or its exception as its own
// type, comes through the future.
template <class Job, class T = std::invoke_result_t<Job&>>
QFuture<T> runAwaitedJob(Job job) {
  auto promise = std::make_shared<QPromise<T>>();
  QFuture<T> future = promise->future();
  promise->start();
  awaitedWorkers().start([promise, job = std::make_shared<Job>(std::move(job))] {
    try {
      if constexpr (std::is_void_v<T>)
        (*job)();
      else
        promise->addResult((*job)());
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  return future;
}

}  // namespace ostrel
