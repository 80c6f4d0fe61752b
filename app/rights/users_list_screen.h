#pragma once

// The users of the application, in the order they were created; each leads
// to its edit screen, and "New user" to an empty one. The list is read again
// whenever the edit screen closes.

#include <QCoro/QCoroTask>
#include <vector>

#include "app/rights/rights_screen_chrome.h"
#include "core/rights/rights_user.h"

namespace ostrel {

class UsersListScreen : public RightsScreenFrame {
  Q_OBJECT
 public:
  UsersListScreen(const AppLocalizations& texts, ScreenNavTrail trail, QWidget* parent = nullptr);

  const std::vector<RightsUser>& users() const { return users_; }
  QCoro::Task<> load();

 protected:
  void retranslate() override;

 private:
  QWidget* buildList();
  QWidget* buildEmptyState();
  QCoro::Task<> openEdit(std::optional<std::string> userId);

  ScreenNavTrail trail_;
  std::vector<RightsUser> users_;
  int generation_ = 0;
};

}  // namespace ostrel
