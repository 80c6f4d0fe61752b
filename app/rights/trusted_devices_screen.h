#pragma once

// The peer devices trusted for peer-to-peer sync: filtered by the user of the
// application each is assigned to, renamed, given another user, removed one
// by one or all at once. A removed device asks for trust again the next time
// it connects; its user assignment stays. Every change reloads the list, and
// a change that could not be written is shown as a failure.

#include <QCoro/QCoroTask>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/rights/rights_screen_chrome.h"
#include "core/sync/trusted_device.h"

namespace ostrel {

// "3 days ago", "1 hour ago", "59 minutes ago", "Just now" (also for a time
// to come); English only.
QString formatTrustedDeviceLastSeen(const LocalDateTime& lastSeen, std::int64_t nowMs);
// The same in the language of `texts` ("il y a 3 jours").
QString formatTrustedDeviceLastSeen(const LocalDateTime& lastSeen, std::int64_t nowMs, const AppLocalizations& texts);

class TrustedDevicesScreen : public RightsScreenFrame {
  Q_OBJECT
 public:
  // The filter: none for every device, "" for the unassigned ones, a user id for that user's.
  using Filter = std::optional<std::string>;

  TrustedDevicesScreen(const AppLocalizations& texts, Filter initialUserId, ScreenNavTrail trail,
                       QWidget* parent = nullptr);

  const Filter& filter() const { return filter_; }
  void setFilter(Filter filter);
  const std::vector<TrustedDevice>& devices() const { return devices_; }
  std::vector<TrustedDevice> filteredDevices() const;
  QString deviceUserLabel(const std::string& deviceId) const;

  QCoro::Task<> load();
  // The user's actions on one device, each asking first.
  QCoro::Task<> renameDevice(std::string deviceId);
  QCoro::Task<> removeDevice(std::string deviceId);
  QCoro::Task<> changeDeviceUser(std::string deviceId);
  QCoro::Task<> removeAllDevices();

 protected:
  void showEvent(QShowEvent* event) override;

 protected:
  void retranslate() override;

 private:
  QWidget* buildContent();
  QWidget* buildEmptyState();
  QWidget* buildFilter();
  QWidget* buildList();
  QWidget* buildCard(const TrustedDevice& device);
  QCoro::Task<> showDeviceMenu(QWidget* anchor, std::string deviceId);
  std::optional<TrustedDevice> deviceById(const std::string& deviceId) const;

  Filter filter_;
  std::vector<TrustedDevice> devices_;
  std::map<std::string, std::optional<std::string>> deviceUsers_;
  std::map<std::string, std::string> userNames_;
  std::vector<std::pair<std::string, std::string>> usersByName_;  // id, name
  int generation_ = 0;
  bool started_ = false;
};

// Pushes the screen with "Trusted devices" appended to the trail; completes
// when it is closed.
QCoro::Task<> openTrustedDevicesScreen(QWidget* context, ScreenNavTrail trail,
                                       std::optional<std::string> initialUserId = std::nullopt);

}  // namespace ostrel
