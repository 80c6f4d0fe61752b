#pragma once

#include <coroutine>

#include "channels/method_channel.h"

namespace ostrel {

// co_await callMethod(channel, "isVisible") inside a QCoro::Task: resumes when
// the one answer of the call arrives (delivery is always posted, never inline).
class ChannelCall {
 public:
  ChannelCall(const channels::MethodChannel& channel, QString method, QVariant arguments = {})
      : channel_(channel), method_(std::move(method)), arguments_(std::move(arguments)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    channel_.invokeMethod(method_, arguments_, [this, handle](const channels::MethodResponse& response) {
      response_ = response;
      handle.resume();
    });
  }
  channels::MethodResponse await_resume() { return std::move(response_); }

 private:
  const channels::MethodChannel& channel_;
  QString method_;
  QVariant arguments_;
  channels::MethodResponse response_;
};

inline ChannelCall callMethod(const channels::MethodChannel& channel, QString method, QVariant arguments = {}) {
  return ChannelCall(channel, std::move(method), std::move(arguments));
}

}  // namespace ostrel
