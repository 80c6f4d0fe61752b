#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/encryption.h"
#include "core/errors.h"
#include "core/vault/vault_keys.h"

namespace ostrel::testing {

// A private temporary folder per test, and cheap Argon2id costs for key files.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("ostrel-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    savedParams_ = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
  }
  void TearDown() override {
    setVaultArgon2idWriteParams(savedParams_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  Argon2idParams savedParams_;
};

// As a full disk would: no file this process writes grows past `bytes`
// while it lives (writes beyond fail with EFBIG instead of a signal).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_ {};
  void (*previous_)(int) = nullptr;
};

// The names of a folder's entries, sorted.
inline std::vector<std::string> sortedEntryNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether the vault folder's master key opens with this password.
inline bool opensWith(const std::filesystem::path& folder, std::string_view password) {
  try {
    (void)getMasterKey(folder, password);
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace ostrel::testing
