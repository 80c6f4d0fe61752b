#pragma once

// Where a session stands in meeting a peer, and what its two ways to meet
// (a session by code, a direct request) ask of the session that holds them.

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "app/p2p_sync/p2p_session_state.h"
#include "core/sync/trust_manager.h"

namespace ostrel {

class AppLocalizations;

// The toasts both ways to meet give before anything is asked (English, as
// the session's own status texts).
inline constexpr char kP2pNotConnected[] = "Not connected to signaling server";
inline constexpr char kP2pSelectServerFirst[] = "Please select a server first";

struct P2pMeeting {
  // This side created the session or sent the request: it makes the offer.
  bool initiator = false;
  // An attempt is under way: a session created or joined, a request sent.
  bool joining = false;
  // A direct request waits for the other device's answer.
  bool requestPending = false;
  // The device a direct request went to.
  std::optional<QString> requestTarget;
  // The code of the session this side created, once the server gave it.
  std::optional<QString> sessionCode;
  // The code in the view's field; cleared when a session ends.
  QString codeToJoin;

  // Nothing is asked any more: no request, no attempt.
  void endAttempt() {
    initiator = joining = requestPending = false;
    requestTarget.reset();
  }
};

class P2pMeetingHost {
 public:
  virtual P2pMeeting& meeting() = 0;
  virtual bool sessionClosed() const = 0;
  virtual const std::optional<QString>& selectedServerUrl() const = 0;
  // This device's identity and trusted ids go only to a server the user stored.
  virtual bool selectedServerStored() const = 0;
  virtual std::shared_ptr<const DeviceIdentity> deviceIdentity() const = 0;
  // The server announced a peer for the session under way.
  virtual bool peerKnown() const = 0;
  virtual const AppLocalizations& texts() const = 0;
  // A fresh peer link through the selected server; false when it cannot be set up.
  virtual QCoro::Task<bool> preparePeerLink() = 0;
  virtual QCoro::Task<std::optional<SharedIdentity>> identityForSharing() = 0;
  // The step for the status line, in the state's own text.
  virtual void showMeetingState(P2pSessionState state) = 0;
  // The status line back to the server's state.
  virtual void resetStatus() = 0;
  // The attempt under way ends; a message is shown as an error.
  virtual void abortConnectionAttempt(const QString& message) = 0;
  virtual void showToast(const QString& text, P2pToastKind kind) = 0;
  virtual void meetingChanged() = 0;
  // Connects again to the selected server (after a question found it gone).
  virtual void reconnect() = 0;
  // The link prepared for a peer that will not come.
  virtual void closePeerLink() = 0;
  virtual void clearChat() = 0;
  // A scanned server not stored yet that the user now goes on with is
  // stored; false when it could not be.
  virtual bool storeScannedServerToJoin() = 0;

 protected:
  ~P2pMeetingHost() = default;
};

}  // namespace ostrel
