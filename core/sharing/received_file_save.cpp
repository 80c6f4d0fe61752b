/*
 * Saves received bytes under a free name in a folder without replacing an existing file. The bytes
 * go to a hidden temporary file in that same folder, are flushed, and only then get the final name
 * by a rename, so a partly written file does not appear under it. If a step before the rename
 * throws, the TemporaryFile destructor removes the temporary file.
 */
#include "core/sharing/received_file_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "core/crypto/digest.h"
#include "core/crypto/encryption.h"
#include "core/errors.h"
#include "core/sharing/share_file_names.h"
#include "core/utils/files.h"

namespace ostrel {
namespace fs = std::filesystem;

namespace {

// The number goes before the last extension: "photo.jpg" at attempt 2 gives "photo (2).jpg". A
// leading dot alone is no extension, so ".profile" gives ".profile (1)".
std::string candidateName(const std::string& safe, int attempt) {
  if (attempt == 0) return safe;
  const std::size_t dot = safe.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? safe.substr(0, dot) : safe;
  const std::string extension = hasExtension ? safe.substr(dot) : std::string();
  return stem + " (" + std::to_string(attempt) + ")" + extension;
}

class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& folder) {
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
      path_ = folder / ("." + toHexLower(generateRandomBytes(8)) + ".receiving.tmp");
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      // Only a name that is already taken is worth another random one; other errors would repeat.
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) throw IoError("Could not create a file in " + folder.string() + ": " + std::strerror(errno));
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void write(ByteView bytes) {
    std::size_t done = 0;
    // One call may take only part of the bytes, so the loop goes on from `done`.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw IoError(std::string("Could not write the received file: ") + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    // Flushed before the caller renames, so that the final name does not reach the disk ahead of
    // the contents.
    if (::fsync(fd_) != 0) throw IoError(std::string("Could not write the received file: ") + std::strerror(errno));
    ::close(std::exchange(fd_, -1));
  }
  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

fs::path saveReceivedFile(const fs::path& folder, std::string_view offeredName, ByteView bytes) {
  const std::string safe = securedShareSafeOriginalFileName(offeredName);
  TemporaryFile temporary(folder);
  temporary.write(bytes);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const fs::path target = folder / candidateName(safe, attempt);
    // RENAME_NOREPLACE checks and renames in one step: a file that appears meanwhile gives EEXIST
    // and the next number is tried.
    if (::renameat2(AT_FDCWD, temporary.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      // The temporary path no longer names this file, so the destructor must not unlink it.
      temporary.keep();
      try {
        utils::fsyncDirectory(folder);
      } catch (const std::exception&) {
        // The file is in place; only its durability across a crash is less certain.
      }
      return target;
    }
    if (errno != EEXIST) throw IoError(std::string("Could not save the received file: ") + std::strerror(errno));
  }
  throw IoError("Could not save the received file: too many files of that name");
}

}  // namespace ostrel
