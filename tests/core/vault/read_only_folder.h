#pragma once

// Runs a check in a child process that sees one folder on a read-only disk:
// a private mount namespace (inside a user namespace of its own when not
// root) in which the folder is bound onto itself read-only. The folder stays
// writable for everyone else.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace ostrel::testing {

namespace read_only_detail {

inline bool writeText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Empty when the folder is now read-only for this process, else why not.
inline std::string mountReadOnly(const std::filesystem::path& folder) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (!writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return "cannot map the user into its namespace";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return std::string("bind: ") + std::strerror(errno);
  // The flags the mount underneath was locked with must be kept by the remount.
  struct statvfs fs {};
  unsigned long kept = 0;
  if (::statvfs(folder.c_str(), &fs) == 0) {
    if (fs.f_flag & ST_NOSUID) kept |= MS_NOSUID;
    if (fs.f_flag & ST_NODEV) kept |= MS_NODEV;
    if (fs.f_flag & ST_NOEXEC) kept |= MS_NOEXEC;
    if (fs.f_flag & ST_NOATIME) kept |= MS_NOATIME;
    if (fs.f_flag & ST_NODIRATIME) kept |= MS_NODIRATIME;
    if (fs.f_flag & ST_RELATIME) kept |= MS_RELATIME;
  }
  if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kept, nullptr) != 0)
    return std::string("read-only remount: ") + std::strerror(errno);
  return {};
}

}  // namespace read_only_detail

// What the check returns is its failure text, empty when it passed; so is
// the result, or why the child could not run it.
inline std::string inReadOnlyFolder(const std::filesystem::path& folder, const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    ::close(fds[0]);
    std::string result = read_only_detail::mountReadOnly(folder);
    if (!result.empty()) {
      result = "cannot make the folder read-only: " + result;
    } else {
      try {
        result = check();
      } catch (const std::exception& e) {
        result = std::string("the check threw: ") + e.what();
      }
    }
    std::size_t done = 0;
    while (done < result.size()) {
      const ssize_t n = ::write(fds[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(result.empty() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return "the check's process died: " + text;
  if (WEXITSTATUS(status) != 0 && text.empty()) return "the check failed";
  return text;
}

}  // namespace ostrel::testing
