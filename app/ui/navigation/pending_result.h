#pragma once

#include <QTimer>
#include <QVariant>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace ostrel {

// The result of a page or dialog that a coroutine awaits. The first complete()
// wins; the waiting coroutine resumes from the event loop, never from inside
// the click or key handler that completed it.
class PendingResult {
  struct State {
    bool done = false;
    std::optional<QVariant> value;
    std::coroutine_handle<> waiter;
  };

 public:
  PendingResult() : state_(std::make_shared<State>()) {}

  bool isCompleted() const { return state_->done; }

  void complete(std::optional<QVariant> value) {
    if (state_->done) return;
    state_->done = true;
    state_->value = std::move(value);
    if (auto waiter = std::exchange(state_->waiter, {})) {
      QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }
  }

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    std::optional<QVariant> await_resume() const { return state->value; }
  };

  Awaiter operator co_await() const { return Awaiter{state_}; }

 private:
  std::shared_ptr<State> state_;
};

// none stays none; a value of another type counts as none.
template <class T>
std::optional<T> resultAs(const std::optional<QVariant>& value) {
  if (!value || value->metaType() != QMetaType::fromType<T>()) return std::nullopt;
  return value->template value<T>();
}

}  // namespace ostrel
