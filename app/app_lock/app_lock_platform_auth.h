#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "channels/binary_messenger.h"

namespace ostrel {

inline constexpr const char* kAppLockAuthChannel = "ostrel/app_lock_auth";

// Device-owner authentication for the app lock and the recovery-card
// confirmation: asked of the host ("ostrel/app_lock_auth", polkit on Linux);
// when the host has no answer for it, the App's own prompt (PAM) in the
// window of `promptContext` takes over.
class AppLockPlatformAuth {
 public:
  AppLockPlatformAuth(channels::BinaryMessenger& messenger, std::function<QWidget*()> promptContext);

  // A blank reason becomes "Unlock Ostrel Vault"; any other is sent as it
  // is. A host error raises Error; a null answer is false.
  QCoro::Task<bool> authenticate(QString reason);
  // Cancels the running prompt; its authenticate answers false. Failures are ignored.
  QCoro::Task<> cancel();
  // Another program is in front; false on every failure.
  QCoro::Task<bool> isForeignAppForeground();

 private:
  QCoro::Task<bool> authenticateWithPlugin(QString reason);

  channels::BinaryMessenger* messenger_;
  std::function<QWidget*()> promptContext_;
  // While the App's own prompt stands in for the host's check: a cancel
  // closes it here, since the host has nothing running to cancel.
  bool ownPromptOpen_ = false;
};

}  // namespace ostrel
