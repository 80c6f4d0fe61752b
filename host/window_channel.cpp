/*
 * Answers window calls from one method channel by querying or changing a single widget. The
 * handler matches the method name in turn and leaves the work to the stateless functions above it.
 * Every branch settles the result exactly once, which a new branch must do too.
 */
#include "host/window_channel.h"

#include <QGuiApplication>
#include <QWindow>

#include "channels/method_channel.h"

namespace ostrel::host {

bool windowCountsAsVisible(const QWidget& window) {
  if (!window.isVisible() || window.isMinimized()) return false;
  const QWindow* handle = window.windowHandle();
  // Before a native window exists there is no exposure to ask about, so the widget's own state
  // decides.
  return handle == nullptr || handle->isExposed();
}

bool foreignAppForeground(Qt::ApplicationState state, bool ownDialogUp) {
  return state != Qt::ApplicationActive && !ownDialogUp;
}

void restoreAndFocus(QWidget& window) {
  // Clears the minimised bit alone, so a window that was also maximised comes back maximised.
  if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
}

void installWindowChannel(channels::BinaryMessenger& messenger, QWidget* window, std::function<bool()> ownPromptOpen) {
  const channels::MethodChannel channel(messenger, "ostrel/window");
  QPointer<QWidget> weak(window);
  channel.setMethodCallHandler([weak, ownPromptOpen](const channels::MethodCall& call, channels::MethodResult result) {
    if (!weak) {
      result.success();
      return;
    }
    QWidget& w = *weak;
    if (call.method == "isVisible") {
      result.success(windowCountsAsVisible(w));
    } else if (call.method == "restoreAndFocus") {
      restoreAndFocus(w);
      result.success();
    } else if (call.method == "wake") {
      // Brings the window forward without de-minimising it.
      if (!w.isMinimized()) w.raise();
      result.success();
    } else if (call.method == "isForeignAppForeground") {
      // Calling an empty std::function throws, hence the test before the call.
      const bool ownDialogUp = QGuiApplication::modalWindow() != nullptr || (ownPromptOpen && ownPromptOpen());
      result.success(foreignAppForeground(QGuiApplication::applicationState(), ownDialogUp));
    } else if (call.method == "setTitle") {
      // Checked before toString(), which would turn the number 5 into the title "5".
      if (call.arguments.typeId() != QMetaType::QString) {
        result.notImplemented();
        return;
      }
      w.setWindowTitle(call.arguments.toString());
      result.success();
    } else {
      result.notImplemented();
    }
  });
}

}  // namespace ostrel::host
