#pragma once

#include <QPointer>
#include <QWidget>

#include "channels/binary_messenger.h"

namespace ostrel::host {

// The host end of "ostrel/window". The window is held weakly: once it is
// gone every call is answered null.
void installWindowChannel(channels::BinaryMessenger& messenger, QWidget* window);

// Visible for the window channel: shown, not minimised and exposed on screen.
bool windowCountsAsVisible(const QWidget& window);

}  // namespace ostrel::host
