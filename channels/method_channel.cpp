/*
 * Turns method calls and their answers into messages and back. An outgoing call is encoded, sent,
 * and its reply decoded for the callback; an incoming one is decoded and given to the handler with
 * a MethodResult. Copies of that result share one State, so a handler may keep a copy and answer
 * later.
 */
#include "channels/method_channel.h"

#include <QDebug>

namespace ostrel::channels {

struct MethodResult::State {
  BinaryMessenger::Reply reply;
  bool answered = false;
  ~State() {
    if (!answered && reply) reply(StandardMethodCodec::encodeResponse(MethodResponse::notImplemented()));
  }
};

MethodResult::MethodResult(BinaryMessenger::Reply reply) : state_(std::make_shared<State>()) {
  state_->reply = std::move(reply);
}

void MethodResult::answer(const MethodResponse& response) const {
  if (state_->answered) {
    qWarning("channels: a second answer to one call was ignored");
    return;
  }
  // Marked before encoding, so the slot counts as used even if encoding throws.
  state_->answered = true;
  QByteArray encoded;
  try {
    encoded = StandardMethodCodec::encodeResponse(response);
  } catch (const CodecError& e) {
    // The value could not be encoded; this replacement holds only text and an empty value, which
    // the codec accepts.
    encoded = StandardMethodCodec::encodeResponse(MethodResponse::error("encode_error", QString::fromUtf8(e.what())));
  }
  if (state_->reply) state_->reply(encoded);
}

void MethodResult::success(const QVariant& value) const { answer(MethodResponse::success(value)); }

void MethodResult::error(const QString& code, const QString& message, const QVariant& details) const {
  answer(MethodResponse::error(code, message, details));
}

void MethodResult::notImplemented() const { answer(MethodResponse::notImplemented()); }

void MethodChannel::setMethodCallHandler(Handler handler) const {
  if (!handler) {
    messenger_->setMessageHandler(name_, {});
    return;
  }
  messenger_->setMessageHandler(
      name_, [handler = std::move(handler)](const QByteArray& message, BinaryMessenger::Reply respond) {
        // This local copy keeps the slot open while the handler runs, so the catch blocks can
        // still answer.
        MethodResult result(std::move(respond));
        MethodCall call;
        try {
          call = StandardMethodCodec::decodeCall(message);
        } catch (const CodecError& e) {
          result.error("bad_call", QString::fromUtf8(e.what()));
          return;
        }
        try {
          handler(call, result);
        } catch (const std::exception& e) {
          // If the handler answered before it threw, this error is dropped with a warning.
          result.error("error", QString::fromUtf8(e.what()));
        }
      });
}

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments, Callback callback) const {
  QByteArray message;
  try {
    message = StandardMethodCodec::encodeCall({method, arguments});
  } catch (const CodecError& e) {
    // Nothing was sent, so the callback runs here, before invokeMethod returns; otherwise it runs
    // when the reply comes.
    if (callback) callback(MethodResponse::error("encode_error", QString::fromUtf8(e.what())));
    return;
  }
  messenger_->send(name_, message, [callback = std::move(callback)](const QByteArray& reply) {
    if (!callback) return;
    MethodResponse response;
    try {
      response = StandardMethodCodec::decodeResponse(reply);
    } catch (const CodecError& e) {
      response = MethodResponse::error("bad_reply", QString::fromUtf8(e.what()));
    }
    callback(response);
  });
}

}  // namespace ostrel::channels
