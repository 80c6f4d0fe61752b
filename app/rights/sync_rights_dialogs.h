#pragma once

// The questions the sync road asks where access rights would be bypassed or
// cannot be applied. The dialogs only answer; their callers act and store.

#include <QCoro/QCoroTask>
#include <QString>

#include "core/rights/item_right_level.h"

class QWidget;

namespace ostrel {

struct UnassignedDeviceWarningResult {
  UnassignedDeviceWarningAction action = UnassignedDeviceWarningAction::cancel;
  // "Don't ask again for this device on this vault", as it was when a button was pressed.
  bool remember = false;
  friend bool operator==(const UnassignedDeviceWarningResult&, const UnassignedDeviceWarningResult&) = default;
};

// Before a Wi-Fi sync of a vault with explicit rights: true only for
// "Proceed anyway"; a tap outside answers false.
QCoro::Task<bool> showWifiRightsWarningDialog(QWidget* context);
// Before a full peer-to-peer sync with a user without rights in the vault:
// true only for "Process with full sync"; taps outside are ignored.
QCoro::Task<bool> showFullSyncSecurityDialog(QWidget* context);
// Before a peer-to-peer sync with a device mapped to no user; closed without
// a button it answers (cancel, false).
QCoro::Task<UnassignedDeviceWarningResult> showUnassignedDeviceWarningDialog(QWidget* context, QString deviceName);

}  // namespace ostrel
