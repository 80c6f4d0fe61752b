#include "app/channels/native_window_control.h"

#include "app/channels/channel_call.h"

namespace ostrel {
namespace {

using channels::MethodChannel;
using channels::MethodResponse;

// Not-implemented and host errors are the two failures the callers absorb.
bool absorbed(const MethodResponse& r) { return r.kind != MethodResponse::Kind::Success; }

}  // namespace

QCoro::Task<channels::MethodResponse> callWindowChannel(channels::BinaryMessenger& messenger, QString method,
                                                        QVariant arguments) {
  const MethodChannel channel(messenger, kWindowChannel);
  co_return co_await callMethod(channel, std::move(method), std::move(arguments));
}

QCoro::Task<std::optional<bool>> isMainWindowVisible(channels::BinaryMessenger& messenger) {
  const MethodChannel channel(messenger, kWindowChannel);
  const MethodResponse r = co_await callMethod(channel, "isVisible");
  if (absorbed(r) || !r.value.isValid()) co_return std::nullopt;
  if (r.value.typeId() != QMetaType::Bool) throw ChannelError(channel, "isVisible", "the answer is not a boolean");
  co_return r.value.toBool();
}

QCoro::Task<> restoreAndFocusMainWindow(channels::BinaryMessenger& messenger) {
  co_await callWindowChannel(messenger, "restoreAndFocus");
}

QCoro::Task<> wakeMainWindow(channels::BinaryMessenger& messenger) { co_await callWindowChannel(messenger, "wake"); }

}  // namespace ostrel
