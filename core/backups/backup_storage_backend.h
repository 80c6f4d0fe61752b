#pragma once

// The one storage interface every backup location is reached through: byte
// blobs under relative keys ("<vault id>/key"). Calls block; the App runs
// them on workers. Implementations must allow calls from any one thread at a
// time per object.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

// Backslashes become "/", leading and trailing "/" go; nothing else changes.
std::string normalizeBackupRelativeKey(std::string_view key);
std::string joinBackupRelativeKey(std::string_view a, std::string_view b);

class BackupStorageBackend {
 public:
  virtual ~BackupStorageBackend() = default;

  // Never throws: any failure is false.
  virtual bool isReachable() noexcept = 0;
  // BackupError explaining why the storage is not usable.
  virtual void verifyConnection(bool createBucketIfMissing) = 0;
  // Distinct names of the direct children, ascending by code units.
  virtual std::vector<std::string> listChildren(std::string_view key) = 0;
  // False only when the storage says nothing is there; a storage that could
  // not be asked raises BackupError, so no caller takes a failure for absence.
  virtual bool exists(std::string_view key) = 0;
  // BackupError (missingKey) "missing backup key: <key>" when nothing is there.
  virtual Bytes read(std::string_view key) = 0;
  virtual void write(std::string_view key, ByteView bytes) = 0;
  virtual void deletePrefix(std::string_view key) = 0;

  // Large files pass through without being held whole in memory: the blob
  // is handed to sink in pieces, in order.
  virtual void writeFromFile(std::string_view key, const std::filesystem::path& source);
  virtual void readInto(std::string_view key, const std::function<void(ByteView)>& sink);
};

}  // namespace ostrel
