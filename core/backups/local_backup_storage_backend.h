#pragma once

// A backup location on a local or mounted folder: keys are paths below the
// root folder "ostrel_backup", and no key may leave it.

#include <filesystem>

#include "core/backups/backup_storage_backend.h"

namespace ostrel {

class LocalBackupStorageBackend : public BackupStorageBackend {
 public:
  explicit LocalBackupStorageBackend(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  // ArgumentError "invalid backup key: <key>" for a key outside the root.
  std::filesystem::path absolutePath(std::string_view key) const;

  bool isReachable() noexcept override;
  void verifyConnection(bool createBucketIfMissing) override;
  std::vector<std::string> listChildren(std::string_view key) override;
  bool exists(std::string_view key) override;
  Bytes read(std::string_view key) override;
  void write(std::string_view key, ByteView bytes) override;
  void deletePrefix(std::string_view key) override;
  void writeFromFile(std::string_view key, const std::filesystem::path& source) override;
  void readInto(std::string_view key, const std::function<void(ByteView)>& sink) override;

 private:
  std::filesystem::path root_;
};

}  // namespace ostrel
