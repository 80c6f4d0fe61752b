/*
 * Keeps one process-wide set of directories in a function-local static, which holds empty paths
 * until setAppDirectories replaces it under the mutex.
 */
#include "core/app_dirs.h"

#include <mutex>

namespace ostrel {
namespace {
std::mutex& dirsMutex() {
  static std::mutex m;
  return m;
}
AppDirectories& dirsSlot() {
  static AppDirectories dirs;
  return dirs;
}
}  // namespace

const AppDirectories& appDirectories() {
  std::lock_guard lock(dirsMutex());
  return dirsSlot();
}

void setAppDirectories(AppDirectories dirs) {
  std::lock_guard lock(dirsMutex());
  dirsSlot() = std::move(dirs);
}

}  // namespace ostrel
