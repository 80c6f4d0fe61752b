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
// the active application and none of our own dialogs is up. The desktop tells
// no more than that, so while our authentication prompt (drawn by the system's
// agent) or a modal window of ours is open, that is taken to be what is in front.
bool foreignAppForeground(Qt::ApplicationState state, bool ownDialogUp);

// "restoreAndFocus": de-minimised, shown, raised and activated.
void restoreAndFocus(QWidget& window);

// Visible for the window channel: shown, not minimised and exposed on screen.
bool windowCountsAsVisible(const QWidget& window);

}  // namespace ostrel::host
