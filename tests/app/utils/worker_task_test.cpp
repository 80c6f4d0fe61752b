#include "app/utils/worker_task.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QThread>
#include <memory>
#include <stdexcept>
#include <string>

namespace ostrel {
namespace {

struct JobFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// As the callers do: the coroutine keeps a named job with a move-only
// capture until it hands it over, and takes a move-only result back.
QCoro::Task<std::unique_ptr<std::string>> sealOnWorker(std::unique_ptr<std::string> secret, QThread** ranOn) {
  auto job = [secret = std::move(secret), ranOn]() mutable {
    *ranOn = QThread::currentThread();
    *secret += " sealed";
    return std::move(secret);
  };
  std::unique_ptr<std::string> sealed = co_await runOnWorker(std::move(job));
  co_return sealed;
}

// What the awaiter caught from a job that throws, with or without a result.
// Caught inside the coroutine: QCoro::waitFor would not pass it on.
QCoro::Task<std::string> failureSeenByAwaiter(bool withResult) {
  try {
    if (withResult) {
      auto job = []() -> int { throw JobFailed("disk gone"); };
      co_await runOnWorker(std::move(job));
    } else {
      auto job = [] { throw JobFailed("disk gone"); };
      co_await runOnWorker(std::move(job));
    }
  } catch (const JobFailed& failure) {
    co_return std::string("JobFailed: ") + failure.what();
  } catch (...) {
    co_return "another type";
  }
  co_return "nothing";
}

TEST(WorkerTask, AMoveOnlyJobRunsOnAWorkerAndHandsItsResultBack) {
  QThread* ranOn = nullptr;
  const std::unique_ptr<std::string> sealed = QCoro::waitFor(sealOnWorker(std::make_unique<std::string>("pw"), &ranOn));
  ASSERT_NE(sealed, nullptr);
  EXPECT_EQ(*sealed, "pw sealed");
  EXPECT_NE(ranOn, nullptr);
  EXPECT_NE(ranOn, QThread::currentThread());
}

TEST(WorkerTask, AJobsExceptionReachesTheAwaiterAsItsOwnType) {
  // QtConcurrent alone would turn it into QUnhandledException.
  for (const bool withResult : {false, true}) {
    EXPECT_EQ(QCoro::waitFor(failureSeenByAwaiter(withResult)), "JobFailed: disk gone")
        << (withResult ? "with a result" : "void");
  }
}

}  // namespace
}  // namespace ostrel
