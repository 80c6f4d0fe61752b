#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "channels/binary_messenger.h"
#include "channels/method_channel.h"

namespace ostrel::host {

inline constexpr const char* kSecondaryWindowChannel = "ostrel/secondary_window";

// The host end of "ostrel/secondary_window" for one secondary window and its
// engine's messenger. The window stays hidden (transparent, not taking the
// mouse) from preparation until the App asks to "reveal" it; from then on,
// each time it becomes the active window it is made opaque again and the App
// is told with "windowBecameKey". Once the window is gone every call is
// answered "no_window".
class SecondaryWindowChrome {
 public:
  // Shared by the channel's handler and the window's activation watcher.
  struct RevealState {
    QPointer<QWidget> window;
    bool revealed = false;
  };

  static std::shared_ptr<RevealState> prepare(QWidget* window, channels::BinaryMessenger& messenger);
};

}  // namespace ostrel::host
