#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "channels/binary_messenger.h"
#include "channels/standard_codec.h"

namespace ostrel::channels {

// The answer slot of one incoming call. Exactly one answer reaches the caller:
// later answers are ignored, and a slot dropped unanswered answers
// "not implemented".
class MethodResult {
 public:
  explicit MethodResult(BinaryMessenger::Reply reply);
  void success(const QVariant& value = {}) const;
  void error(const QString& code, const QString& message = {}, const QVariant& details = {}) const;
  void notImplemented() const;

 private:
  struct State;
  void answer(const MethodResponse& response) const;
  std::shared_ptr<State> state_;
};

// A named channel with the standard method codec.
class MethodChannel {
 public:
  using Handler = std::function<void(const MethodCall& call, MethodResult result)>;
  using Callback = std::function<void(const MethodResponse& response)>;

  MethodChannel(BinaryMessenger& messenger, QString name) : messenger_(&messenger), name_(std::move(name)) {}

  const QString& name() const { return name_; }
  BinaryMessenger& messenger() const { return *messenger_; }
  // An empty handler removes it; a handler that throws answers with an error.
  void setMethodCallHandler(Handler handler) const;
  // A reply that cannot be decoded reaches the callback as error "bad_reply".
  void invokeMethod(const QString& method, const QVariant& arguments = {}, Callback callback = {}) const;

 private:
  BinaryMessenger* messenger_;
  QString name_;
};

}  // namespace ostrel::channels
