#pragma once

// A backup location in an S3-compatible bucket, below an object prefix that
// always ends in "ostrel_backup".

#include <chrono>
#include <memory>

#include "core/backups/backup_location.h"
#include "core/backups/backup_storage_backend.h"
#include "plus/backups/s3_backup_naming.h"
#include "plus/backups/s3_client.h"

namespace ostrel {

inline constexpr std::size_t kS3DeleteBatchSize = 1000;

// How long a request may wait on a silent server over all its attempts.
struct S3BackendLimits {
  // The first request of every backup: a store that is there answers at once.
  std::chrono::milliseconds reachabilityWait{5000};
  std::chrono::milliseconds requestWait{30000};
};

// One client, so the requests of one backup share its connection.
class S3BackupStorageBackend final : public BackupStorageBackend {
 public:
  S3BackupStorageBackend(const BackupLocation& location, const S3BackupCredentials& credentials,
                         S3BackendLimits limits = {});

  const S3ConnectionContext& context() const { return context_; }
  // ArgumentError "empty relative key" for the root.
  std::string objectKey(std::string_view key) const;

  bool isReachable() noexcept override;
  void verifyConnection(bool createBucketIfMissing) override;
  std::vector<std::string> listChildren(std::string_view key) override;
  bool exists(std::string_view key) override;
  Bytes read(std::string_view key) override;
  void write(std::string_view key, ByteView bytes) override;
  void deletePrefix(std::string_view key) override;
  void writeFromFile(std::string_view key, const std::filesystem::path& source) override;
  void readInto(std::string_view key, const std::function<void(ByteView)>& sink) override;
  // Never throws.
  void remove(std::string_view key) noexcept;

 private:
  std::string listPrefix(std::string_view key) const;
  // Every key below the prefix (no delimiter), or the direct children (with one).
  void listObjects(const std::string& prefix, bool delimited, std::vector<std::string>& keys,
                   std::vector<std::string>& commonPrefixes) const;
  void deleteObjects(const std::vector<std::string>& keys) const;

  BackupLocation location_;
  S3BackendLimits limits_;
  S3ConnectionContext context_;
  std::unique_ptr<S3Client> client_;
};

std::shared_ptr<BackupStorageBackend> openS3BackupBackend(const BackupLocation& location,
                                                          const S3BackupCredentials& credentials);

}  // namespace ostrel
