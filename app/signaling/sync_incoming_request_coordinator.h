#pragma once

// Sync requests that trusted devices send over a signalling connection: each
// is declined at once ("busy", "untrusted"), shown for the user to accept, or
// queued with a notification until the user can answer (app locked, start-up
// not finished, no vault open, window not in front). An accepted request goes
// to an open session screen or to the one the start-up callback opens.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <boost/json.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/signaling/p2p_session_busy.h"
#include "app/signaling/socket_io_client.h"
#include "app/signaling/sync_peer_trust.h"
#include "app/utils/observable.h"
#include "app/utils/periodic_timers.h"
#include "core/utils/clock.h"
#include "platform/api/local_notifications.h"

namespace ostrel {

// An accepted invitation on its way to a session screen.
struct PendingAcceptedSync {
  QString signalingUrl;
  boost::json::value requestId;
  QString fingerprint;
};

// The screen half: the invitation dialog on the root navigator.
class SyncInviteDialogs {
 public:
  virtual ~SyncInviteDialogs() = default;
  // A root context to show in exists.
  virtual bool canShow() const = 0;
  // True for Accept, false for Decline, none when closed without an answer.
  virtual QCoro::Task<std::optional<bool>> show(QString displayName) = 0;
  virtual bool isShowing() const = 0;
  // Closes the dialog on screen without an answer.
  virtual void close() = 0;
};

struct SyncIncomingRequestDependencies {
  // The app lock's state (AppLockService::isLocked); must outlive the coordinator.
  Observable<bool>* isLocked = nullptr;
  std::function<bool()> hasOpenVault;
  // The application is active and the host does not say the window is hidden.
  std::function<QCoro::Task<bool>()> windowInFront;
  std::function<void()> restoreAndFocusWindow;
  std::shared_ptr<SyncInviteDialogs> dialogs;
  std::shared_ptr<platform::LocalNotifications> notifications;
  // "en" or "fr": the language of the notification.
  std::function<QString()> language;
  SyncPeerTrust trust = SyncPeerTrust::nobody();
  // Must outlive the coordinator.
  P2pSessionBusy* sessionBusy = nullptr;
  const Clock* clock = &Clock::system();
  std::shared_ptr<PeriodicTimers> timers;
};

class SyncIncomingRequestCoordinator : public QObject {
  Q_OBJECT
 public:
  using Dependencies = SyncIncomingRequestDependencies;
  using AcceptHandler = std::function<bool(const PendingAcceptedSync&)>;
  using AcceptHandlerId = std::uint64_t;
  using OpenSyncScreen = std::function<void(const QString& signalingUrl, const PendingAcceptedSync&)>;
  using SocketLookup = std::function<SocketIoClient*(const QString& signalingUrl)>;

  static constexpr int kNotificationId = 91001;
  static constexpr std::chrono::milliseconds kShowAfterUnlock{1200};
  static constexpr std::chrono::seconds kDialogNotificationDelay{5};
  static constexpr std::int64_t kFreshHandlingMs = 5'000;
  static constexpr std::int64_t kStuckHandlingMs = 45'000;

  explicit SyncIncomingRequestCoordinator(Dependencies dependencies, QObject* parent = nullptr);
  ~SyncIncomingRequestCoordinator() override;

  // The screen half, once the root exists.
  void setDialogs(std::shared_ptr<SyncInviteDialogs> dialogs) { d_.dialogs = std::move(dialogs); }
  void setTrust(SyncPeerTrust trust) { d_.trust = std::move(trust); }
  // The host's window, once its messenger is known.
  void setWindowCalls(std::function<QCoro::Task<bool>()> windowInFront, std::function<void()> restoreAndFocus) {
    d_.windowInFront = std::move(windowInFront);
    d_.restoreAndFocusWindow = std::move(restoreAndFocus);
  }
  // The desktop's notifications; initializeNotificationPlugin binds the tap.
  void setNotifications(std::shared_ptr<platform::LocalNotifications> notifications) {
    d_.notifications = std::move(notifications);
  }
  void setOpenSyncScreen(OpenSyncScreen open) { openSyncScreen_ = std::move(open); }
  void setSocketLookup(SocketLookup lookup) { socketLookup_ = std::move(lookup); }

  void initializeNotificationPlugin();
  void requestUserNotificationPermissions();

  QCoro::Task<> handleSocketSyncRequest(boost::json::value payload, QString signalingUrl,
                                        QPointer<SocketIoClient> socket);
  void handleSyncRequestCancelled(const boost::json::value& payload);

  // A handler already there moves to the end (asked first).
  AcceptHandlerId registerP2pAcceptHandler(AcceptHandler handler);
  void unregisterP2pAcceptHandler(AcceptHandlerId id);
  bool hasAcceptHandlers() const { return !acceptHandlers_.empty(); }
  std::optional<PendingAcceptedSync> takePendingAcceptedIfMatches(const QString& signalingUrl);
  void clearPendingAccepted() { pendingAccepted_.reset(); }

  void onAppResumed();
  void notifyUiReadyForInvites();
  void onSyncUiOpened();

  // The display name of the invitation waiting behind the lock (or until a
  // vault is open); empty when none. The lock screen shows it.
  Observable<QString>& pendingInviteName() { return pendingInviteName_; }
  Observable<QString>& lockedInviteName() { return pendingInviteName_; }

  bool isHandling() const { return handling_; }
  bool hasQueuedInvite() const { return queued_.has_value(); }

 signals:
  // A request waits for a vault to be opened and the desktop could not show
  // its notification: the window is to say it.
  void inviteWaitsForVault(const QString& displayName);

 private:
  struct Invite {
    QString signalingUrl;
    QPointer<SocketIoClient> socket;
    boost::json::value requestId;
    QString requesterFingerprint;
    QString requesterDeviceId;
    QString requesterDeviceName;
    QString displayName;
    std::string payload;  // the notification's
  };

  QCoro::Task<> presentInviteDialog(Invite invite);
  QCoro::Task<> flushQueuedInvite();
  QCoro::Task<> onNotificationTapped(std::string payload);
  QCoro::Task<> showTappedInvite(Invite invite);
  void onLockChanged();
  void ensureInviteGatesHealthy();
  void forceClearInvitePresentation();
  std::uint64_t beginHandling();
  void endHandling(std::uint64_t generation);
  void queueAgainWithNotification(Invite invite);
  void decline(const Invite& invite, const char* reason);
  void postNotification(const Invite& invite);
  void cancelNotification();
  bool canFlush() const;
  bool isSocketConnected(const Invite& invite) const;
  static std::string notificationPayload(const Invite& invite);

  Dependencies d_;
  std::vector<std::pair<AcceptHandlerId, AcceptHandler>> acceptHandlers_;
  AcceptHandlerId nextHandlerId_ = 1;
  OpenSyncScreen openSyncScreen_;
  SocketLookup socketLookup_;
  std::optional<PendingAcceptedSync> pendingAccepted_;
  bool handling_ = false;
  std::optional<std::int64_t> handlingSinceMs_;  // monotonic
  std::uint64_t generation_ = 0;
  std::optional<Invite> queued_;
  bool awaitingStartupUi_ = false;
  std::unique_ptr<PeriodicTimers::Timer> startupUiTimer_;
  bool dialogOpen_ = false;
  std::optional<std::string> dialogRequestId_;
  // The request the open dialog asks about.
  std::optional<Invite> shownInvite_;
  std::optional<std::string> dismissedRequestId_;
  Observable<QString> pendingInviteName_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The text form request ids are compared by.
std::string requestIdKey(const boost::json::value& requestId);

}  // namespace ostrel
