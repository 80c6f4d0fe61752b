/*
 * Reads, copies, replaces and deletes whole files through POSIX calls, with failures raised as
 * IoError except in fileStamp, which returns none. writeFile drives a FileReplacement from start
 * to end: the constructor creates a private temporary beside the target, append fills it, and
 * commit syncs it, renames it over the target and syncs the folder. Two members carry its state:
 * fd_ is open while bytes can still be added, and tmp_ is non-empty while there is a temporary to
 * remove.
 */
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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::utils {

namespace fs = std::filesystem;

namespace {

using Fd = UniqueFd;

// A signal can interrupt open before it does anything, so EINTR just tries again. Any other
// failure returns a negative value with errno left for the caller to report. The mode matters only
// with O_CREAT.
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
// takes it and the file's end is aligned; how many bytes were written (0 when
// refused: the caller writes them buffered). The descriptor is buffered again
// afterwards.
std::size_t writeDirectHead(int fd, std::size_t fileEnd, ByteView bytes, const fs::path& path) {
  // O_DIRECT wants the file offset, the memory address and the length aligned, so the first two
  // are checked here and the length is rounded down below.
  if (bytes.size() < kDirectWriteMinBytes || fileEnd % kDirectWriteAlignment != 0 ||
      reinterpret_cast<std::uintptr_t>(bytes.data()) % kDirectWriteAlignment != 0)
    return 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return 0;
  // A buffer of 1048676 bytes gives a head of 1048576; the last 100 bytes are left to the caller's
  // buffered loop.
  const std::size_t head = bytes.size() / kDirectWriteAlignment * kDirectWriteAlignment;
  std::size_t done = 0;
  while (done < head) {
    const ssize_t n = ::write(fd, bytes.data() + done, head - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Alignment the device will not take: the rest goes buffered.
      if (errno == EINVAL) break;
      throwIoError("writeFile", path, errno);
    }
    done += static_cast<std::size_t>(n);
    // After a short write that ends off a 4096 boundary, the next direct write would start
    // misaligned, so the remainder goes buffered.
    if (n == 0 || done % kDirectWriteAlignment != 0) break;
  }
  // The flag has to come off before append writes the tail, whose length need not be aligned.
  if (::fcntl(fd, F_SETFL, flags) != 0) throwIoError("writeFile", path, errno);
  return done;
}

// Dropping the last link to a large file frees its blocks, which took longer
// than writing it where measured (14 ms for a 35 MB vault): the replaced file
// is held open over the rename and let go on a thread of its own.
constexpr std::size_t kCloseInBackgroundFrom = std::size_t{1} << 20;

// Returns a descriptor only for a regular file of at least 1 MiB, otherwise -1, which also covers
// a target that does not exist yet. O_NONBLOCK keeps the open from waiting for a writer when the
// path is a named pipe.
int openIfLarge(const fs::path& path) {
  const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) >= kCloseInBackgroundFrom)
    return fd;
  ::close(fd);
  return -1;
}

// Starting a thread can throw, for example when the system has none left; the descriptor is then
// closed on the calling thread, so it is released either way. Negative values are ignored, so
// openIfLarge's result can be passed straight in.
void closeInBackground(int fd) noexcept {
  if (fd < 0) return;
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (...) {
    ::close(fd);
  }
}

// Atomic because it may be set on one thread while another constructs a FileReplacement; null
// means nobody is watching.
std::atomic<detail::WriteTemporaryObserver> writeTemporaryObserver{nullptr};

// Pads each of the two numbers to at least eight hex digits. The buffer has room for sixteen
// digits and the terminator, and snprintf cuts off whatever would go beyond that.
std::string hexSuffix() {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08llx%08llx", static_cast<unsigned long long>(randomInt()),
                static_cast<unsigned long long>(randomInt()));
  return buf;
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Leaves -1 behind, so the destructor closes nothing and the caller owns the descriptor from here
// on.
int UniqueFd::release() noexcept { return std::exchange(fd_, -1); }

void throwIoError(std::string_view operation, const fs::path& path, int error) {
  throw IoError(std::string(operation) + " " + path.string() + ": " + std::strerror(error));
}

