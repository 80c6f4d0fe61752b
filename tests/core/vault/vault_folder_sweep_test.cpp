// The sweep of leftovers at the UI's opening of a vault, beside writes of the
// same folder: never a file a write is still making.

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>

#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {
namespace fs = std::filesystem;

class VaultFolderSweepTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Vault v;
    v.create(folder(), "pw");
    key_ = v.masterKey().clone();
  }

  fs::path folder() const { return dir() / "Vaults" / "Shared.ostrel"; }

  // The vault as a worker opens it, its document read now.
  std::unique_ptr<Vault> opened() const {
    auto v = std::make_unique<Vault>();
    v->open(folder(), key_.view());
    return v;
  }

  SecureBytes key_;
};

// Runs `during` on a thread of its own, once, at the moment the first write
// temporary in the folder exists, and waits for it there.
class DuringFirstWrite {
 public:
  DuringFirstWrite(fs::path folder, std::function<void()> during) {
    folder_ = std::move(folder);
    during_ = std::move(during);
    utils::detail::setWriteTemporaryObserver([](const fs::path& temporary) {
      if (!during_ || temporary.parent_path() != folder_) return;
      std::thread(std::exchange(during_, nullptr)).join();
    });
  }
  ~DuringFirstWrite() {
    utils::detail::setWriteTemporaryObserver(nullptr);
    during_ = nullptr;
  }
  bool ran() const { return !during_; }

 private:
  static inline fs::path folder_;
  static inline std::function<void()> during_;
};

// What a write in this process has just created, the UI's opening of the
// same folder on another thread must leave alone.
TEST_F(VaultFolderSweepTest, WritesKeepTheirTemporaryWhenTheUiOpensTheFolderTheMomentItExists) {
  struct Case {
    const char* write;
    std::function<void(Vault&)> run;
  };
  const Case cases[] = {
      {"an attachment", [](Vault& v) { v.addFileBytes(asBytes("attached")); }},
      {"the vault file", [](Vault& v) { v.addItem(json::object{{"title", "saved"}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    const std::unique_ptr<Vault> editor = opened();
    OpenVaultList open;
    DuringFirstWrite uiOpens(folder(), [&] { open.openVault(opened()); });
    EXPECT_NO_THROW(c.run(*editor));
    EXPECT_TRUE(uiOpens.ran());
    open.closeVaults();
  }
}

}  // namespace
}  // namespace ostrel
