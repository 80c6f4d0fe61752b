#include "core/utils/files.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/utils/in_flight_files.h"
#include "core/utils/text.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

namespace ostrel::utils {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void ioFailure(std::string_view operation, const fs::path& path, int error) {
  throw IoError(std::string(operation) + " " + path.string() + ": " + std::strerror(error));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A large write from a page-aligned buffer (a vault sealed on secret pages)
// goes around the page cache: the file is synced at once anyway, and filling
// thousands of fresh cache pages cost more than the disk write where measured.
constexpr std::size_t kDirectWriteMinBytes = std::size_t{1} << 20;
constexpr std::size_t kDirectWriteAlignment = 4096;

// Writes the aligned head of the bytes with O_DIRECT when the file system
// takes it; how many bytes were written (0 when refused: the caller writes
// them buffered). The descriptor is buffered again afterwards.
std::size_t writeDirectHead(int fd, ByteView bytes, const fs::path& path) {
  if (bytes.size() < kDirectWriteMinBytes ||
      reinterpret_cast<std::uintptr_t>(bytes.data()) % kDirectWriteAlignment != 0)
    return 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return 0;
  const std::size_t head = bytes.size() / kDirectWriteAlignment * kDirectWriteAlignment;
  std::size_t done = 0;
  while (done < head) {
    const ssize_t n = ::write(fd, bytes.data() + done, head - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Alignment the device will not take: the rest goes buffered.
      if (errno == EINVAL) break;
      ioFailure("writeFile", path, errno);
    }
    done += static_cast<std::size_t>(n);
    if (n == 0 || done % kDirectWriteAlignment != 0) break;
  }
  if (::fcntl(fd, F_SETFL, flags) != 0) ioFailure("writeFile", path, errno);
  return done;
}

void writeAll(int fd, ByteView bytes, const fs::path& path) {
  std::size_t done = writeDirectHead(fd, bytes, path);
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ioFailure("writeFile", path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string hexSuffix() {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08llx%08llx", static_cast<unsigned long long>(randomInt()),
                static_cast<unsigned long long>(randomInt()));
  return buf;
}

}  // namespace

Bytes readFile(const fs::path& path) {
  Fd fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) ioFailure("readFile", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) ioFailure("readFile", path, errno);
  if (S_ISDIR(st.st_mode)) ioFailure("readFile", path, EISDIR);
  Bytes data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ioFailure("readFile", path, errno);
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

SecretPageBuffer readFileToSecretPages(const fs::path& path) {
  Fd fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) ioFailure("readFile", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) ioFailure("readFile", path, errno);
  if (S_ISDIR(st.st_mode)) ioFailure("readFile", path, EISDIR);
  SecretPageBuffer buffer(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  for (;;) {
    // One byte of room beyond the size seen by fstat tells a file that grew.
    std::uint8_t extra = 0;
    std::uint8_t* target = done < buffer.size() ? buffer.data() + done : &extra;
    const std::size_t room = done < buffer.size() ? buffer.size() - done : 1;
    const ssize_t n = ::read(fd.get(), target, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      ioFailure("readFile", path, errno);
    }
    if (n == 0) break;
    if (target == &extra) ioFailure("readFile", path, EBUSY);
    done += static_cast<std::size_t>(n);
  }
  if (done != buffer.size()) ioFailure("readFile", path, EBUSY);
  return buffer;
}

void writeFile(const fs::path& path, ByteView bytes) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string leaf = path.filename().string();
  if (leaf.empty() || leaf == "." || leaf == "..") ioFailure("writeFile", path, EISDIR);

  // Private whatever the old file's mode was: a loosened mode is repaired here.
  constexpr mode_t mode = 0600;
  fs::path tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    tmp = dir / ("." + leaf + "." + hexSuffix() + std::string(kTempSuffix));
    raw = openRetrying(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (raw < 0 && errno != EEXIST) ioFailure("writeFile", path, errno);
  }
  if (raw < 0) ioFailure("writeFile", path, EEXIST);
  // A sweep of leftovers running meanwhile must not take this temporary.
  const InFlightFile inFlight(tmp);

  Fd fd(raw);
  try {
    if (::fchmod(fd.get(), mode) != 0) ioFailure("writeFile", path, errno);
    writeAll(fd.get(), bytes, path);
    if (::fsync(fd.get()) != 0) ioFailure("writeFile", path, errno);
    if (::close(fd.release()) != 0) ioFailure("writeFile", path, errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) ioFailure("writeFile", path, errno);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  // The rename is durable only once the folder's entry is on disk.
  Fd dirFd(openRetrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0 || ::fsync(dirFd.get()) != 0) ioFailure("writeFile", path, errno);
  log::info("utils", "writeFile " + path.string());
}

bool createPrivateDirectory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST) return false;
    ioFailure("Cannot create folder", path, errno);
  }
  // The umask may have taken bits away (even the owner's); set them exactly.
  if (::chmod(path.c_str(), 0700) != 0) ioFailure("Cannot restrict folder", path, errno);
  return true;
}

void createPrivateDirectories(const fs::path& path) {
  std::error_code ec;
  if (path.empty() || fs::is_directory(path, ec)) return;
  const fs::path normal = path.lexically_normal();
  if (normal.has_parent_path() && normal.parent_path() != normal) createPrivateDirectories(normal.parent_path());
  createPrivateDirectory(normal);
  if (!fs::is_directory(normal, ec)) ioFailure("Cannot create folder", normal, ENOTDIR);
}

void fsyncDirectory(const fs::path& path) {
  Fd dirFd(openRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0 || ::fsync(dirFd.get()) != 0) ioFailure("Cannot sync folder", path, errno);
}

void deleteFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) ioFailure("deleteFile", path, errno);
}

void deleteFolder(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) ioFailure("deleteFolder", path, ec.value());
  if (!fs::is_directory(status)) ioFailure("deleteFolder", path, ENOTDIR);
  fs::remove_all(path, ec);
  if (ec) ioFailure("deleteFolder", path, ec.value());
}

bool isAtomicWriteTempName(std::string_view leafName) noexcept {
  return leafName.size() > kTempSuffix.size() + 1 && leafName.starts_with('.') && leafName.ends_with(kTempSuffix);
}

}  // namespace ostrel::utils
