#pragma once

// What one backup location holds: its vaults by name, each with its versions
// newest first. A version is restored over the local vault of its id, or
// imported as a new vault when there is none; in the manage mode versions and
// whole vaults' backups are deleted. One action runs at a time.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/ui/generic/screen_nav_trail.h"
#include "core/backups/backup_location.h"
#include "core/backups/backup_operations.h"
#include "core/crypto/secure_bytes.h"

class QVBoxLayout;

namespace ostrel {

class AppLocalizations;

// What an import asks of the vault screens: the new vault's name, password,
// tip and options, and the device-unlock enrolment. Installed at start-up,
// so the backups need not reach into the vault screens.
struct BackupNewVaultChoice {
  QString name;
  QString password;
  bool rememberPassword = true;
  QString passwordTip;
  bool deviceUnlock = false;
};
struct BackupVaultImportHooks {
  std::function<QCoro::Task<std::optional<BackupNewVaultChoice>>(QWidget* context, QString title, QString defaultName)>
      askNewVault;
  std::function<QCoro::Task<bool>(QWidget* context, QString reason, std::shared_ptr<SecureBytes> masterKey,
                                  std::string vaultId, std::filesystem::path folder)>
      enrollDeviceUnlock;
};
void setBackupVaultImportHooks(BackupVaultImportHooks hooks);

struct BackupLocationDetailParams {
  bool allowDelete = false;
  std::optional<std::string> filterVaultId;
  std::optional<ScreenNavTrail> parentTrail;
  bool popParentOnClose = false;
};

class BackupLocationDetailScreen : public QWidget {
  Q_OBJECT
 public:
  BackupLocationDetailScreen(BackupLocation location, BackupLocationDetailParams params, QWidget* parent = nullptr);
  ~BackupLocationDetailScreen() override;

  bool isLoading() const { return loading_; }
  bool isBusy() const { return busy_; }
  const std::vector<BackupVaultSnapshot>& vaults() const { return vaults_; }

  QCoro::Task<> load(bool forceRefresh = false);
  QCoro::Task<> restoreVersion(BackupVaultSnapshot vault, BackupEntrySnapshot entry);
  QCoro::Task<> deleteVersion(BackupVaultSnapshot vault, BackupEntrySnapshot entry);
  QCoro::Task<> deleteVaultBackups(BackupVaultSnapshot vault);
  // Awaits a deletion with the screen busy; says `done` and reloads after it.
  QCoro::Task<> finishDeletion(QCoro::Task<> deletion, QString done);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void retranslate();
  // While a restore or a delete runs, its buttons and the others look and
  // are inactive: a press would be dropped. The cards stay open as they were.
  void setBusy(bool busy);
  QWidget* buildVaultCard(const BackupVaultSnapshot& vault);
  QWidget* buildVersionRow(const BackupVaultSnapshot& vault, const BackupEntrySnapshot& entry);
  void close();

  WidgetTexts texts_{this};
  BackupLocation location_;
  BackupLocationDetailParams params_;
  std::vector<BackupVaultSnapshot> vaults_;
  bool loading_ = true;
  bool busy_ = false;
  // The location changed while busy: read again once the action is over.
  bool reloadWhenIdle_ = false;
  std::set<std::string> openCards_;  // by vault id
  QString error_;
  int generation_ = 0;
  QVBoxLayout* column_ = nullptr;
  QPointer<QWidget> content_;
};

// Pushes the screen on the caller's navigator; completes when it closes.
QCoro::Task<> pushBackupLocationDetailScreen(QWidget* context, BackupLocation location,
                                             BackupLocationDetailParams params);

}  // namespace ostrel
