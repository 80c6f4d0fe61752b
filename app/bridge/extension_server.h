#pragma once

// The program's end of the browser bridge: a local socket that only this
// user can reach, one session per connection. A session is greeted (hello),
// paired once under the user's confirmation (pair), then carries requests
// sealed under the pairing's session key (enc). Frames of one connection are
// handled in arrival order, but a handler that waits (for the key store or
// the user) lets later frames run: replies carry their request's id.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include <sys/types.h>

#include "core/bridge/extension_request_handler.h"
#include "core/utils/clock.h"

class QSocketNotifier;

namespace ostrel {

class ExtensionActivityLog;
class ExtensionPairCoordinator;
class ExtensionPairingStore;
class ExtensionSession;

inline constexpr int kMaxExtensionSessions = 16;
// After an accept failed for want of descriptors, the listener waits this
// long before it accepts again; it is never closed for it.
inline constexpr int kExtensionAcceptRetryMs = 1000;
// A connection that says nothing for this long is closed (never while its
// pairing waits for the user).
inline constexpr int kExtensionIdleTimeoutMs = 15 * 60 * 1000;
inline constexpr int kExtensionGreetingTimeoutMs = 30 * 1000;

struct ExtensionServerDependencies {
  ExtensionPairingStore* pairings = nullptr;
  ExtensionActivityLog* activity = nullptr;
  ExtensionPairCoordinator* coordinator = nullptr;
  bridge::ExtensionRequestHandler* handler = nullptr;
  const Clock* clock = &Clock::system();
  // The app lock is on.
  std::function<bool()> appLocked;
  // No vault is open.
  std::function<bool()> noVaultOpen;
  // Brings the window to the front with its lock screen; true once the host
  // says it did (and the app is still locked). None: never prompted.
  std::function<QCoro::Task<bool>()> promptUnlock;
  // Where the socket goes; none, with a reason, when no private folder can be had.
  std::function<std::optional<QString>(QString* why)> socketPath;
  // Which peer user ids may connect; by default only this process's.
  std::function<bool(uid_t)> acceptsPeer;
  int idleTimeoutMs = kExtensionIdleTimeoutMs;
  int greetingTimeoutMs = kExtensionGreetingTimeoutMs;
  int acceptRetryMs = kExtensionAcceptRetryMs;
};

class ExtensionServer : public QObject {
  Q_OBJECT
 public:
  explicit ExtensionServer(ExtensionServerDependencies dependencies, QObject* parent = nullptr);
  ~ExtensionServer() override;

  // Loads the pairings and the activity log, then listens. Does nothing while
  // running; Error with the reason when the socket cannot be had.
  QCoro::Task<> start();
  // Ends every session and stops listening; the socket file stays.
  void stop();
  bool running() const noexcept { return running_; }
  // Running, but not accepting for now: the process or the system is out of
  // file descriptors. Connections wait in the socket's queue until a retry
  // takes them.
  bool paused() const noexcept { return running_ && paused_; }
  // Empty until the first start found it.
  const QString& socketPath() const noexcept { return socketPath_; }
  int sessionCount() const { return int(sessions_.size()); }
  const ExtensionServerDependencies& dependencies() const { return deps_; }

 signals:
  // Started, stopped, paused or resumed.
  void runningChanged();

 private:
  void accept();
  void take(int descriptor);
  void pause(int error);
  void closeListener();

  ExtensionServerDependencies deps_;
  int listener_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QTimer retry_;
  bool paused_ = false;
  std::vector<QPointer<ExtensionSession>> sessions_;
  QString socketPath_;
  bool running_ = false;
  bool starting_ = false;
};

}  // namespace ostrel
