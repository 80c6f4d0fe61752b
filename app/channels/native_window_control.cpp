/*
 * Runs calls on the window channel and reduces their answers to what a caller needs: the raw
 * response, an optional visibility, or plain completion. Each public function builds its own
 * MethodChannel and hands it by value to a private coroutine, whose frame keeps it alive until the
 * answer arrives.
 */
#include "app/channels/native_window_control.h"

#include "app/channels/channel_call.h"

namespace ostrel {
namespace {

using channels::MethodChannel;
using channels::MethodResponse;

// Not-implemented and host errors are the two failures the callers absorb.
bool absorbed(const MethodResponse& r) { return r.kind != MethodResponse::Kind::Success; }

// The coroutines take the channel by value; the public calls, which take the
// messenger by reference, only start them.
QCoro::Task<MethodResponse> callOn(MethodChannel channel, QString method, QVariant arguments) {
  co_return co_await callMethod(channel, std::move(method), std::move(arguments));
}

QCoro::Task<std::optional<bool>> askVisible(MethodChannel channel) {
  const MethodResponse r = co_await callMethod(channel, "isVisible");
  // Tested before the type, because a missing value is not a Bool either and would raise
  // ChannelError instead of giving none.
  if (absorbed(r) || !r.value.isValid()) co_return std::nullopt;
  if (r.value.typeId() != QMetaType::Bool) throw ChannelError(channel, "isVisible", "the answer is not a boolean");
  co_return r.value.toBool();
}

// Awaiting drops the response, whatever its kind, while a ChannelError still passes through to the
// caller.
QCoro::Task<> awaitWindowAnswer(QCoro::Task<MethodResponse> call) { co_await std::move(call); }

}  // namespace

QCoro::Task<channels::MethodResponse> callWindowChannel(channels::BinaryMessenger& messenger, QString method,
                                                        QVariant arguments) {
  return callOn(MethodChannel(messenger, kWindowChannel), std::move(method), std::move(arguments));
}

QCoro::Task<std::optional<bool>> isMainWindowVisible(channels::BinaryMessenger& messenger) {
  return askVisible(MethodChannel(messenger, kWindowChannel));
}

QCoro::Task<> restoreAndFocusMainWindow(channels::BinaryMessenger& messenger) {
  return awaitWindowAnswer(callWindowChannel(messenger, "restoreAndFocus"));
}

QCoro::Task<> wakeMainWindow(channels::BinaryMessenger& messenger) {
  return awaitWindowAnswer(callWindowChannel(messenger, "wake"));
}

}  // namespace ostrel
