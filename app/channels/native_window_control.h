#pragma once

#include <QCoro/QCoroTask>
#include <optional>

#include "channels/binary_messenger.h"
#include "channels/standard_codec.h"

namespace ostrel {

inline constexpr const char* kWindowChannel = "ostrel/window";

// One call on "ostrel/window" and its answer.
QCoro::Task<channels::MethodResponse> callWindowChannel(channels::BinaryMessenger& messenger, QString method,
                                                        QVariant arguments = {});

// The App's end of "ostrel/window". A missing host end or a host error is
// absorbed: isMainWindowVisible gives none, the others just complete. Any
// other failure (an answer that does not decode, or a visibility that is not
// a boolean) raises ChannelError (app/channels/channel_call.h).
QCoro::Task<std::optional<bool>> isMainWindowVisible(channels::BinaryMessenger& messenger);
QCoro::Task<> restoreAndFocusMainWindow(channels::BinaryMessenger& messenger);
QCoro::Task<> wakeMainWindow(channels::BinaryMessenger& messenger);

}  // namespace ostrel
