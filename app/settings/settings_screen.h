#pragma once

// The application settings screen: the shell's settings section. A row of
// tab buttons over the tabs; every control edits the one settings record of
// the settings service in place and saves it at once (no Save or Cancel).

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/settings/settings.h"
#include "core/sync/device_identity.h"

class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace ostrel {

class AppServices;

enum class SettingsSection { general, browserExtensions };

// What the tabs get from the screen.
struct SettingsTabContext {
  std::shared_ptr<Settings> settings;
  // Saves the record (a failure is logged, never shown).
  std::function<void()> save;
  // Builds the screen again after the current event.
  std::function<void()> rebuild;
  // Reloads the app-lock state and re-applies the lock configuration.
  std::function<void()> loadAppLockState;
  bool localAuthAvailable = false;
  // The text of the default-site field, kept across rebuilds.
  std::shared_ptr<QString> defaultSiteText;
  // The text of the device-name field, kept across rebuilds.
  std::shared_ptr<QString> deviceNameText;
  // This device's sync identity and trusted-device count, as last loaded.
  std::shared_ptr<const DeviceIdentity> deviceIdentity;
  int trustedDeviceCount = 0;
  bool syncTrustLoading = true;
  // Reads the identity and the trusted-device count again.
  std::function<void()> loadSyncTrustData;
};

// Builders of the tabs' scrolling contents.
QWidget* buildGeneralPreferencesTab(QWidget* context, const SettingsTabContext& tab);
QWidget* buildSecurityTab(QWidget* context, const SettingsTabContext& tab);
QWidget* buildSignalingServersTab(QWidget* context, const SettingsTabContext& tab);

class SettingsScreen : public QWidget {
  Q_OBJECT
 public:
  enum Tab { general = 0, security = 1, sync = 2, extensions = 3, backups = 4 };

  // onMenu opens the shell's drawer (the header then shows a menu button
  // while the window is too narrow for the side panel).
  explicit SettingsScreen(SettingsSection section = SettingsSection::general, std::function<void()> onMenu = {},
                          QWidget* parent = nullptr);

  int currentTab() const { return current_; }
  void selectTab(int index);
  const std::shared_ptr<Settings>& settings() const { return settings_; }
  bool localAuthAvailable() const { return localAuthAvailable_; }
  const std::shared_ptr<const DeviceIdentity>& deviceIdentity() const { return deviceIdentity_; }
  int trustedDeviceCount() const { return trustedDeviceCount_; }
  bool syncTrustLoading() const { return syncTrustLoading_; }
  // Builds the screen again now (tests; the screen itself defers it).
  void rebuildNow();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void scheduleRebuild();
  SettingsTabContext tabContext();
  QCoro::Task<> loadAppLockState();
  // Shows the identity's name in the device-name field while no name is set.
  QCoro::Task<> loadDeviceNameDefault();
  QCoro::Task<> loadSyncTrustData();
  void save();

  std::function<void()> onMenu_;
  std::shared_ptr<Settings> settings_;
  std::shared_ptr<QString> defaultSiteText_;
  std::shared_ptr<QString> deviceNameText_;
  std::shared_ptr<const DeviceIdentity> deviceIdentity_;
  int trustedDeviceCount_ = 0;
  bool syncTrustLoading_ = true;
  bool localAuthAvailable_ = false;
  bool rebuildPending_ = false;
  // The language the screen was last built in.
  QString builtLanguage_;
  int current_ = general;
  QPointer<QWidget> content_;
  // The row of tab buttons, which scrolls sideways when the window is narrow.
  QPointer<QScrollArea> tabRow_;
  QList<QPointer<QScrollArea>> tabScrolls_;
  QList<int> scrollPositions_;
};

}  // namespace ostrel
