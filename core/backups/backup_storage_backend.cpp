/*
 * Brings storage keys into one slash-separated form and gives backends default streaming calls
 * that pass a blob whole through read and write, for those that do not override them.
 */
#include "core/backups/backup_storage_backend.h"

#include <algorithm>

#include "core/utils/files.h"

namespace ostrel {

std::string normalizeBackupRelativeKey(std::string_view key) {
  std::string out(key);
  std::replace(out.begin(), out.end(), '\\', '/');
  const std::size_t first = out.find_first_not_of('/');
  // A key that is empty or only slashes becomes the empty key, which stands for the location's
  // root.
  if (first == std::string::npos) return {};
  const std::size_t last = out.find_last_not_of('/');
  return out.substr(first, last - first + 1);
}

std::string joinBackupRelativeKey(std::string_view a, std::string_view b) {
  std::string left = normalizeBackupRelativeKey(a);
  std::string right = normalizeBackupRelativeKey(b);
  if (left.empty()) return right;
  if (right.empty()) return left;
  return left + "/" + right;
}

void BackupStorageBackend::writeFromFile(std::string_view key, const std::filesystem::path& source) {
  write(key, utils::readFile(source));
}

void BackupStorageBackend::readInto(std::string_view key, const std::function<void(ByteView)>& sink) {
  const Bytes bytes = read(key);
  sink(bytes);
}

}  // namespace ostrel
