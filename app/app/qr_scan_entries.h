#pragma once

// The ways into the QR scan screen from screens that the sharing subject
// itself reaches (the shared kit's scan buttons, the session screen): here in
// the composition root so that those subjects reach the scan screen without
// sharing reaching back.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "core/sync/p2p_join_qr_payload.h"

class QWidget;

namespace ostrel {

// Reads a QR code's text for a field, in raw mode: the text, or none when the
// user went back or nothing can be shown. On a page of the context's
// navigator; above a dialog or the lock screen, in an entry of that layer
// (a page would open hidden underneath).
QCoro::Task<std::optional<QString>> pickPasswordFromQr(QWidget* context);

// The session screen's scan: a peer-to-peer join code that parses closes the
// scanner and goes to `onJoin`; any other text goes through the general QR
// routing. Completes when the scanner has closed.
QCoro::Task<> scanP2pSyncJoinQr(QWidget* context, std::function<void(P2pSyncJoinQrPayload)> onJoin);

// The Wi-Fi sync screen's scan: a LAN join code that parses closes the
// scanner and its host goes to `onHost`; any other text goes through the
// general QR routing. Completes when the scanner has closed.
QCoro::Task<> scanLanSyncJoinQr(QWidget* context, std::function<void(QString host)> onHost);

}  // namespace ostrel
