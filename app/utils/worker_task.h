#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/utils/worker_pool.h"

namespace ostrel {

// Runs `job` on a worker and gives its result back on the awaiting thread;
// an exception of the job is raised there as the same type (QtConcurrent
// alone would turn it into QUnhandledException). The job gets only what it
// captured: copies of plain values, or move-only ones (a sealed value and its
// password). runOnWorkerIn takes the worker from `pool` (a pool of one thread
// runs its jobs in the order they were started). Callers pass a named job,
// never a lambda written inside the co_await expression (the GCC 12 bug below).
template <class Job, class T = std::invoke_result_t<Job&>>
QCoro::Task<T> runOnWorkerIn(QThreadPool* pool, Job job) {
  if constexpr (std::is_void_v<T>) {
    QFuture<std::exception_ptr> future =
        QtConcurrent::run(pool, [job = std::move(job)]() mutable -> std::exception_ptr {
          try {
            job();
            return nullptr;
          } catch (...) {
            return std::current_exception();
          }
        });
    // Awaited as a named value: GCC 12 destroys temporaries of a co_await
    // expression twice when they hold a lambda with captures.
    std::exception_ptr failure = co_await future;
    if (failure) std::rethrow_exception(failure);
  } else {
    // The result stays on the worker's side of a shared slot, so move-only
    // results (vaults, secrets) need no copy through QFuture.
    auto result = std::make_shared<std::optional<T>>();
    QFuture<std::exception_ptr> future =
        QtConcurrent::run(pool, [job = std::move(job), result]() mutable -> std::exception_ptr {
          try {
            result->emplace(job());
            return nullptr;
          } catch (...) {
            return std::current_exception();
          }
        });
    std::exception_ptr failure = co_await future;
    if (failure) std::rethrow_exception(failure);
    co_return std::move(**result);
  }
}

// On the App's workers (app/utils/worker_pool.h), never on Qt's global pool.
template <class Job, class T = std::invoke_result_t<Job&>>
QCoro::Task<T> runOnWorker(Job job) {
  return runOnWorkerIn(&appWorkers(), std::move(job));
}

}  // namespace ostrel
