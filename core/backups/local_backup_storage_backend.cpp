/*
 * Keeps backup blobs as plain files under a root folder, the segments of a key becoming folder and
 * file names. Non-empty keys pass through absolutePath, which refuses a path that leaves the root
 * or meets a link before the file itself is opened. Listing and deleting take the empty key as the
 * root.
 */
#include "core/backups/local_backup_storage_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/backups/backup_errors.h"
#include "core/backups/staged_file.h"
#include "core/errors.h"
#include "core/utils/files.h"
#include "core/vault/vault_paths.h"

namespace ostrel {

namespace fs = std::filesystem;

LocalBackupStorageBackend::LocalBackupStorageBackend(fs::path root) : root_(std::move(root)) {}

fs::path LocalBackupStorageBackend::absolutePath(std::string_view key) const {
  const std::string normal = normalizeBackupRelativeKey(key);
  fs::path path = root_;
  std::size_t start = 0;
  // An empty key skips the loop and stays at the root. Empty segments are dropped, so "a//b" and
  // "a/b" give the same path.
  while (start <= normal.size() && !normal.empty()) {
    const std::size_t slash = normal.find('/', start);
    const std::string part = normal.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) path /= part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Dot segments are resolved before the test below, so it judges where the path ends: under /r,
  // "a/../b" becomes /r/b and passes, "a/../../x" becomes /x and is refused.
  path = path.lexically_normal();
  const auto refused = [&] {
    return BackupError(BackupError::Code::invalidKey, "invalid backup key: " + std::string(key));
  };
  if (!VaultPaths::pathsEqual(path, root_) && !VaultPaths::isUnderDirectory(path, root_)) throw refused();
  // This program never makes links in a location; one found there was
  // planted and could lead a read, a write or a delete out of the root.
  fs::path walked = root_.lexically_normal();
  for (const fs::path& part : path.lexically_relative(walked)) {
    if (part.empty() || part == ".") continue;
    walked /= part;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(walked, ec);
    if (fs::is_symlink(status)) throw refused();
    // Nothing can exist below a missing name, so there are no further links to look for; a write
    // may still create the rest.
    if (!fs::exists(status)) break;
  }
  return path;
}

bool LocalBackupStorageBackend::isReachable() noexcept {
  try {
    std::error_code ec;
    if (!fs::is_directory(root_, ec) || ec) return false;
    // Opening the folder also shows that it can be listed, which is_directory alone does not tell.
    fs::directory_iterator it(root_, ec);
    return !ec;
  } catch (...) {
    return false;
  }
}

void LocalBackupStorageBackend::verifyConnection(bool) {
  if (!isReachable()) throw BackupError(BackupError::Code::notReachable, "backup folder is not reachable");
}

std::vector<std::string> LocalBackupStorageBackend::listChildren(std::string_view key) {
  const fs::path dir = normalizeBackupRelativeKey(key).empty() ? root_ : absolutePath(key);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  // The set provides the distinct, ascending names that the interface promises, whatever order the
  // directory gives.
  std::set<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with('.')) names.insert(std::move(name));
  }
  // An error ends the loop just as the last entry does, so it is checked here; otherwise a partial
  // listing would pass for a full one.
  if (ec) utils::throwIoError("listChildren", dir, ec.value());
  return {names.begin(), names.end()};
}

bool LocalBackupStorageBackend::exists(std::string_view key) {
  std::error_code ec;
  return fs::is_regular_file(absolutePath(key), ec);
}

Bytes LocalBackupStorageBackend::read(std::string_view key) {
  const fs::path path = absolutePath(key);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    throw BackupError(BackupError::Code::missingKey, "missing backup key: " + std::string(key));
  return utils::readFile(path);
}

void LocalBackupStorageBackend::write(std::string_view key, ByteView bytes) {
  const fs::path path = absolutePath(key);
  fs::create_directories(path.parent_path());
  utils::writeFile(path, bytes);
}

void LocalBackupStorageBackend::writeFromFile(std::string_view key, const fs::path& source) {
  const fs::path path = absolutePath(key);
  fs::create_directories(path.parent_path());
  // The copy grows under a temporary name, so an interrupted one does not leave half a file under
  // the key.
  StagedFile staged(path);
  utils::readFileInPieces(source, [&](ByteView piece) { staged.append(piece); });
  staged.commit();
  utils::fsyncDirectory(path.parent_path());
}

void LocalBackupStorageBackend::readInto(std::string_view key, const std::function<void(ByteView)>& sink) {
  const fs::path path = absolutePath(key);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    throw BackupError(BackupError::Code::missingKey, "missing backup key: " + std::string(key));
  utils::readFileInPieces(path, sink);
}

void LocalBackupStorageBackend::deletePrefix(std::string_view key) {
  const fs::path dir = normalizeBackupRelativeKey(key).empty() ? root_ : absolutePath(key);
  std::error_code ec;
  // Only a folder is deleted; a missing path or a single file is left alone. The link itself is
  // examined, not its target, which matters for the root, as absolutePath is not asked about it.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  utils::deleteFolder(dir);
}

}  // namespace ostrel
