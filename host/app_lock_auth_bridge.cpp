/*
 * Turns method calls into device-owner checks and keeps at most one unanswered result in pending_.
 * An "authenticate" call first settles the previous one, then asks whether a check is possible,
 * and only then starts it. Each callback goes on only if the bridge still lives, its generation is
 * current and a result is waiting.
 */
#include "host/app_lock_auth_bridge.h"

#include <QVariantMap>
#include <utility>

namespace ostrel::host {

QString authenticationReason(const QVariant& arguments) {
  if (arguments.typeId() == QMetaType::QVariantMap) {
    const QVariant reason = arguments.toMap().value(QStringLiteral("reason"));
    if (reason.typeId() == QMetaType::QString) {
      const QString trimmed = reason.toString().trimmed();
      if (!trimmed.isEmpty()) return trimmed;
    }
  }
  return QString::fromLatin1(kUnlockReasonDefault);
}

std::shared_ptr<AppLockAuthBridge> AppLockAuthBridge::registerOn(channels::BinaryMessenger& messenger,
                                                                 std::unique_ptr<OwnerAuthority> authority) {
  auto bridge = std::make_shared<AppLockAuthBridge>(std::move(authority));
  const channels::MethodChannel channel(messenger, QStringLiteral("ostrel/app_lock_auth"));
  channel.setMethodCallHandler([bridge](const channels::MethodCall& call, channels::MethodResult result) {
    bridge->handle(call, std::move(result));
  });
  return bridge;
}

void AppLockAuthBridge::handle(const channels::MethodCall& call, channels::MethodResult result) {
  if (call.method == QLatin1String("authenticate")) {
    authenticate(authenticationReason(call.arguments), std::move(result));
  } else if (call.method == QLatin1String("cancel")) {
    cancelAuthentication();
    result.success();
  } else {
    result.notImplemented();
  }
}

void AppLockAuthBridge::authenticate(const QString& reason, channels::MethodResult result) {
  cancelAuthentication();
  // The cancel above has already raised the counter once: from 4 it goes to 5 there and to 6 here,
  // and 6 is what the callbacks compare.
  const std::int64_t mine = ++generation_;
  if (!authority_) {
    result.notImplemented();
    return;
  }
  // Stored before asking, because the answer may come before askAvailable returns and would find
  // nothing pending.
  pending_ = std::move(result);
  std::weak_ptr<bool> alive = alive_;
  authority_->askAvailable([this, alive, mine, reason](bool available) {
    // alive is tested first: once it has expired, the members read after it are gone.
    if (alive.expired() || generation_ != mine || !pending_) return;
    if (!available) {
      const channels::MethodResult waiting = std::move(*pending_);
      pending_.reset();
      waiting.notImplemented();
      return;
    }
    prompting_ = true;
    authority_->check(reason, [this, alive, mine](OwnerCheckOutcome outcome) {
      if (alive.expired() || generation_ != mine || !pending_) return;
      // Emptied before answering, so a new call made from within the answer finds no old result.
      const channels::MethodResult waiting = std::move(*pending_);
      pending_.reset();
      prompting_ = false;
      if (outcome == OwnerCheckOutcome::unavailable)
        waiting.notImplemented();
      else
        waiting.success(outcome == OwnerCheckOutcome::authorized);
    });
  });
}

void AppLockAuthBridge::cancelAuthentication() {
  // Raised before authority_->cancel(), so an outcome reported from inside that call is already
  // stale and cannot answer a second time.
  ++generation_;
  if (!pending_) return;
  const channels::MethodResult waiting = std::move(*pending_);
  pending_.reset();
  // While availability is still being asked, no prompt is up to close.
  if (authority_ && std::exchange(prompting_, false)) authority_->cancel();
  waiting.success(false);
}

}  // namespace ostrel::host
