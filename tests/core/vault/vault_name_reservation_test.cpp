// Every way of making a vault under a name leaves alone a name that another
// maker holds: reserved in this process, or being built by another process
// (its staging folder beside the name). A maker that picks a free name takes
// the next one; a maker given the name refuses it as taken. A way of making
// vaults added later belongs in the table.

#include "core/vault/vault_name_reservation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/import_export/demo_vaults.h"
#include "core/import_export/vault_folder_import.h"
#include "core/sync/received_vault_install.h"
#include "core/vault/vault.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class VaultNameReservationTest : public testing::TempDirTest {
 protected:
  fs::path vaults() const { return dir() / "Vaults"; }
  std::string demoText() const {
    std::ifstream in(std::string(OSTREL_TEST_DATA_DIR) + "/../assets/demo_vaults/it_dev_team_en.ostrel.json",
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  SecureKeyStore keys{std::make_shared<platform::FakeSecureKeyStore>()};
};

TEST_F(VaultNameReservationTest, AHeldNameIsTakenUntilItsHolderLetsGo) {
  fs::create_directories(vaults());
  const fs::path folder = vaults() / "Home.ostrel";
  {
    std::optional<VaultNameReservation> held = VaultNameReservation::tryReserve(folder);
    ASSERT_TRUE(held);
    EXPECT_TRUE(VaultNameReservation::isTaken(folder));
    EXPECT_FALSE(VaultNameReservation::tryReserve(folder));
    EXPECT_EQ(VaultNameReservation::reserveFree(vaults(), "Home").folder(), vaults() / "Home (2).ostrel");
    // Moved, it is still held once.
    VaultNameReservation moved = std::move(*held);
    held.reset();
    EXPECT_TRUE(VaultNameReservation::isTaken(folder));
  }
  EXPECT_FALSE(VaultNameReservation::isTaken(folder));
  EXPECT_TRUE(VaultNameReservation::tryReserve(folder));
}

TEST_F(VaultNameReservationTest, EveryMakerLeavesAloneANameAnotherMakerHolds) {
  struct Maker {
    const char* what;
    // Makes a vault under the name; the folder it made, or none when it
    // refused the name as taken.
    std::function<std::optional<fs::path>(const std::string&)> make;
    // A free-name maker takes the next name; the others refuse.
    bool picksTheNextName;
  };
  const std::vector<Maker> makers = {
      {"demo vault",
       [this](const std::string& name) -> std::optional<fs::path> {
         std::unique_ptr<Vault> made = createDemoVaultOnDisk(demoText(), name, vaults(), "zulp", keys, Settings{});
         const fs::path folder = made->path();
         made->close();
         return folder;
       },
       true},
      {"vault folder import",
       [this](const std::string& name) -> std::optional<fs::path> {
         const fs::path source = dir() / "elsewhere" / (name + ".ostrel");
         fs::create_directories(source.parent_path());
         Vault outside;
         outside.create(source, "pw");
         outside.close();
         const VaultFolderImportResult result = VaultFolderImport::importSources(vaults(), {source});
         if (result.items != std::vector{VaultFolderImportStatus::imported}) return std::nullopt;
         for (const auto& entry : fs::directory_iterator(vaults()))
           if (entry.path().filename().string().starts_with(name) && fs::exists(entry.path() / "id"))
             return entry.path();
         return std::nullopt;
       },
       true},
      {"received vault",
       [this](const std::string& name) -> std::optional<fs::path> {
         const fs::path staging = dir() / "received";
         fs::create_directories(staging);
         std::ofstream(staging / "id") << "received-id";
         try {
           return installReceivedVaultFolder(staging, vaults(), name, 1'700'000'000'000);
         } catch (const VaultNameTakenError&) {
           return std::nullopt;
         }
       },
       false},
  };
  struct Holder {
    const char* what;
    std::function<std::function<void()>(const fs::path&)> hold;  // returns the letting go
  };
  const std::vector<Holder> holders = {
      {"held in this process",
       [](const fs::path& folder) -> std::function<void()> {
         auto held = std::make_shared<std::optional<VaultNameReservation>>(VaultNameReservation::tryReserve(folder));
         EXPECT_TRUE(*held);
         return [held] { held->reset(); };
       }},
      {"being built by another process",
       [](const fs::path& folder) -> std::function<void()> {
         const fs::path staging =
             folder.parent_path() / ("." + folder.filename().string() + std::string(kVaultCreatingMarker) + "0123");
         fs::create_directories(staging);
         return [staging] { fs::remove_all(staging); };
       }},
  };
  int round = 0;
  for (const Maker& maker : makers) {
    for (const Holder& holder : holders) {
      SCOPED_TRACE(std::string(maker.what) + ", " + holder.what);
      const std::string name = "Shared " + std::to_string(++round);
      fs::create_directories(vaults());
      const fs::path wanted = vaults() / (name + ".ostrel");
      const std::function<void()> letGo = holder.hold(wanted);
      const std::optional<fs::path> made = maker.make(name);
      if (maker.picksTheNextName) {
        EXPECT_EQ(made, std::optional<fs::path>(vaults() / (name + " (2).ostrel")));
      } else {
        EXPECT_EQ(made, std::nullopt);
      }
      EXPECT_FALSE(fs::exists(wanted)) << "made under the held name";
      letGo();
      fs::remove_all(dir() / "received");
    }
  }
}

// Two demo vaults of one kind made at the same time, as two quick presses
// or two windows do: both are made, under the name and the next one.
TEST_F(VaultNameReservationTest, TwoDemoVaultsOfOneKindMadeAtOnceBothStand) {
  const std::string text = demoText();
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const fs::path parent = dir() / ("run" + std::to_string(run));
    fs::create_directories(parent);
    std::vector<std::string> errors(2);
    std::vector<fs::path> made(2);
    std::vector<std::thread> makers;
    for (std::size_t i = 0; i < 2; ++i) {
      makers.emplace_back([&, i] {
        try {
          std::unique_ptr<Vault> vault = createDemoVaultOnDisk(text, "DEMO Team", parent, "zulp", keys, Settings{});
          made[i] = vault->path();
          vault->close();
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
    }
    for (std::thread& maker : makers) maker.join();
    EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
    std::set<fs::path> names(made.begin(), made.end());
    EXPECT_EQ(names, (std::set<fs::path>{parent / "DEMO Team.ostrel", parent / "DEMO Team (2).ostrel"}));
  }
}

}  // namespace
}  // namespace ostrel
