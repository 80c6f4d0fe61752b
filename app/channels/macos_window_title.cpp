#include "app/channels/macos_window_title.h"

#include "app/channels/native_window_control.h"

namespace ostrel {

QCoro::Task<> applyMacosWindowTitle(channels::BinaryMessenger& messenger) {
  co_await callWindowChannel(messenger, "setTitle", QString::fromUtf8(kWindowTitle));
}

}  // namespace ostrel
