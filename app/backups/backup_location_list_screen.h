#pragma once

// The backup locations: picked for a backup (with a comment), opened for a
// restore, or managed (added, removed, re-keyed, their recovery card printed,
// opened to see their backups).

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "core/backups/backup_location.h"

class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class AppLocalizations;

enum class BackupLocationListMode { backup, manage, restore };

// The result of the screen in backup mode.
struct BackupLocationPickResult {
  BackupLocation location;
  std::optional<std::string> comment;  // trimmed; none when empty
};

struct BackupLocationListParams {
  BackupLocationListMode mode = BackupLocationListMode::manage;
  std::optional<std::string> vaultId;
  // The open vault's name, for the title in backup mode.
  QString vaultName;
  bool embedded = false;
  bool showMenuButton = false;
};

class BackupLocationListScreen : public QWidget {
  Q_OBJECT
 public:
  explicit BackupLocationListScreen(BackupLocationListParams params, QWidget* parent = nullptr);
  ~BackupLocationListScreen() override;

  BackupLocationListMode mode() const { return params_.mode; }
  bool isBusy() const { return busy_; }
  const std::vector<BackupLocation>& locations() const { return locations_; }
  std::optional<std::string> selectedId() const { return selectedId_; }

  // Reads the list again.
  void load();

 private:
  void rebuild();
  QWidget* buildRow(const BackupLocation& location);
  void onLocationTap(const BackupLocation& location);
  QCoro::Task<> openLocation(BackupLocation location);
  void confirmBackup();
  QCoro::Task<> showAddChooser();
  QCoro::Task<> remove(BackupLocation location);
  QCoro::Task<std::optional<QString>> promptCurrentLocationPassword(BackupLocation location,
                                                                    std::optional<std::string> stored);
  QCoro::Task<> printRecoveryCard(BackupLocation location);
  QCoro::Task<> changeLocationPassword(BackupLocation location);
  void setBusy(bool busy);

  const AppLocalizations& texts() const { return *texts_; }
  QString titleText() const;

  const AppLocalizations* texts_;
  BackupLocationListParams params_;
  std::vector<BackupLocation> locations_;
  bool loading_ = true;
  bool busy_ = false;
  std::optional<std::string> selectedId_;
  QVBoxLayout* panelLayout_ = nullptr;
  QPointer<QWidget> panel_;
  QPlainTextEdit* comment_ = nullptr;
  class AppLogoScreenTitle* title_ = nullptr;
};

}  // namespace ostrel

Q_DECLARE_METATYPE(ostrel::BackupLocationPickResult)
