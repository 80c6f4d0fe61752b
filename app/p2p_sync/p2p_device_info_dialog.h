#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "core/sync/device_identity.h"

class QWidget;

namespace ostrel {

// "My Device": this device's name, id, creation date and fingerprints, with
// a button that copies the full certificate fingerprint. Completes when
// closed; shows nothing when the context has no window any more.
QCoro::Task<> showP2PDeviceInfoDialog(QWidget* context, std::shared_ptr<const DeviceIdentity> identity);

}  // namespace ostrel
