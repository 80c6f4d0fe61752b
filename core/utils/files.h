#pragma once

// Whole-file access: read, atomic replace, delete.

#include "core/crypto/secret_pages.h"
#include "core/crypto/secure_bytes.h"
#include "core/utils/in_flight_files.h"

#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace ostrel::utils {

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept;

 private:
  int fd_;
};

// IoError "<operation> <path>: <the system's cause>".
[[noreturn]] void throwIoError(std::string_view operation, const std::filesystem::path& path, int error);

// Temporaries of atomic writes are "." + name + ... + kTempSuffix.
inline constexpr std::string_view kTempSuffix = ".tmp";

// Whole file; IoError naming the operation and path on any failure.
Bytes readFile(const std::filesystem::path& path);
// The same, read straight into secret pages: for a file that is decrypted in
// place. IoError as readFile, also when the file grows while it is read.
SecretPageBuffer readFileToSecretPages(const std::filesystem::path& path);

// Replaces the file atomically: sibling temporary "." + name + ".<random>.tmp",
// fsync, rename over the target, fsync the folder. A failure leaves the old
// file intact and removes the temporary. The result is 0600 whatever the
// umask or the old file's mode. Logs "writeFile " + path.
void writeFile(const std::filesystem::path& path, ByteView bytes);

// writeFile for bytes that come in pieces (a save that seals and writes while
// it serialises): the temporary is made at once and appended to; commit()
// puts it in place, with writeFile's guarantees. Gone uncommitted, the
// temporary is removed and the old file left as it was. IoError naming the
// path on any failure.
class FileReplacement {
 public:
  explicit FileReplacement(const std::filesystem::path& path);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // One thread appends; another may call syncData meanwhile.
  void append(ByteView bytes);
  // Makes what is appended so far durable, so commit's sync has less left.
  void syncData();
  void commit();

 private:
  std::filesystem::path path_;
  std::filesystem::path tmp_;
  std::optional<InFlightFile> inFlight_;
  int fd_ = -1;
  std::size_t written_ = 0;
};

// Calls sink with the file's content in pieces of at most 1 MiB, so a large
// attachment is never held whole. IoError naming the path on any failure.
void readFileInPieces(const std::filesystem::path& path, const std::function<void(ByteView)>& sink);

// Copies a regular file to a new file (never over an existing one, never
// through a link at either end), 0600, synced. IoError naming the path.
void copyFileDurably(const std::filesystem::path& source, const std::filesystem::path& target);

// Makes the folder 0700 whatever the umask; false when it already existed
// (its mode is left alone). IoError with the system's cause.
bool createPrivateDirectory(const std::filesystem::path& path);
// The folder and every missing parent, each one made here 0700.
void createPrivateDirectories(const std::filesystem::path& path);

// Makes renames and unlinks in the folder durable. IoError with the cause.
void fsyncDirectory(const std::filesystem::path& path);

// Deletes a file; a missing file raises IoError.
void deleteFile(const std::filesystem::path& path);

// Deletes a directory and its content (symbolic links inside are removed,
// never followed); a missing directory raises IoError.
void deleteFolder(const std::filesystem::path& path);

// Which file a path names and the state it was last written in. A file
// replaced atomically is a new file, so a stamp that still matches means the
// path holds the very file it was taken of.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileStamp& other) const noexcept;
};
// None when the path cannot be stat'ed.
std::optional<FileStamp> fileStamp(const std::filesystem::path& path) noexcept;

// True for the temporary names writeFile uses, so listings and copies skip them.
bool isAtomicWriteTempName(std::string_view leafName) noexcept;

// Names starting with ".": the program's own temporaries, retired and
// deletion names. They never list, travel or get copied.
inline bool isDotName(std::string_view leafName) noexcept { return leafName.starts_with('.'); }

namespace detail {
// Sees each write temporary the moment it exists; tests run a sweep there.
using WriteTemporaryObserver = void (*)(const std::filesystem::path& temporary);
void setWriteTemporaryObserver(WriteTemporaryObserver observer) noexcept;
}  // namespace detail

}  // namespace ostrel::utils
