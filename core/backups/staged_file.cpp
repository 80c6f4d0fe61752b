/*
 * Puts new contents in place by writing a temporary in the target's own folder and renaming it
 * over the target. The constructor opens the temporary, append adds to it, and commit calls finish
 * itself before the rename. A negative fd_ marks the file as closed, and committed_ tells the
 * destructor whether the temporary still has to be unlinked.
 */
#include "core/backups/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/crypto/digest.h"
#include "core/crypto/encryption.h"
#include "core/errors.h"
#include "core/utils/files.h"

namespace ostrel {
StagedFile::StagedFile(const std::filesystem::path& target) : target_(target) {
  const std::filesystem::path dir = target.parent_path();
  const std::string leaf = target.filename().string();
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    tmp_ = dir / ("." + leaf + "." + toHexLower(generateRandomBytes(8)) + std::string(utils::kTempSuffix));
    inFlight_.emplace(tmp_);
    do {
      // O_EXCL refuses a name that already exists; only that error draws a new random name, for at
      // most 16 tries.
      fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ >= 0) break;
    const int error = errno;
    inFlight_.reset();
    if (error != EEXIST) utils::throwIoError("writeFile", target, error);
  }
  if (fd_ < 0) utils::throwIoError("writeFile", target, EEXIST);
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(tmp_.c_str());
}

void StagedFile::append(ByteView bytes) {
  if (fd_ < 0) utils::throwIoError("writeFile", target_, EBADF);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      utils::throwIoError("writeFile", target_, errno);
    }
    // A write may take fewer bytes than asked: if 60 of 100 go out, the next round sends 40 from
    // offset 60.
    done += static_cast<std::size_t>(n);
  }
}

void StagedFile::finish() {
  if (fd_ < 0) return;
  if (::fsync(fd_) != 0) utils::throwIoError("writeFile", target_, errno);
  // fd_ becomes -1 before the close result is known, so the destructor does not close the same
  // descriptor twice.
  if (::close(std::exchange(fd_, -1)) != 0) utils::throwIoError("writeFile", target_, errno);
}

void StagedFile::commit() {
  finish();
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) utils::throwIoError("writeFile", target_, errno);
  committed_ = true;
}

}  // namespace ostrel
