#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "channels/binary_messenger.h"
#include "channels/method_channel.h"

namespace ostrel::host {

inline constexpr const char* kUnlockReasonDefault = "Unlock Ostrel Vault";

// What the system answers to one device-owner check.
enum class OwnerCheckOutcome {
  authorized,
  refused,      // failed, dismissed or cancelled
  unavailable,  // no authority, no agent or our action is not installed
};

// The system's device-owner check; one at a time.
class OwnerAuthority {
 public:
  virtual ~OwnerAuthority() = default;
  // Finds out whether a check can be made at all; `answer` runs once on the
  // UI thread, perhaps before this returns. It never waits there: the
  // system bus may be slow or hung.
  virtual void askAvailable(std::function<void(bool)> answer) = 0;
  // Starts a check; `done` runs once on the UI thread.
  virtual void check(const QString& reason, std::function<void(OwnerCheckOutcome)> done) = 0;
  // Asks the system to close the running check's prompt.
  virtual void cancel() = 0;
};

// The host end of "ostrel/app_lock_auth". A prompt still open (or still
// asking whether the system can check) when a new one starts, or when
// "cancel" comes, is answered false; the generation counter drops the
// system's late answer to a prompt that was replaced or cancelled.
// With no system check to make, "authenticate" answers not-implemented, so
// the App falls back to its own prompt.
class AppLockAuthBridge {
 public:
  explicit AppLockAuthBridge(std::unique_ptr<OwnerAuthority> authority) : authority_(std::move(authority)) {}

  // Creates the channel and a bridge kept alive by its handler.
  static std::shared_ptr<AppLockAuthBridge> registerOn(channels::BinaryMessenger& messenger,
                                                       std::unique_ptr<OwnerAuthority> authority);

  void handle(const channels::MethodCall& call, channels::MethodResult result);
  // A device-owner prompt of ours is on screen (the window is then inactive
  // because of it, not because another program came to the front).
  bool isPrompting() const { return pending_.has_value() && prompting_; }
  std::int64_t generation() const { return generation_; }

 private:
  void authenticate(const QString& reason, channels::MethodResult result);
  void cancelAuthentication();

  std::unique_ptr<OwnerAuthority> authority_;
  std::optional<channels::MethodResult> pending_;
  // The system's check runs (its availability is known).
  bool prompting_ = false;
  std::int64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The reason of an "authenticate" call: the trimmed text of its "reason"
// entry, or the default when that is blank, missing or not a text.
QString authenticationReason(const QVariant& arguments);

}  // namespace ostrel::host
