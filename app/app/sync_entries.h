#pragma once

// The ways into the peer-to-peer session from screens that the session itself
// reaches (the vault screens' get-started wizard): here in the composition
// root so that those subjects open the session without it reaching back.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

#include "core/settings/signaling_server.h"

class QWidget;

namespace ostrel {

// Pushes the session screen on the context's navigator, on that server;
// completes when it is popped.
QCoro::Task<> openP2pSyncScreenOnServer(QWidget* context, QString signalingUrl);

// The Wi-Fi sync screen, pushed on the context's navigator with no peer yet;
// completes when it is left.
QCoro::Task<> openLanSyncScreen(QWidget* context);

// The "Add Server" dialog; `onAdded` gets the server the user saved, without
// being awaited. Completes when the dialog has closed.
QCoro::Task<> addP2pSignalingServer(QWidget* context, std::function<void(SignalingServer)> onAdded);

}  // namespace ostrel
