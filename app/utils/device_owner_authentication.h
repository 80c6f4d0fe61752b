#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>

#include "platform/api/local_authentication.h"

class QWidget;

namespace ostrel {

// The App's own device-owner authentication: the shared password prompt in
// the window of the screen that asks, the typed password checked by the
// bound facility (PAM on Linux) on a worker. Until a facility is bound the
// App answers "not supported", so no screen offers device unlock.
class DeviceOwnerAuthentication {
 public:
  static void bind(std::shared_ptr<platform::LocalAuthentication> facility);
  static platform::LocalAuthentication& current();
  static std::shared_ptr<platform::LocalAuthentication> shared();
  // False also when the question fails.
  static bool isDeviceSupported() noexcept;

  // The prompt is built with the app lock (app/app_lock/device_owner_prompt.cpp).
  // True once the owner typed the password the facility accepts for the user
  // (empty: the user running the program). False when the device is not
  // supported, the context has no window, or the prompt was cancelled, by
  // the user or by cancel(): a cancel is final, no second prompt follows.
  // A wrong password keeps the prompt open after a pause.
  static QCoro::Task<bool> authenticate(QWidget* context, QString reason, QString userName = {});
  // Closes the open prompt; its authenticate answers false.
  static void cancel();

  // The pause after a refused password, so guesses cannot be fired quickly.
  static void setFailureDelayForTesting(std::chrono::milliseconds delay);
};

}  // namespace ostrel
