#include "app/channels/macos_window_title.h"

#include "app/channels/native_window_control.h"

namespace ostrel {

namespace {

QCoro::Task<> awaitAnswer(QCoro::Task<channels::MethodResponse> call) { co_await std::move(call); }

}  // namespace

// Only starts the call, so the messenger is not held across the wait.
QCoro::Task<> applyMacosWindowTitle(channels::BinaryMessenger& messenger) {
  return awaitAnswer(callWindowChannel(messenger, "setTitle", QString::fromUtf8(kWindowTitle)));
}

}  // namespace ostrel
