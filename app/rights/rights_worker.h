#pragma once

// The users, device mappings and rights side files as the screens reach them.
// Every call reaches the key store and most read or write a sealed file, so
// they run off the UI thread; all of them on one thread, in the order they
// were started, so that two quick changes are written in the order the user
// made them and a read started after a change sees it.

#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <type_traits>
#include <utility>

#include "app/utils/worker_task.h"
#include "core/rights/rights_service.h"

namespace ostrel {

class RightsWorker {
 public:
  explicit RightsWorker(RightsService service);
  ~RightsWorker();
  RightsWorker(const RightsWorker&) = delete;
  RightsWorker& operator=(const RightsWorker&) = delete;

  // For jobs that run elsewhere (a copy shares the key store).
  const RightsService& service() const { return service_; }

  // job(const RightsService&) on the rights thread; its exceptions are raised
  // to the awaiting coroutine. Pass a named job.
  template <class Job, class T = std::invoke_result_t<Job&, const RightsService&>>
  QCoro::Task<T> run(Job job) {
    return runOnWorkerIn(&pool_, [job = std::move(job), service = service_]() mutable { return job(service); });
  }

 private:
  RightsService service_;
  QThreadPool pool_;
};

}  // namespace ostrel
