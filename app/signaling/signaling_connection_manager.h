#pragma once

// The always-on signalling connections: one socket.io connection to every
// configured server marked to connect at start, replaced 5 seconds after it
// fails and re-checked every 20 seconds. Over them trusted devices see that
// this device is online (availability queries, answered here) and ask it for
// a sync (handed to the incoming-request coordinator). The session screen
// borrows a socket (getSocket) and hands one it opened back (adoptSocket).

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/signaling/p2p_session_busy.h"
#include "app/signaling/socket_io_client.h"
#include "app/signaling/sync_incoming_request_coordinator.h"
#include "app/signaling/sync_peer_trust.h"
#include "app/utils/periodic_timers.h"
#include "core/settings/signaling_server.h"
#include "core/utils/clock.h"

namespace ostrel {

enum class SignalingConnectionState { disconnected, connecting, connected, error };

struct SignalingConnectionManagerDependencies {
  // The configured servers, as the settings hold them now.
  std::function<std::vector<SignalingServer>()> servers;
  // Keeps the SHA-256 (hex) of the certificate first accepted from a server
  // that may present an untrusted one.
  std::function<void(const std::string& url, const std::string& sha256Hex)> pinCertificate;
  SyncPeerTrust trust = SyncPeerTrust::nobody();
  // Must outlive the manager.
  P2pSessionBusy* sessionBusy = nullptr;
  SyncIncomingRequestCoordinator* coordinator = nullptr;
  const Clock* clock = &Clock::system();
  std::shared_ptr<PeriodicTimers> timers;
};

class SignalingConnectionManager : public QObject {
  Q_OBJECT
 public:
  using Dependencies = SignalingConnectionManagerDependencies;

  static constexpr std::chrono::seconds kReconnectDelay{5};
  static constexpr std::chrono::seconds kWatchdogPeriod{20};
  static constexpr std::int64_t kConnectingGraceMs = 30'000;

  explicit SignalingConnectionManager(Dependencies dependencies, QObject* parent = nullptr);
  ~SignalingConnectionManager() override;

  void setTrust(SyncPeerTrust trust) { d_.trust = std::move(trust); }

  // Gives the coordinator its socket lookup and follows the application's
  // returns to the foreground; connects nothing.
  void install();
  // install, then applies the settings.
  void refreshFromSettings();
  // Drops every connection and stops the timers for the rest of the run (the
  // secure erase): nothing connects again, whatever the settings or the
  // application's state later say.
  void disconnectAll();
  bool isStopped() const { return stopped_; }

  // The live socket of a connected entry; the manager keeps owning it.
  SocketIoClient* getSocket(const QString& url) const;
  bool isConnected(const QString& url) const { return getSocket(url) != nullptr; }
  SignalingConnectionState getConnectionState(const QString& url) const;
  // Takes over a connected socket of a connect-at-start server that the
  // session screen opened; on false the caller keeps it.
  bool adoptSocket(const QString& url, SocketIoClient* socket);
  // Re-applies the settings when the application comes to the foreground.
  void didChangeAppLifecycleState(Qt::ApplicationState state);

  bool isConfiguredSignalingUrl(const QString& url) const;
  // How a connection to `url` checks the server's certificate: relaxed (and
  // pinned) only for a server that allows an untrusted one.
  SocketIoOptions connectionOptions(const QString& url) const;

  // Test hooks.
  bool watchdogRunning() const { return watchdog_ != nullptr; }
  std::optional<QString> pendingReconnectUrl() const { return pendingReconnectUrl_; }
  std::vector<QString> urls() const;

 signals:
  // A connection was added, removed or changed state.
  void changed();

 private:
  struct Entry {
    QString url;
    bool allowUntrustedCertificate = false;
    SocketIoClient* socket = nullptr;  // owned; null after dispose
    SignalingConnectionState state = SignalingConnectionState::connecting;
    std::int64_t stateSinceMs = 0;  // monotonic
  };

  void applySettings();
  void connectUrl(const QString& url);
  void bindEvents(Entry& entry);
  void disposeEntry(Entry& entry);
  void removeEntry(const QString& url, bool dispose);
  void setState(const QString& url, SocketIoClient* socket, SignalingConnectionState state);
  void scheduleReconnect(const QString& url);
  void updateWatchdog(bool anyConnectAtStart);
  Entry* find(const QString& url);
  const Entry* find(const QString& url) const;
  std::optional<SignalingServer> serverFor(const QString& url) const;
  QCoro::Task<> answerAvailability(QPointer<SocketIoClient> socket, boost::json::value payload);

  Dependencies d_;
  std::vector<Entry> entries_;  // in insertion order
  std::unique_ptr<PeriodicTimers::Timer> reconnectTimer_;
  std::optional<QString> pendingReconnectUrl_;
  std::unique_ptr<PeriodicTimers::Timer> watchdog_;
  bool observerInstalled_ = false;
  bool stopped_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
