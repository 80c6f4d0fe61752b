#pragma once

#include <QString>
#include <QVariant>
#include <optional>

#include "channels/binary_messenger.h"
#include "channels/method_channel.h"
#include "tests/support/qt_wait.h"

namespace ostrel::testing {

// One call from the App's side of a channel, and its one answer (waited for).
inline channels::MethodResponse callChannel(channels::BinaryMessenger& appEnd, const QString& channel,
                                            const QString& method, const QVariant& arguments = {},
                                            int timeoutMs = 5000) {
  std::optional<channels::MethodResponse> out;
  channels::MethodChannel(appEnd, channel).invokeMethod(method, arguments, [&](const channels::MethodResponse& r) {
    out = r;
  });
  if (!waitUntil([&] { return out.has_value(); }, timeoutMs))
    return channels::MethodResponse::error("test_timeout", "no answer");
  return *out;
}

}  // namespace ostrel::testing
