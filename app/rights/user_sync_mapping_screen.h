#pragma once

// Pairs this device's users with a peer's users during a user sync: one row
// per local user (with the first remote user it matches by uid or known
// uids), then one per remote user nobody matched. The owner cycles each
// row's direction; "Apply mapping" hands every row to the callback and
// closes the screen. The screen stores nothing itself.

#include <QCoro/QCoroTask>
#include <QList>
#include <boost/json.hpp>
#include <functional>
#include <vector>

#include "app/rights/rights_screen_chrome.h"
#include "core/sync/user_sync_protocol.h"

class QAbstractButton;
class QVBoxLayout;

namespace ostrel {

using UserSyncMappingCallback = std::function<void(const std::vector<UserMappingDecision>& decisions)>;

class UserSyncMappingScreen : public RightsScreenFrame {
  Q_OBJECT
 public:
  // The users as their stored JSON objects; only "uid", "name" and
  // "known_uids" are read.
  UserSyncMappingScreen(const AppLocalizations& texts, std::vector<boost::json::object> localUsers,
                        std::vector<boost::json::object> remoteUsers, UserSyncMappingCallback onApply,
                        ScreenNavTrail trail, QWidget* parent = nullptr);

  static std::vector<UserMappingDecision> buildInitialDecisions(const std::vector<boost::json::object>& localUsers,
                                                                const std::vector<boost::json::object>& remoteUsers);
  static UserSyncDirection nextDirection(UserSyncDirection direction);

  const std::vector<UserMappingDecision>& decisions() const { return decisions_; }

 private:
  QWidget* buildList();
  QWidget* buildRow(std::size_t index);
  void cycleDirection(std::size_t index);
  void apply();

  std::vector<boost::json::object> localUsers_;
  std::vector<boost::json::object> remoteUsers_;
  UserSyncMappingCallback onApply_;
  std::vector<UserMappingDecision> decisions_;
  QList<QAbstractButton*> directionBoxes_;
  bool applied_ = false;
};

// Pushes the mapping screen with "Sync users" appended to the trail; completes
// when it is closed.
QCoro::Task<> openUserSyncMappingScreen(QWidget* context, std::vector<boost::json::object> localUsers,
                                        UserSyncMappingCallback onApply, ScreenNavTrail trail,
                                        std::vector<boost::json::object> remoteUsers);

}  // namespace ostrel
