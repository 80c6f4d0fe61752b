#pragma once

// Takes every file descriptor the process may still open, under a soft limit
// lowered to just above the ones open now; gives them back, and the limit,
// when released or destroyed. For tests of what a server does when an accept
// fails for want of descriptors.
//
// The undefined-behaviour sanitizer checks an object's dynamic type the
// first time a member is called for that type, through a pipe: without a
// free descriptor the check fails and the test aborts. The types the
// servers use while squeezed are checked once here, beforehand.

#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ostrel::testing {

class DescriptorSqueeze {
 public:
  DescriptorSqueeze() {
    warmTypeChecks();
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, rlim_t(highest) + 64);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int i = 0; i < 4096; ++i) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.push_back(fd);
    }
  }
  ~DescriptorSqueeze() { release(); }
  DescriptorSqueeze(const DescriptorSqueeze&) = delete;
  DescriptorSqueeze& operator=(const DescriptorSqueeze&) = delete;

  // Whether no descriptor is left.
  bool full() const {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return !held_.empty() && fd < 0 && errno == EMFILE;
  }
  // One descriptor free again, for a client of the test.
  void freeOne() {
    if (held_.empty()) return;
    ::close(held_.back());
    held_.pop_back();
  }
  void release() {
    for (const int fd : held_) ::close(fd);
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  static void warmTypeChecks() {
    QLocalSocket socket;
    (void)socket.state();
    QTimer timer;
    timer.setSingleShot(true);
    QSocketNotifier notifier(qintptr(0), QSocketNotifier::Read);
    notifier.setEnabled(false);
  }

  rlimit saved_{};
  std::vector<int> held_;
};

}  // namespace ostrel::testing
