#pragma once

// Pairs this device's users with a peer's users during a user sync: one row
// per local user (with the first remote user it matches by uid or known
// uids), then one per remote user nobody matched. The owner cycles each
// row's direction; "Apply mapping" hands every row to the callback and
// closes the screen. The screen stores nothing itself.

#include <QCoro/QCoroTask>
#include <QList>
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
  UserSyncMappingScreen(const AppLocalizations& texts, std::vector<RightsUser> localUsers,
                        std::vector<RightsUser> remoteUsers, UserSyncMappingCallback onApply, ScreenNavTrail trail,
                        QWidget* parent = nullptr);

  static UserSyncDirection nextDirection(UserSyncDirection direction);

  const std::vector<UserMappingDecision>& decisions() const { return decisions_; }

 private:
  QWidget* buildList();
  QWidget* buildRow(std::size_t index);
  void cycleDirection(std::size_t index);
  void apply();

  std::vector<RightsUser> localUsers_;
  std::vector<RightsUser> remoteUsers_;
  UserSyncMappingCallback onApply_;
  std::vector<UserMappingDecision> decisions_;
  QList<QAbstractButton*> directionBoxes_;
  bool applied_ = false;
};

// Pushes the mapping screen with "Sync users" appended to the trail; completes
// when it is closed.
QCoro::Task<> openUserSyncMappingScreen(QWidget* context, std::vector<RightsUser> localUsers,
                                        UserSyncMappingCallback onApply, ScreenNavTrail trail,
                                        std::vector<RightsUser> remoteUsers);

}  // namespace ostrel
