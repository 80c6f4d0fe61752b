#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_dirs.h"
#include "core/crypto/encryption.h"
#include "core/vault/app_data_paths.h"

namespace ostrel::testing {

// A private data home for one test: XDG_DATA_HOME and the app folders point
// into a fresh temporary folder, key files use cheap Argon2id costs, and
// everything is put back and removed when it goes.
class DataHomeSandbox {
 public:
  explicit DataHomeSandbox(const std::string& label)
      : root_(std::filesystem::temp_directory_path() / ("ostrel-" + label + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root_);
    if (const char* old = std::getenv("XDG_DATA_HOME")) savedDataHome_ = old;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    setAppDirectories({std::filesystem::path(AppDataPaths::supportRoot()), root_ / "cache"});
    setVaultArgon2idWriteParams({8, 1, 1});
  }
  ~DataHomeSandbox() {
    setVaultArgon2idWriteParams(savedParams_);
    setAppDirectories(savedDirs_);
    if (savedDataHome_)
      ::setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  DataHomeSandbox(const DataHomeSandbox&) = delete;
  DataHomeSandbox& operator=(const DataHomeSandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  Argon2idParams savedParams_ = vaultArgon2idWriteParams();
  AppDirectories savedDirs_ = appDirectories();
  std::optional<std::string> savedDataHome_;
  std::filesystem::path root_;
};

}  // namespace ostrel::testing
