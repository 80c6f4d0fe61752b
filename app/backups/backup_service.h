#pragma once

// The backup service: locations, backups, listings (cached per location),
// deletions, restores, imports, and location management. Storage, key-store
// and key-derivation work runs on workers with copies of plain values; the
// vault lists are read and notified on the UI thread.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/backups/backup_location.h"
#include "core/backups/backup_location_turns.h"
#include "core/backups/backup_operations.h"
#include "core/backups/backup_storage_backend.h"
#include "core/settings/preferences.h"
#include "core/settings/secure_key_store.h"
#include "core/utils/clock.h"

namespace ostrel {

class AppServices;
class Controller;
class TrustManager;
class SettingsService;

struct BackupLocationAddResult {
  BackupLocation location;
  std::string password;
  bool createdNew = false;
};

// Opens the storage of an S3 location; bound by the second package.
using S3BackendOpener =
    std::function<std::shared_ptr<BackupStorageBackend>(const BackupLocation&, const S3BackupCredentials&)>;

struct BackupServiceDependencies {
  Preferences preferences;
  SecureKeyStore keyStore;
  TrustManager* trust = nullptr;
  SettingsService* settings = nullptr;
  Controller* controller = nullptr;
  const Clock* clock = nullptr;
  S3BackendOpener s3Opener;
};

class BackupService : public QObject {
  Q_OBJECT
 public:
  explicit BackupService(BackupServiceDependencies dependencies, QObject* parent = nullptr);
  // The one service of these services, made on first use as their child.
  static BackupService& of(AppServices& services);
  static BackupService& of(const QWidget* context);

  const BackupLocationPrefs& prefs() const { return prefs_; }
  BackupLocationSecrets secrets() const { return BackupLocationSecrets(deps_.keyStore); }
  void setS3Opener(S3BackendOpener opener) { deps_.s3Opener = std::move(opener); }
  bool s3Available() const { return static_cast<bool>(deps_.s3Opener); }
  // The operations of this process queue per storage behind these.
  const BackupLocationTurns& turns() const { return *turns_; }

  // The registered locations (the preference store is read on the UI thread).
  std::vector<BackupLocation> locations() const { return prefs_.getLocations(); }

  QCoro::Task<std::optional<std::string>> locationPassword(BackupLocation location);
  // BackupError (credentialsMissing) "S3 credentials missing for <id>".
  QCoro::Task<std::shared_ptr<BackupStorageBackend>> openBackend(BackupLocation location);
  QCoro::Task<bool> verifyLocationPassword(std::shared_ptr<BackupStorageBackend> backend, std::string password);
  void invalidateLocationListing(const std::string& locationId);
  // The location's listing is dropped and listingChanged says so.
  void locationWritten(const std::string& locationId);
  std::optional<std::vector<BackupVaultSnapshot>> cachedListing(const std::string& locationId) const;

  // The open vault of that id is backed up from its folder on disk.
  QCoro::Task<> backupVault(BackupLocation location, std::string vaultId, std::optional<std::string> comment);
  // cancelled is called on a worker.
  QCoro::Task<std::vector<BackupVaultSnapshot>> listLocation(BackupLocation location, std::function<bool()> cancelled);
  QCoro::Task<> deleteBackupEntry(BackupLocation location, std::string entryKey, std::string vaultId);
  QCoro::Task<> deleteBackedUpVault(BackupLocation location, std::string vaultId);
  QCoro::Task<> restoreEntry(bool backUpFirst, BackupLocation location, std::string entryKey, std::string vaultId);
  QCoro::Task<std::filesystem::path> importEntryAsNewVault(BackupLocation location, std::string newPassword,
                                                           bool remember, std::string entryKey, std::string vaultId,
                                                           std::string vaultName);

  QCoro::Task<BackupLocationAddResult> addLocalLocation(std::string password, std::filesystem::path pickedPath);
  QCoro::Task<BackupLocationAddResult> addS3Location(BackupLocation location, S3BackupCredentials credentials,
                                                     std::string password);
  // The S3 setup's check before a password is asked: stores the keys under
  // the location's id, checks the connection (making a missing bucket) and
  // answers whether the location already holds a root. The keys are removed
  // again when the check fails.
  QCoro::Task<bool> checkS3Location(BackupLocation location, S3BackupCredentials credentials);
  // The setup dialog's connection test, with the same removal on failure.
  QCoro::Task<> testS3Connection(BackupLocation location, S3BackupCredentials credentials);
  // Keys stored for a test or a check whose add did not follow.
  void forgetS3Credentials(std::string locationId);
  QCoro::Task<> removeLocation(BackupLocation location, bool deleteData);
  QCoro::Task<> changeLocationPassword(BackupLocation location, std::string currentPassword, std::string newPassword);

 signals:
  // A location was added, removed or re-keyed.
  void locationsChanged();
  // A backup or a deletion changed what the location holds: its listing is
  // read again by those that show it.
  void listingChanged(const QString& locationId);

 private:
  // The stored password in one wiped buffer that the workers share, so no
  // lambda or coroutine frame holds a copy of its own; null when none is stored.
  QCoro::Task<std::shared_ptr<const SecureBytes>> storedPassword(BackupLocation location);
  QCoro::Task<std::shared_ptr<BackupStorageBackend>> openVerifiedBackend(BackupLocation location);
  QCoro::Task<BackupDeviceContext> deviceContext();
  QCoro::Task<BackupLocationAddResult> adoptOrInit(BackupLocation location,
                                                   std::shared_ptr<BackupStorageBackend> backend, std::string password);

  BackupServiceDependencies deps_;
  BackupLocationPrefs prefs_;
  // Shared with the workers, which may outlive the service.
  std::shared_ptr<BackupLocationTurns> turns_ = std::make_shared<BackupLocationTurns>();
  std::map<std::string, std::vector<BackupVaultSnapshot>> listings_;
  // Counts each location's invalidations: a listing read across one is not kept.
  std::map<std::string, std::uint64_t> listingEpochs_;
};

}  // namespace ostrel
