#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace ostrel::testing {

// Makes a folder refuse new, renamed and deleted entries for as long as it
// lives, whoever the tests run as. Its mode is set to 0500; where that does
// not bind the process (root, as in CI), the folder is made immutable, which
// binds root too. `held()` is false when neither could be done (an immutable
// flag needs a file system that keeps it, such as ext4), so a test can skip.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::access(folder_.c_str(), W_OK) != 0) {
      held_ = true;
      return;
    }
    immutable_ = setImmutable(true);
    held_ = immutable_;
  }
  ~UnwritableFolder() { release(); }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  bool held() const noexcept { return held_; }

  // Writable again, before the end of the test's scope.
  void release() {
    if (immutable_) immutable_ = !setImmutable(false);
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
    held_ = false;
  }

 private:
  bool setImmutable(bool on) const {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::filesystem::path folder_;
  bool held_ = false;
  bool immutable_ = false;
};

}  // namespace ostrel::testing