// The view handed to sink points into a buffer that the next read overwrites, so sink must use or
// copy the bytes before it returns. Pieces can be shorter than the buffer, and an empty file never
// calls sink.
void readFileInPieces(const fs::path& path, const std::function<void(ByteView)>& sink) {
  Fd in(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throwIoError("readFile", path, errno);
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwIoError("readFile", path, errno);
    }
    if (n == 0) break;
    sink(ByteView(buffer.data(), static_cast<std::size_t>(n)));
  }
}

void copyFileDurably(const fs::path& source, const fs::path& target) {
  Fd in(openRetrying(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) throwIoError("readFile", source, errno);
  // O_EXCL makes creation fail with EEXIST when the target name is taken, so an existing file is
  // never overwritten.
  Fd out(openRetrying(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) throwIoError("writeFile", target, errno);
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throwIoError("readFile", source, errno);
    }
    if (got == 0) break;
    std::size_t done = 0;
    // write may accept fewer bytes than offered, so the loop goes on from where it stopped until
    // this piece is out.
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t n = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got) - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throwIoError("writeFile", target, errno);
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (::fsync(out.get()) != 0) throwIoError("writeFile", target, errno);
}

Bytes readFile(const fs::path& path) {
  Fd fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throwIoError("readFile", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throwIoError("readFile", path, errno);
  if (S_ISDIR(st.st_mode)) throwIoError("readFile", path, EISDIR);
  Bytes data;
  // The size is only a hint that saves reallocations. The loop reads to the real end, so a file
  // that grows or shrinks meanwhile still yields what was read.
  data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwIoError("readFile", path, errno);
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

// The buffer is sized once from fstat, and the content must match that size exactly. For a 10-byte
// file, ten bytes fill the buffer and one more read into extra must return 0. A byte arriving
// there means the file grew; an end after 8 bytes means it shrank. Both raise EBUSY.
SecretPageBuffer readFileToSecretPages(const fs::path& path) {
  Fd fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throwIoError("readFile", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throwIoError("readFile", path, errno);
  if (S_ISDIR(st.st_mode)) throwIoError("readFile", path, EISDIR);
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
      throwIoError("readFile", path, errno);
    }
    if (n == 0) break;
    if (target == &extra) throwIoError("readFile", path, EBUSY);
    done += static_cast<std::size_t>(n);
  }
  if (done != buffer.size()) throwIoError("readFile", path, EBUSY);
  return buffer;
}

void writeFile(const fs::path& path, ByteView bytes) {
  FileReplacement replacement(path);
  replacement.append(bytes);
  replacement.commit();
}

FileReplacement::FileReplacement(const fs::path& path) : path_(path) {
  // The temporary sits in the target's own folder because rename cannot cross file systems. A bare
  // file name has no parent, so the current folder stands in.
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string leaf = path.filename().string();
  // A path such as "dir/" has an empty last part and names no file to replace.
  if (leaf.empty() || leaf == "." || leaf == "..") throwIoError("writeFile", path, EISDIR);
  // Private whatever the old file's mode was: a loosened mode is repaired here.
  constexpr mode_t mode = 0600;
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    tmp_ = dir / ("." + leaf + "." + hexSuffix() + std::string(kTempSuffix));
    // Held before it exists: a sweep of leftovers that lists it must find it held.
    inFlight_.emplace(tmp_);
    fd_ = openRetrying(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd_ >= 0) break;
    // Saved first, since releasing the hold may change errno. Only a name collision earns another
    // try with a new suffix; other errors would just repeat.
    const int error = errno;
    inFlight_.reset();
    if (error != EEXIST) throwIoError("writeFile", path, error);
  }
  if (fd_ < 0) throwIoError("writeFile", path, EEXIST);
  if (const detail::WriteTemporaryObserver observer = writeTemporaryObserver.load()) observer(tmp_);
  // The umask can clear bits from the mode given to open, so it is set again on the descriptor. A
  // constructor that throws never runs its destructor, which is why the descriptor and the
  // temporary are cleaned up by hand here.
  if (::fchmod(fd_, mode) != 0) {
    const int error = errno;
    ::close(std::exchange(fd_, -1));
    ::unlink(tmp_.c_str());
    throwIoError("writeFile", path, error);
  }
}

// After a successful rename tmp_ is empty and nothing is unlinked. If commit was never called or
// failed before that, the temporary goes and the target stays untouched.
FileReplacement::~FileReplacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

