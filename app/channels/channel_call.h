#pragma once

#include <QString>
#include <coroutine>
#include <optional>
#include <string>

#include "channels/method_channel.h"
#include "core/errors.h"

namespace ostrel {

// A call the App cannot complete on its side of a channel: the arguments do
// not encode, or the answer does not decode or has an unexpected shape. The
// channels library only knows its own CodecError; here, at the App's
// boundary, it becomes an ostrel::Error, so a screen reports it like any
// other failure. Not-implemented and host errors stay ordinary answers.
class ChannelError : public Error {
 public:
  ChannelError(const channels::MethodChannel& channel, const QString& method, const std::string& what)
      : Error((channel.name() + u'.' + method).toStdString() + ": " + what) {}
};

// co_await callMethod(channel, "isVisible") inside a QCoro::Task: resumes when
// the one answer of the call arrives (delivery is always posted, never inline)
// and gives it, or raises ChannelError.
class ChannelCall {
 public:
  ChannelCall(const channels::MethodChannel& channel, QString method, QVariant arguments = {})
      : channel_(channel), method_(std::move(method)), arguments_(std::move(arguments)) {}

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> handle) {
    QByteArray message;
    try {
      message = channels::StandardMethodCodec::encodeCall({method_, arguments_});
    } catch (const channels::CodecError& e) {
      failure_ = std::string("the call cannot be encoded (") + e.what() + ")";
      return false;  // nothing was sent: resume at once and raise
    }
    channel_.messenger().send(channel_.name(), message, [this, handle](const QByteArray& reply) {
      try {
        response_ = channels::StandardMethodCodec::decodeResponse(reply);
      } catch (const channels::CodecError& e) {
        failure_ = std::string("the answer cannot be read (") + e.what() + ")";
      }
      handle.resume();
    });
    return true;
  }
  channels::MethodResponse await_resume() {
    if (failure_) throw ChannelError(channel_, method_, *failure_);
    return std::move(response_);
  }

 private:
  const channels::MethodChannel& channel_;
  QString method_;
  QVariant arguments_;
  channels::MethodResponse response_;
  std::optional<std::string> failure_;
};

inline ChannelCall callMethod(const channels::MethodChannel& channel, QString method, QVariant arguments = {}) {
  return ChannelCall(channel, std::move(method), std::move(arguments));
}

}  // namespace ostrel
