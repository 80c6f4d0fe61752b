#include "core/sync/p2p_storage_paths.h"

#include "core/app_dirs.h"
#include "core/errors.h"
#include "core/utils/files.h"

namespace ostrel {

std::filesystem::path P2PStoragePaths::getStorageDir() {
  const std::filesystem::path dir = appDirectories().supportDir;
  // Never the working folder: without a support folder nothing is kept.
  if (dir.empty()) throw IoError("the application-support folder is not set");
  utils::createPrivateDirectories(dir);
  return dir;
}

}  // namespace ostrel
