#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace ostrel::testing {

// QCoro::waitFor, but a task that throws raises its exception here (this
// QCoro's waitFor never leaves its event loop when the task throws).
template <class T>
T runTask(QCoro::Task<T> task) {
  struct State {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  };
  auto state = std::make_shared<State>();
  [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
      } else {
        s->value.emplace(co_await std::move(t));
      }
    } catch (...) {
      s->failure = std::current_exception();
    }
    s->done = true;
    s->loop.quit();
  }(std::move(task), state);
  if (!state->done) state->loop.exec();
  if (state->failure) std::rethrow_exception(state->failure);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

}  // namespace ostrel::testing
