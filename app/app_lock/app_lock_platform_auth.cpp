/*
 * Asks the host over a method channel to confirm the device owner, and shows the App's own prompt
 * when the host does not implement the call. `ownPromptOpen_` remembers that the second way is in
 * use, so that a cancel reaches the right prompt. An error from the host is thrown by
 * authenticate, while failures of the own prompt, of cancel and of the window question end
 * quietly.
 */
#include "app/app_lock/app_lock_platform_auth.h"

#include <QVariantMap>

#include "app/channels/channel_call.h"
#include "app/channels/native_window_control.h"
#include "app/utils/device_owner_authentication.h"
#include "core/log.h"

namespace ostrel {

namespace {
constexpr const char* kDefaultReason = "Unlock Ostrel Vault";
}

AppLockPlatformAuth::AppLockPlatformAuth(channels::BinaryMessenger& messenger, std::function<QWidget*()> promptContext)
    : messenger_(&messenger), promptContext_(std::move(promptContext)) {}

QCoro::Task<bool> AppLockPlatformAuth::authenticate(QString reason) {
  if (reason.trimmed().isEmpty()) reason = QString::fromLatin1(kDefaultReason);
  const channels::MethodChannel channel(*messenger_, QString::fromLatin1(kAppLockAuthChannel));
  // Built before the await: GCC 12 mishandles string literals inside co_await.
  QVariantMap arguments;
  arguments.insert(QString::fromLatin1("reason"), reason);
  const QString method = QString::fromLatin1("authenticate");
  const channels::MethodResponse response = co_await callMethod(channel, method, arguments);
  switch (response.kind) {
    case channels::MethodResponse::Kind::NotImplemented:
      co_return co_await authenticateWithPlugin(reason);
    case channels::MethodResponse::Kind::Error:
      throw Error(("device-owner authentication failed: " + response.code + " " + response.message).toStdString());
    case channels::MethodResponse::Kind::Success:
      break;
  }
  // The type is checked first because QVariant would also turn a number such as 1 or a text such
  // as "true" into true. Only a real boolean true confirms the owner.
  co_return response.value.typeId() == QMetaType::Bool&& response.value.toBool();
}

QCoro::Task<bool> AppLockPlatformAuth::authenticateWithPlugin(QString reason) {
  try {
    if (!DeviceOwnerAuthentication::isDeviceSupported()) co_return false;
    QWidget* context = promptContext_ ? promptContext_() : nullptr;
    // Set before the call below, since a QCoro task starts running at once and a cancel may come
    // as soon as the prompt is open.
    ownPromptOpen_ = true;
    QCoro::Task<bool> asking = DeviceOwnerAuthentication::authenticate(context, reason);
    const bool confirmed = co_await std::move(asking);
    ownPromptOpen_ = false;
    co_return confirmed;
  } catch (const std::exception& e) {
    // Cleared on failure too, or later cancels would go to a prompt that is no longer there
    // instead of to the host.
    ownPromptOpen_ = false;
    log::warn("applock", std::string("device-owner prompt failed: ") + e.what());
    co_return false;
  }
}

QCoro::Task<> AppLockPlatformAuth::cancel() {
  if (ownPromptOpen_) {
    DeviceOwnerAuthentication::cancel();
    co_return;
  }
  try {
    const channels::MethodChannel channel(*messenger_, QString::fromLatin1(kAppLockAuthChannel));
    const QString method = QString::fromLatin1("cancel");
    const channels::MethodResponse response = co_await callMethod(channel, method);
    // A host that does not know this method is taken to show no prompt of its own, so the App's is
    // cancelled even though the flag was clear.
    if (response.kind == channels::MethodResponse::Kind::NotImplemented) DeviceOwnerAuthentication::cancel();
  } catch (const std::exception&) {
    // A cancel that cannot be delivered leaves nothing to undo.
  }
}

QCoro::Task<bool> AppLockPlatformAuth::isForeignAppForeground() {
  try {
    const QString method = QString::fromLatin1("isForeignAppForeground");
    const channels::MethodResponse response = co_await callWindowChannel(*messenger_, method);
    co_return response.isSuccess() && response.value.typeId() == QMetaType::Bool&& response.value.toBool();
  } catch (const std::exception&) {
    // appLockUserSwitchedAway reads false as not having left an inactive window, so a failed
    // question by itself cancels no prompt.
    co_return false;
  }
}

}  // namespace ostrel
