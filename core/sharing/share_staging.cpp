/*
 * Writes bytes to disk for a hand-off, in two steps: the caller first gets a new private folder,
 * then has the file written into it. Failures come out as exceptions that name the path.
 */
#include "core/sharing/share_staging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/utils/files.h"

namespace ostrel {

namespace {

std::int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

IoError ioError(const std::string& what, const std::filesystem::path& path, int error) {
  return IoError(what + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

std::filesystem::path createHandOffFolder(const std::filesystem::path& stagingRoot) {
  utils::createPrivateDirectories(stagingRoot);
  std::int64_t stamp = nowMicros();
  // Counting up from one clock reading tries 1000 neighbouring names, so two hand-offs in the same
  // microsecond get separate folders.
  for (int attempt = 0; attempt < 1000; ++attempt, ++stamp) {
    const std::filesystem::path folder = stagingRoot / std::to_string(stamp);
    if (utils::createPrivateDirectory(folder)) return folder;
  }
  throw IoError("no free hand-off folder in " + stagingRoot.string());
}

std::filesystem::path writeStagedFile(const std::filesystem::path& folder, std::string_view name, ByteView bytes) {
  // A "/" or ".." could lead out of the folder, and a NUL would end the path early in c_str().
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    throw ArgumentError("name", "not a plain file name");
  }
  const std::filesystem::path path = folder / std::string(name);
  // O_EXCL makes an existing file or link an error, so nothing is overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw ioError("create", path, errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // An interrupted write is repeated; a short one continues from `written`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close() may overwrite errno, so it is kept first.
      const int error = errno;
      ::close(fd);
      throw ioError("write", path, error);
    }
    written += static_cast<std::size_t>(n);
  }
  // The path is returned only after the data has been flushed. On failure the file stays in the
  // folder.
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    throw ioError("fsync", path, error);
  }
  ::close(fd);
  return path;
}

}  // namespace ostrel
