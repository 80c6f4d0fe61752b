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

class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace ostrel {

class AppServices;

enum class SettingsSection { general };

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
};

// Builders of the tabs' scrolling contents.
QWidget* buildGeneralPreferencesTab(QWidget* context, const SettingsTabContext& tab);
QWidget* buildSecurityTab(QWidget* context, const SettingsTabContext& tab);

class SettingsScreen : public QWidget {
  Q_OBJECT
 public:
  enum Tab { general = 0, security = 1 };

  // onMenu opens the shell's drawer (the header then shows a menu button
  // while the window is too narrow for the side panel).
  explicit SettingsScreen(SettingsSection section = SettingsSection::general, std::function<void()> onMenu = {},
                          QWidget* parent = nullptr);

  int currentTab() const { return current_; }
  void selectTab(int index);
  const std::shared_ptr<Settings>& settings() const { return settings_; }
  bool localAuthAvailable() const { return localAuthAvailable_; }
  // Builds the screen again now (tests; the screen itself defers it).
  void rebuildNow();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void scheduleRebuild();
  SettingsTabContext tabContext();
  QCoro::Task<> loadAppLockState();
  void save();

  std::function<void()> onMenu_;
  std::shared_ptr<Settings> settings_;
  std::shared_ptr<QString> defaultSiteText_;
  bool localAuthAvailable_ = false;
  bool rebuildPending_ = false;
  // The language the screen was last built in.
  QString builtLanguage_;
  int current_ = general;
  QPointer<QWidget> content_;
  QList<QPointer<QScrollArea>> tabScrolls_;
  QList<int> scrollPositions_;
};

}  // namespace ostrel
