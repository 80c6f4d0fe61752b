#pragma once

// Backup locations (a local folder or an S3 bucket with a prefix), their
// stored form in the preferences, and their secrets in the key store.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/secure_bytes.h"
#include "core/settings/preferences.h"
#include "core/settings/secure_key_store.h"
#include "core/utils/json_access.h"

namespace ostrel {

inline constexpr std::string_view kBackupLocationsPrefKey = "backup_locations_v1";
inline constexpr std::string_view kBackupLocationTypeLocal = "local";
inline constexpr std::string_view kBackupLocationTypeS3 = "s3";

struct S3BackupCredentials {
  std::string accessKey;
  SecureBytes secretKey;
  S3BackupCredentials clone() const { return {accessKey, secretKey.clone()}; }
};

// Plain value: one struct for both kinds, `type` telling them apart.
struct BackupLocation {
  std::string id;
  std::string type;  // "local" or "s3"
  // local
  std::string rootPath;
  // s3
  std::string endpoint;
  std::string bucket;
  std::string prefix;
  std::optional<std::string> region;

  static BackupLocation local(std::string id, std::string rootPath);
  static BackupLocation s3(std::string id, std::string endpoint, std::string bucket, std::string prefix,
                           std::optional<std::string> region);

  bool isLocal() const { return type == kBackupLocationTypeLocal; }
  bool isS3() const { return type == kBackupLocationTypeS3; }
  std::string displayLabel() const;
  json::object toJson() const;
  // FormatError "unknown backup location type: <type>" ("null" when missing).
  static BackupLocation fromJson(const json::object& object);
};

std::string newBackupLocationId();

// The registered locations, kept as one JSON array; every change rewrites it whole.
class BackupLocationPrefs {
 public:
  explicit BackupLocationPrefs(Preferences preferences) : preferences_(std::move(preferences)) {}

  std::vector<BackupLocation> getLocations() const;
  void setLocations(const std::vector<BackupLocation>& locations) const;
  // Both keep stored objects that this version cannot read (a later type).
  void addLocation(const BackupLocation& location) const;
  void removeLocation(std::string_view id) const;

 private:
  static json::array arrayOf(const std::optional<std::string>& text);
  static std::optional<std::string> storedTextOf(const json::array& array);
  json::array storedArray() const;
  // Read-change-write under the store's update lock: a worker adding one
  // location never drops another's.
  void change(const std::function<void(json::array&)>& edit) const;
  Preferences preferences_;
};

class BackupLocationSecrets {
 public:
  explicit BackupLocationSecrets(SecureKeyStore keyStore) : keyStore_(std::move(keyStore)) {}

  static std::string passwordKey(std::string_view id);
  static std::string s3AccessKey(std::string_view id);
  static std::string s3SecretKey(std::string_view id);

  std::optional<SecureBytes> readLocationPassword(std::string_view id) const;
  void saveLocationPassword(std::string_view id, std::string_view password) const;
  void clearLocationPassword(std::string_view id) const;
  // None when either half is missing or empty.
  std::optional<S3BackupCredentials> readS3Credentials(std::string_view id) const;
  void saveS3Credentials(std::string_view id, const S3BackupCredentials& credentials) const;
  void clearS3Credentials(std::string_view id) const;
  void clearAllForLocation(std::string_view id) const;

 private:
  SecureKeyStore keyStore_;
};

}  // namespace ostrel
