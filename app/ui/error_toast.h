#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/errors.h"

namespace ostrel {

class AppLocalizations;

// What the user reads of a failure, in the window's language: a catalogue
// text for each kind of error the core tells apart, a general one for the
// rest. The core's own words go to the log.
QString errorToastText(const Error& error, const AppLocalizations& texts);
// The same for a failure caught as any exception.
QString errorToastText(const std::exception& error, const AppLocalizations& texts);

// Shows the error as an error toast over the context's window, in its language.
void showErrorToast(QWidget* context, const Error& error);

// The one way a screen reports a failed action: runs it, and when it raises
// ostrel::Error shows the message once as an error toast and gives false (or
// none, for an action with a result). The error stops here, so no caller
// further up shows it again. Anything else that is thrown is a fault, not a
// failure the user can act on, and passes through.
template <typename Action>
auto runWithErrorToast(QWidget* context, Action&& action) {
  using Result = std::invoke_result_t<Action>;
  if constexpr (std::is_void_v<Result>) {
    try {
      std::forward<Action>(action)();
      return true;
    } catch (const Error& error) {
      showErrorToast(context, error);
      return false;
    }
  } else {
    try {
      return std::optional<Result>(std::forward<Action>(action)());
    } catch (const Error& error) {
      showErrorToast(context, error);
      return std::optional<Result>();
    }
  }
}

// The same for an awaited action, for flows that run a worker or a dialog:
//   if (!co_await awaitWithErrorToast(this, saveOnWorker(copy))) co_return;
// The context is held weakly: a screen that went away meanwhile shows nothing.
template <typename T>
QCoro::Task<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>> awaitWithErrorToast(
    QPointer<QWidget> context, QCoro::Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      co_return true;
    } else {
      co_return std::optional<T>(co_await std::move(task));
    }
  } catch (const Error& error) {
    showErrorToast(context.data(), error);
  }
  if constexpr (std::is_void_v<T>) {
    co_return false;
  } else {
    co_return std::nullopt;
  }
}

}  // namespace ostrel
