#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "channels/binary_messenger.h"

namespace ostrel::host {

// The host end of "ostrel/window". The window is held weakly: once it is
// gone every call is answered null. `ownPromptOpen` tells whether the
// system's device-owner prompt that we asked for is up.
void installWindowChannel(channels::BinaryMessenger& messenger, QWidget* window,
                          std::function<bool()> ownPromptOpen = {});

// "isForeignAppForeground": another program is in front when this one is not
// the active application. The desktop tells no more than that, so while our
// own authentication prompt is open its agent is taken to be what is in front.
bool foreignAppForeground(Qt::ApplicationState state, bool ownPromptOpen);

// Visible for the window channel: shown, not minimised and exposed on screen.
bool windowCountsAsVisible(const QWidget& window);

}  // namespace ostrel::host
