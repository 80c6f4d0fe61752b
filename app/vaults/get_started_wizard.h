#pragma once

// The screen that helps a user without any vault to a first one: copy one
// from another device over a connection server, restore from a backup
// location, import an export file or vault folders, or create a demo vault.
// It closes itself as soon as one of those flows has added a vault.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/backups/backup_add_location.h"
#include "core/backups/backup_location.h"
#include "core/import_export/demo_vaults.h"
#include "core/settings/signaling_server.h"

namespace ostrel {

class GetStartedWizard : public QWidget {
  Q_OBJECT
 public:
  enum class Step { choice, sync, server, backup, file, demo };

  explicit GetStartedWizard(QWidget* parent = nullptr);
  Step step() const { return step_; }
  // The saved backup locations the backup page shows.
  const std::vector<BackupLocation>& backupLocations() const { return locations_; }
  void go(Step step);
  void back();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  QWidget* body();
  void close();
  // Runs an outside flow; true when the wizard has gone or closed because the
  // flow added a vault.
  QCoro::Task<bool> afterExternal(std::function<QCoro::Task<>()> flow);
  QCoro::Task<> useDefaultServer();
  QCoro::Task<> addServer();
  QCoro::Task<> openAddedServer(SignalingServer server);
  // Adds the server to the settings unless one with its url is listed; false
  // (the failure shown) when the settings could not be saved.
  bool rememberServer(const SignalingServer& server);
  QCoro::Task<> createDemo(DemoVaultKind kind);
  void loadLocations();
  QCoro::Task<> addBackupKind(BackupAddKind kind);
  QCoro::Task<> openExistingLocation(BackupLocation location);
  // The backups of a location; false when the wizard is still there afterwards.
  QCoro::Task<bool> showLocationBackups(BackupLocation location);
  // Marks a card's flow as running until it ends.
  template <typename Result>
  QCoro::Task<> holdWhileRunning(QCoro::Task<Result> running);

  Step step_ = Step::choice;
  std::vector<BackupLocation> locations_;
  QPointer<QWidget> scaffold_;
  // A card's flow is running: a second tap (a double click) starts no second one.
  bool flowRunning_ = false;
};

// Pushes the wizard on the navigator of the context; completes when it is popped.
QCoro::Task<> openGetStartedWizard(QWidget* context);
// Opens the wizard once per process when no vault folder exists.
QCoro::Task<> maybeOpenGetStartedWizard(QWidget* context);

}  // namespace ostrel
