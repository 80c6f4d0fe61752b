#pragma once

// The user-list sync of a peer-to-peer session: the initiator asks the peer
// for its users, its owner pairs them with the local ones on the mapping
// screen, the mapping is applied here and sent to the peer, which applies it
// to its own users. Every message travels sealed for the proven peer, and a
// user-sync message that did not come sealed is ignored.

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/p2p_sync/p2p_sync_session.h"
#include "core/sync/user_sync_protocol.h"

namespace ostrel {

class AppLocalizations;
class RightsWorker;

struct P2pUserSyncDependencies {
  RightsWorker* rights = nullptr;  // must outlive the sync
  // The name this device stamps on users it changes.
  std::function<std::string()> deviceName;
  const Clock* clock = &Clock::system();
  // The texts of the window the toasts are shown in; English when unset.
  std::function<const AppLocalizations&()> texts;
};

class P2pUserSync : public QObject {
  Q_OBJECT
 public:
  using Dependencies = P2pUserSyncDependencies;

  P2pUserSync(P2pSyncSession* session, Dependencies dependencies, QObject* parent = nullptr);
  ~P2pUserSync() override;

  bool isRunning() const { return running_; }

  // Asks the peer for its users.
  void start();
  // The mapping screen's answer: the rows chosen, or none when it was left.
  QCoro::Task<> applyMapping(std::vector<UserMappingDecision> decisions);
  void mappingClosed();

 signals:
  void changed();
  void toast(const QString& text, P2pToastKind kind);
  // The peer's users arrived: the screen opens the mapping screen with both
  // lists and answers with applyMapping or mappingClosed.
  void mappingRequested(const std::vector<RightsUser>& localUsers, const std::vector<RightsUser>& remoteUsers);

 private:
  void onSealedMessage(ChannelMessageType type, const json::object& message);
  QCoro::Task<> answerRequest();
  QCoro::Task<> showMapping(json::object message);
  QCoro::Task<> applyReceived(json::object message);
  void setRunning(bool running);

  P2pSyncSession* session_;
  Dependencies d_;
  bool running_ = false;
  bool mappingOpen_ = false;
  bool listSent_ = false;  // this device's users went to the proven peer
  std::vector<RightsUser> remoteUsers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
