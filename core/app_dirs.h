#pragma once

#include <filesystem>

namespace ostrel {

// The platform directories the core needs, given as values at start-up (the
// core has no Qt and asks no platform itself). Tests point them at temporary
// folders.
struct AppDirectories {
  std::filesystem::path supportDir;  // per-application support dir (holds "ostrel_staging")
  std::filesystem::path cacheDir;    // application cache dir
};

const AppDirectories& appDirectories();
void setAppDirectories(AppDirectories dirs);

}  // namespace ostrel
