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

namespace ostrel {

// The job is held behind one type per result before any coroutine frame
// keeps it: a frame holding the caller's lambda type would keep a type of no
// linkage, which g++ refuses outside the main file of a unity batch
// (-Wsubobject-linkage).
namespace worker_detail {

template <class T>
class HeldJob {
 public:
  virtual ~HeldJob() = default;
  virtual T operator()() = 0;
};

template <class T, class Job>
class HeldJobOf final : public HeldJob<T> {
 public:
  explicit HeldJobOf(Job job) : job_(std::move(job)) {}
  T operator()() override { return job_(); }

 private:
  Job job_;
};

template <class T>
QCoro::Task<T> runHeldJobIn(QThreadPool* pool, std::unique_ptr<HeldJob<T>> job) {
  if constexpr (std::is_void_v<T>) {
    QFuture<std::exception_ptr> future =
        QtConcurrent::run(pool, [job = std::move(job)]() mutable -> std::exception_ptr {
          try {
            (*job)();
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
            result->emplace((*job)());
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

}  // namespace worker_detail

// A job a coroutine keeps before it runs it (`WorkerJob job = [..] { .. };`):
// one type per result, so the coroutine can share a unity batch, and
// move-only captures (secrets) are welcome.
template <class T>
class WorkerJob {
 public:
  template <class Job>
  requires(!std::is_same_v<std::remove_cvref_t<Job>, WorkerJob>)
      WorkerJob(Job job)  // implicit: written as `WorkerJob job = [..] { .. };`
      : held_(std::make_unique<worker_detail::HeldJobOf<T, Job>>(std::move(job))) {}

  T operator()() { return (*held_)(); }

 private:
  std::unique_ptr<worker_detail::HeldJob<T>> held_;
};

template <class Job>
WorkerJob(Job) -> WorkerJob<std::invoke_result_t<Job&>>;

// Callers pass a named job, never a lambda written inside the co_await
// expression (the GCC 12 bug in runHeldJobIn).
// Runs `job` on a worker and gives its result back on the awaiting thread;
// an exception of the job is raised there as the same type (QtConcurrent
// alone would turn it into QUnhandledException). The job gets only what it
// captured: copies of plain values. runOnWorkerIn takes the worker from
// `pool` (a pool of one thread runs its jobs in the order they were started).
template <class Job, class T = std::invoke_result_t<Job&>>
QCoro::Task<T> runOnWorkerIn(QThreadPool* pool, Job job) {
  return worker_detail::runHeldJobIn<T>(pool, std::make_unique<worker_detail::HeldJobOf<T, Job>>(std::move(job)));
}

template <class Job, class T = std::invoke_result_t<Job&>>
QCoro::Task<T> runOnWorker(Job job) {
  return runOnWorkerIn(QThreadPool::globalInstance(), std::move(job));
}

}  // namespace ostrel
