#pragma once

// The way to meet by code: this side creates a session and shows its code
// ("Start as Master"), or joins the session of a code the user typed or
// scanned ("Join as Slave"). A socket lost, or an answer late, while the
// server is asked is not the user's failure: the question is asked again on
// the next socket, a few times, before the attempt is given up with a
// message. UI thread only.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <boost/json.hpp>
#include <chrono>
#include <memory>

#include "app/p2p_sync/p2p_meeting.h"

namespace ostrel {

class P2pServerConnection;

class P2pCodeSession : public QObject {
 public:
  struct Dependencies {
    P2pServerConnection* server = nullptr;  // must outlive this
    // How long the server may take to answer a session being created or
    // joined; the question is asked again, then the attempt is given up.
    std::chrono::milliseconds answerTimeout{20'000};
  };

  P2pCodeSession(Dependencies dependencies, P2pMeetingHost& host, QObject* parent = nullptr);
  ~P2pCodeSession() override;
  P2pCodeSession(const P2pCodeSession&) = delete;
  P2pCodeSession& operator=(const P2pCodeSession&) = delete;

  QCoro::Task<> startAsMaster();
  // Joins with the code; through a scanned server not yet stored, stores it first.
  QCoro::Task<> joinAsSlave(QString code);
  // The user gave up waiting for the peer: the server forgets the session.
  void cancelWaitingForSlave();

  // The server's words.
  void onSessionCreated(const boost::json::value& payload);
  void onPeerJoined() { answerTimer_.stop(); }

  // The socket it was asked on went away: the attempt is asked again once a
  // socket is connected (resumeInterrupted), or given up when asked enough.
  void noteInterrupted();
  void resumeInterrupted();
  // No answer is waited for any more, nor anything asked again.
  void stop();

 private:
  enum class Attempt { none, master, slave };

  // Creates a session (master) or joins the code's (slave), as the attempt'th.
  QCoro::Task<> runAttempt(Attempt kind, QString code);
  QCoro::Task<> askServer(Attempt kind, QString code, int attempt);
  // A newer attempt, or another socket, took over from this one's steps.
  bool attemptReplaced(int attempt, int generation) const;
  // A session being created or joined whose answer has not come yet.
  bool awaitingAnswer() const;
  void onAnswerTimeout();

  Dependencies d_;
  P2pMeetingHost& host_;
  // Raised by each attempt, so that the steps of one replaced by a newer one stop.
  int attemptSeq_ = 0;
  // Times the attempt was asked again since the user started it.
  int attemptRetries_ = 0;
  Attempt interrupted_ = Attempt::none;
  QTimer answerTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
