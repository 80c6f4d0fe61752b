#pragma once

#include <unistd.h>

#include <QString>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/app/app_services.h"
#include "core/crypto/encryption.h"
#include "platform/linux/in_memory_key_store.h"
#include "platform/linux/qsettings_preference_store.h"

namespace ostrel::bench {

// A folder of the bench's own in the temporary folder, with an empty
// "Vaults" folder, removed at the end. Vaults are sealed with a cheap key
// derivation: it is not what the screen benches measure.
class BenchAppRoot {
 public:
  explicit BenchAppRoot(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / ("ostrel-" + name + "-bench-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(vaults());
    setVaultArgon2idWriteParams({8, 1, 1});
  }
  ~BenchAppRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchAppRoot(const BenchAppRoot&) = delete;
  BenchAppRoot& operator=(const BenchAppRoot&) = delete;

  std::filesystem::path vaults() const { return path_ / "Vaults"; }

  // Services over this folder: its vaults, preferences in a file of it, keys in memory.
  std::unique_ptr<AppServices> makeServices() const {
    AppServices::Options options;
    options.vaultsDirectory = [dir = vaults()] { return dir; };
    auto prefs =
        std::make_shared<platform::QSettingsPreferenceStore>(QString::fromStdString((path_ / "prefs.ini").string()));
    return std::make_unique<AppServices>(
        AppServices::Stores{prefs, std::make_shared<platform::InMemoryKeyStore>(), true}, std::move(options));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace ostrel::bench
