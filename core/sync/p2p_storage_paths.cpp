#include "core/sync/p2p_storage_paths.h"

#include "core/app_dirs.h"
#include "core/utils/files.h"

namespace ostrel {

std::filesystem::path P2PStoragePaths::getStorageDir() {
  const std::filesystem::path dir = appDirectories().supportDir;
  utils::createPrivateDirectories(dir);
  return dir;
}

}  // namespace ostrel
