#pragma once

#include <QCoro/QCoroTask>
#include <memory>
#include <utility>

namespace ostrel::testing {

// Runs a task to its end in the background and keeps what it returned, so a
// test can drive the UI while the task waits and then look at the result.
template <class T>
struct Captured {
  bool done = false;
  T value{};
};

template <class T>
std::shared_ptr<Captured<T>> capture(QCoro::Task<T> task) {
  auto out = std::make_shared<Captured<T>>();
  [](QCoro::Task<T> t, std::shared_ptr<Captured<T>> o) -> QCoro::Task<> {
    o->value = co_await std::move(t);
    o->done = true;
  }(std::move(task), out);
  return out;
}

inline std::shared_ptr<Captured<bool>> capture(QCoro::Task<> task) {
  auto out = std::make_shared<Captured<bool>>();
  [](QCoro::Task<> t, std::shared_ptr<Captured<bool>> o) -> QCoro::Task<> {
    co_await std::move(t);
    o->done = true;
    o->value = true;
  }(std::move(task), out);
  return out;
}

}  // namespace ostrel::testing
