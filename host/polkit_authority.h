#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "host/app_lock_auth_bridge.h"

namespace ostrel::host {

inline constexpr const char* kPolkitUnlockAction = "org.ostrel.vault.unlock";
// How long the bus may take to say whether polkit is there.
inline constexpr int kPolkitAvailabilityTimeoutMs = 5000;

// Device-owner checks through polkit: our own action ("auth_self") checked
// for this process's bus name with user interaction allowed, so the desktop's
// registered agent draws the prompt (password, fingerprint: whatever the
// user's PAM stack offers). polkit refuses details (and so a reason of ours)
// from callers that are neither root nor the action's owner: the prompt shows
// the action's own message.
class PolkitAuthority : public QObject, public OwnerAuthority {
  Q_OBJECT
 public:
  // Connecting to a bus waits on the calling thread: the caller decides which.
  explicit PolkitAuthority(QDBusConnection bus, QObject* parent = nullptr);

  // Whether polkit's name has an owner on the bus, asked without waiting;
  // a bus that has not answered within the timeout counts as no polkit.
  void askAvailable(std::function<void(bool)> answer) override;
  void check(const QString& reason, std::function<void(OwnerCheckOutcome)> done) override;
  void cancel() override;

 private:
  QDBusConnection bus_;
  QString runningId_;
  quint64 next_ = 0;
};

}  // namespace ostrel::host
