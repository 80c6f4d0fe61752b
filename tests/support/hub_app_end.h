#pragma once

#include "channels/messenger_hub.h"

namespace ostrel::testing {

// The App's end of an in-process host, for AppServices::setHost: the test
// answers the host's side of the channels on the hub's host end.
struct HubAppEnd : channels::BinaryMessenger {
  explicit HubAppEnd(channels::MessengerHub& to) : hub(to) {}
  void send(const QString& channel, const QByteArray& message, Reply reply) override {
    hub.appEnd().send(channel, message, std::move(reply));
  }
  void setMessageHandler(const QString& channel, Handler handler) override {
    hub.appEnd().setMessageHandler(channel, std::move(handler));
  }
  channels::MessengerHub& hub;
};

}  // namespace ostrel::testing
