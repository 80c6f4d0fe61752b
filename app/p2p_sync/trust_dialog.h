#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

namespace ostrel {

struct TrustDialogPeer {
  QString deviceId;
  QString deviceName;   // "Unknown Device" when the peer sent none
  QString fingerprint;  // the short one the peer announced
  QString certificate;  // may be empty
  QString intro;        // the opening line; empty says the P2P session's
};

// "New device detected": who the peer says it is, its certificate's full
// fingerprint to compare with the other screen, and Decline / Trust device.
// onDecision gets the answer once and is not awaited; the dialog then
// closes. It stores nothing itself and a tap outside does not close it.
// Completes when it has closed. `shown`, when given, points to the dialog
// while it is up, so that the caller can close it unanswered.
QCoro::Task<> showTrustDialog(QWidget* context, TrustDialogPeer peer, std::function<void(bool)> onDecision,
                              QPointer<QWidget>* shown = nullptr);

// The device id as the dialog shows it: the first 8 characters and "…".
QString shortDeviceIdForDisplay(const QString& deviceId);

}  // namespace ostrel
