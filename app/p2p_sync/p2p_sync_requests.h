#pragma once

// The way to meet a trusted device directly: a sync request this device
// sends to one listed online, and the requests of other devices the user
// accepted (in the incoming request dialog, kept by the coordinator until a
// session on their server takes them). A request accepted from a device no
// longer trusted is declined. UI thread only.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/p2p_sync/p2p_meeting.h"
#include "app/signaling/sync_incoming_request_coordinator.h"

namespace ostrel {

class P2pServerConnection;

class P2pSyncRequests : public QObject {
 public:
  struct Dependencies {
    P2pServerConnection* server = nullptr;  // must outlive this
    SyncIncomingRequestCoordinator* coordinator = nullptr;
    TrustManager* trust = nullptr;  // reached on workers
    // How long a sent request may go unanswered: the server's expiry may
    // never come (a server that keeps requests for a device that cannot show
    // them), and the wait must end all the same.
    std::chrono::milliseconds answerTimeout{60'000};
  };
  // A request accepted before the session was opened, from the session's inputs.
  struct AcceptedRequest {
    QString requestId;
    QString fingerprint;
  };

  P2pSyncRequests(Dependencies dependencies, P2pMeetingHost& host, QObject* parent = nullptr);
  ~P2pSyncRequests() override;
  P2pSyncRequests(const P2pSyncRequests&) = delete;
  P2pSyncRequests& operator=(const P2pSyncRequests&) = delete;

  // Takes the coordinator's accepted requests from now on.
  void start();
  // A request accepted before the session opened: answered first, once the
  // server is connected.
  void acceptOnceConnected(AcceptedRequest accepted) { accepted_ = std::move(accepted); }
  // Leaves the coordinator's requests to others.
  void close();
  // Whether the screen is there to show an accepted request it takes.
  void setTakesRequests(std::function<bool()> takes) { takesRequests_ = std::move(takes); }

  QCoro::Task<> send(QString deviceId);
  void cancel();
  // The server's "sync_request_declined", "…_failed" or "…_expired".
  void onOutcome(const QString& event, const boost::json::value& payload);
  // The server is connected: an accepted request waiting for it is answered.
  void completePendingAccept();

 private:
  bool takeCoordinatorAccept(const PendingAcceptedSync& pending);
  bool takesRequests() const { return !takesRequests_ || takesRequests_(); }
  QCoro::Task<> accept(boost::json::value requestId, QString fingerprint);

  void expireUnanswered(int sent);

  Dependencies d_;
  P2pMeetingHost& host_;
  // Counts the requests sent: a timer of an earlier one finds it changed.
  int sentSeq_ = 0;
  std::optional<AcceptedRequest> accepted_;
  std::optional<SyncIncomingRequestCoordinator::AcceptHandlerId> acceptHandlerId_;
  std::function<bool()> takesRequests_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