void FileReplacement::append(ByteView bytes) {
  if (fd_ < 0) throwIoError("writeFile", path_, EBADF);
  // written_ is the current end of the file and decides whether the direct path is open. After a
  // first piece of 100 bytes the end is unaligned, so a later large piece is written buffered.
  std::size_t done = writeDirectHead(fd_, written_, bytes, path_);
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwIoError("writeFile", path_, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += done;
}

void FileReplacement::syncData() {
  if (fd_ < 0 || ::fdatasync(fd_) != 0) throwIoError("writeFile", path_, fd_ < 0 ? EBADF : errno);
}

void FileReplacement::commit() {
  if (fd_ < 0) throwIoError("writeFile", path_, EBADF);
  // The content must reach the disk before the rename; otherwise a crash could leave the target's
  // name on a file with missing data.
  if (::fsync(fd_) != 0) throwIoError("writeFile", path_, errno);
  if (::close(std::exchange(fd_, -1)) != 0) throwIoError("writeFile", path_, errno);
  // Has to come before the rename, because afterwards the path already names the new file.
  const int replaced = openIfLarge(path_);
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    if (replaced >= 0) ::close(replaced);
    throwIoError("writeFile", path_, error);
  }
  // The temporary's name no longer exists, so the destructor must not try to unlink it.
  tmp_.clear();
  closeInBackground(replaced);
  // The rename is durable only once the folder's entry is on disk.
  const fs::path dir = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  Fd dirFd(openRetrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0 || ::fsync(dirFd.get()) != 0) throwIoError("writeFile", path_, errno);
  log::info("utils", "writeFile " + path_.string());
}

// mkdir itself decides whether the folder is new, so of two callers racing for one path just one
// gets true.
bool createPrivateDirectory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST) return false;
    throwIoError("Cannot create folder", path, errno);
  }
  // The umask may have taken bits away (even the owner's); set them exactly.
  if (::chmod(path.c_str(), 0700) != 0) throwIoError("Cannot restrict folder", path, errno);
  return true;
}

// Works from the top down: for "a/b/c" the recursion makes "a", then "a/b", then the folder
// itself, and stops at the first level that already is a folder.
void createPrivateDirectories(const fs::path& path) {
  std::error_code ec;
  if (path.empty() || fs::is_directory(path, ec)) return;
  const fs::path normal = path.lexically_normal();
  if (normal.has_parent_path() && normal.parent_path() != normal) createPrivateDirectories(normal.parent_path());
  createPrivateDirectory(normal);
  // createPrivateDirectory returns false for any existing entry, even a plain file, so this check
  // catches a name taken by something else.
  if (!fs::is_directory(normal, ec)) throwIoError("Cannot create folder", normal, ENOTDIR);
}

void fsyncDirectory(const fs::path& path) {
  Fd dirFd(openRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0 || ::fsync(dirFd.get()) != 0) throwIoError("Cannot sync folder", path, errno);
}

void deleteFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) throwIoError("deleteFile", path, errno);
}

void deleteFolder(const fs::path& path) {
  std::error_code ec;
  // Looks at the path itself without following it, so a link to a folder is refused with ENOTDIR
  // and the folder behind it is left alone.
  const auto status = fs::symlink_status(path, ec);
  if (ec) throwIoError("deleteFolder", path, ec.value());
  if (!fs::is_directory(status)) throwIoError("deleteFolder", path, ENOTDIR);
  fs::remove_all(path, ec);
  if (ec) throwIoError("deleteFolder", path, ec.value());
}

bool FileStamp::operator==(const FileStamp& other) const noexcept {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

// Follows links, so the stamp describes the file behind the path. The change time is kept too,
// because it moves even when a program sets the modification time back.
std::optional<FileStamp> fileStamp(const fs::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

void detail::setWriteTemporaryObserver(WriteTemporaryObserver observer) noexcept { writeTemporaryObserver = observer; }

// Requires at least one character between the dot and the suffix: ".a.tmp" matches, while ".tmp"
// and "..tmp" do not.
bool isAtomicWriteTempName(std::string_view leafName) noexcept {
  return leafName.size() > kTempSuffix.size() + 1 && leafName.starts_with('.') && leafName.ends_with(kTempSuffix);
}

}  // namespace ostrel::utils
