#pragma once

// Where the device identity and the trusted devices are kept.

#include <filesystem>

namespace ostrel {

class P2PStoragePaths {
 public:
  // The application-support root, created with its parents (0700) when
  // missing; IoError while no support folder is set.
  static std::filesystem::path getStorageDir();
};

}  // namespace ostrel
