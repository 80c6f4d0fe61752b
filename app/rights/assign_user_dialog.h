#pragma once

// The one dialog that maps a peer device to a user: an existing user, a new
// one made on the spot, or later. Callers read the device's mapping again
// once it has closed.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "core/rights/rights_user.h"

class QPushButton;
class QVBoxLayout;

namespace ostrel {

class OstrelTextField;
class RightsDropdown;

// Right after a peer is trusted, or from the unassigned-device warning; a
// tap outside does not close it.
QCoro::Task<> showAssignUserOnTrustDialog(QWidget* context, std::string deviceId, QString deviceName);
// From the trusted devices' change of user; a tap outside closes it unchanged.
QCoro::Task<> showChangeDeviceUserDialog(QWidget* context, std::string deviceId, QString deviceName);

// The dialog's content: the question, the existing users and a new one.
class AssignUserOnTrustDialog : public QWidget {
  Q_OBJECT
 public:
  AssignUserOnTrustDialog(std::string deviceId, QString deviceName, QWidget* context, QWidget* parent = nullptr);

  bool isLoading() const { return loading_; }
  const std::vector<RightsUser>& users() const { return users_; }
  QCoro::Task<> assignExisting();
  QCoro::Task<> createAndAssign();

 private:
  QCoro::Task<> load();
  void build();
  void done();

  std::string deviceId_;
  QString deviceName_;
  std::vector<RightsUser> users_;
  bool loading_ = true;
  bool busy_ = false;
  QVBoxLayout* column_;
  QWidget* loadingArea_;
  RightsDropdown* userPicker_ = nullptr;
  QPushButton* assignButton_ = nullptr;
  OstrelTextField* name_ = nullptr;
};

}  // namespace ostrel
