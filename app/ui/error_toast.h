#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "core/errors.h"

class QWidget;

namespace ostrel {

// Shows the error's message as an error toast over the context's window.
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

}  // namespace ostrel
