// A child process loops over item saves, attachment changes, password
// changes, renames, creation and deletion, and merges of received copies
// with attachments that a worker runs while the UI opens the same folder;
// the parent kills it with SIGKILL at random moments, then reopens the
// vaults and checks that every crash-safety property holds, first on a
// read-only disk when a password change was caught half-way.
// OSTREL_KILL_TEST_SECONDS (default 40) and OSTREL_KILL_TEST_KILLS bound a
// run; a long run by hand sets them higher.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "core/errors.h"
#include "core/sync/vault_sync_copies.h"
#include "core/utils/files.h"
#include "core/vault/app_data_paths.h"
#include "core/vault/attachment_leaf_name.h"
#include "core/vault/vault.h"
#include "core/vault/vault_keys.h"
#include "core/vault/vault_list.h"
#include "tests/core/vault/read_only_folder.h"
#include "tests/core/vault/received_copy_support.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {
namespace fs = std::filesystem;
using testing::sortedEntryNames;

constexpr std::string_view kScratchPassword = "scratch";
constexpr std::size_t kMaxItems = 24;

std::string passwordFor(std::int64_t generation) { return "password " + std::to_string(generation); }

std::int64_t readGeneration(const fs::path& stateFile) {
  const Bytes bytes = utils::readFile(stateFile);
  return std::stoll(std::string(bytes.begin(), bytes.end()));
}

void writeGeneration(const fs::path& stateFile, std::int64_t generation) {
  utils::writeFile(stateFile, asBytes(std::to_string(generation)));
}

// The one main vault folder, under either of its two names.
std::optional<fs::path> mainFolder(const fs::path& vaultsDir) {
  for (const char* name : {"Main.ostrel", "Main2.ostrel"})
    if (fs::exists(vaultsDir / name)) return vaultsDir / name;
  return std::nullopt;
}

std::int64_t envNumber(const char* name, std::int64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoll(value) : fallback;
}

std::optional<std::int64_t> anyItemId(const Vault& v, std::mt19937& rng, bool withFiles) {
  std::vector<std::int64_t> ids;
  for (const auto& [id, item] : v.itemsById) {
    const json::value* files = item->if_contains("files");
    const bool hasFiles = files && files->is_array() && !files->get_array().empty();
    if (!withFiles || hasFiles) ids.push_back(id);
  }
  if (ids.empty()) return std::nullopt;
  std::sort(ids.begin(), ids.end());
  return ids[rng() % ids.size()];
}

// The received copy merged by a worker while the UI opens and closes the
// same folder, as the App does; the open vault is busy meanwhile and reloads
// after. Every attachment the merged vault names must be there. Once merged,
// the copy goes: the parent makes the next one.
void mergeReceivedCopyBesideUiOpens(Vault& v, const testing::ReceivedCopy& copy) {
  v.setBusy(true);
  std::atomic<bool> merged = false;
  std::optional<std::string> failure;
  std::thread worker([&] {
    failure = mergeStagedVault(copy.mergeInto(v.path(), v.masterKey().view()));
    merged = true;
  });
  while (!merged) {
    OpenVaultList open;
    auto ui = std::make_unique<Vault>();
    ui->open(v.path(), v.masterKey().view());
    ui->buildSearchIndex();
    open.openVault(std::move(ui));
    open.closeVaults();
  }
  worker.join();
  v.setBusy(false);
  if (failure) throw Error(*failure);
  v.reload();
  for (const auto& [id, item] : v.itemsById)
    if (const json::value* files = item->if_contains("files"); files && files->is_array())
      for (const json::value& file : files->get_array()) v.readVaultFile(file.at("name").as_string());
  const fs::path done = copy.staging.parent_path() / "merged";
  fs::remove_all(done);
  fs::rename(copy.staging, done);
}

// Runs until killed; any error ends it with status 2, which the parent reports.
[[noreturn]] void runChild(const fs::path& vaultsDir, const fs::path& stateFile, const testing::ReceivedCopy& copy,
                           unsigned seed) {
  try {
    std::mt19937 rng(seed);
    std::int64_t generation = readGeneration(stateFile);
    Vault v;
    v.open(*mainFolder(vaultsDir), std::nullopt, std::string_view(passwordFor(generation)));
    for (std::uint64_t step = 0;; ++step) {
      const std::string value = "value " + std::to_string(seed) + "-" + std::to_string(step);
      switch (rng() % 14) {
        case 0:
        case 1:
        case 2:  // an item saved, new or changed
          if (auto id = anyItemId(v, rng, false); id && v.itemsCount() >= kMaxItems / 2) {
            json::object edited = *v.getItem(*id);
            edited["title"] = value;
            v.updateItem(edited);
          } else {
            v.addItem(json::object{{"title", value}});
          }
          break;
        case 3:
        case 4: {  // a file attached and saved with a new item
          const std::string name = *v.addFileBytes(asBytes(value));
          v.addItem(json::object{{"title", value}, {"files", json::array{json::object{{"name", name}}}}});
          break;
        }
        case 5:  // an item with its files removed
          if (auto id = anyItemId(v, rng, true); id && v.itemsCount() > 2) v.removeItem(*id);
          while (v.itemsCount() > kMaxItems)
            if (auto id = anyItemId(v, rng, false)) v.removeItem(*id);
          break;
        case 6:
        case 7:  // a password change, recorded once it returned
          v.changeVaultPassword(passwordFor(generation), passwordFor(generation + 1));
          writeGeneration(stateFile, ++generation);
          break;
        case 8:  // a rename between the two names
          v.renameVault(v.name() == "Main" ? "Main2" : "Main");
          break;
        case 9:
        case 10: {  // a vault created and deleted
          Vault scratch;
          scratch.create(vaultsDir / "Scratch.ostrel", kScratchPassword);
          scratch.deleteVault();
          break;
        }
        case 11: {  // an edit discarded, its file with it
          const std::string name = *v.addFileBytes(asBytes(value));
          v.discardAttachments({name});
          break;
        }
        case 12:
        case 13:  // a received copy merged beside the UI's opens
          if (fs::exists(copy.staging)) mergeReceivedCopyBesideUiOpens(v, copy);
          break;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kill test child (seed %u): %s\n", seed, e.what());
  }
  ::_exit(2);
}

using testing::opensWith;

mode_t permissionsOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class VaultKillTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (const char* old = std::getenv("XDG_DATA_HOME")) savedDataHome_ = old;
    ::setenv("XDG_DATA_HOME", dir().c_str(), 1);
    vaultsDir_ = AppDataPaths::vaultsDirectory();
    stateFile_ = dir() / "generation";
    staging_ = dir() / "received";
  }
  void TearDown() override {
    if (savedDataHome_)
      ::setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    TempDirTest::TearDown();
  }

  // Every property after one kill, as the UI would find the vaults.
  void checkAfterKill() {
    // How often a kill left something to settle, to show the kills hit the windows that matter.
    bool leftSomething = false;
    for (const std::string& name : sortedEntryNames(vaultsDir_)) leftSomething |= name.starts_with('.');
    bool interruptedChange = false;
    if (const auto main = mainFolder(vaultsDir_))
      for (const std::string& name : sortedEntryNames(*main)) {
        leftSomething |= name.starts_with('.');
        interruptedChange |= name.ends_with(kRetiredKeyFileSuffix) || name.ends_with(kNextKeyFileSuffix);
      }
    leftovers_ += leftSomething;
    interruptedChanges_ += interruptedChange;
    if (interruptedChange) checkReadOnlyOpen(*mainFolder(vaultsDir_));

    VaultList list([this] { return vaultsDir_; });
    list.update();
    std::vector<std::string> expected;
    const std::optional<fs::path> main = mainFolder(vaultsDir_);
    ASSERT_TRUE(main) << "the main vault has no name";
    expected.push_back(main->filename().string());
    const fs::path scratch = vaultsDir_ / "Scratch.ostrel";
    if (fs::exists(scratch)) expected.push_back("Scratch.ostrel");
    std::sort(expected.begin(), expected.end());
    // No half-made or half-deleted folder lists or stays behind.
    ASSERT_EQ(sortedEntryNames(vaultsDir_), expected);
    EXPECT_EQ(list.descriptions().size(), expected.size());
    if (fs::exists(scratch)) {
      // A scratch vault that kept its name is whole: it opens.
      Vault v;
      ASSERT_NO_THROW(v.open(scratch, std::nullopt, kScratchPassword));
      v.deleteVault();
    }

    // Every file and folder written is private (the umask was 022).
    EXPECT_EQ(permissionsOf(*main), 0700u);
    for (const std::string& name : sortedEntryNames(*main)) EXPECT_EQ(permissionsOf(*main / name), 0600u) << name;

    // Exactly one of the password before and after an interrupted change opens; no earlier one does.
    std::int64_t generation = readGeneration(stateFile_);
    const bool before = opensWith(*main, passwordFor(generation));
    const bool after = opensWith(*main, passwordFor(generation + 1));
    ASSERT_NE(before, after) << "generation " << generation;
    if (after) writeGeneration(stateFile_, ++generation);
    for (std::int64_t old = std::max<std::int64_t>(0, generation - 3); old < generation; ++old)
      EXPECT_FALSE(opensWith(*main, passwordFor(old))) << "retired password " << old << " still opens";

    // The UI's open leaves only the vault's own names, each readable.
    OpenVaultList open;
    auto opened = std::make_unique<Vault>();
    ASSERT_NO_THROW(opened->open(*main, std::nullopt, std::string_view(passwordFor(generation))));
    Vault* vault = opened.get();
    open.openVault(std::move(opened));
    std::set<std::string> referenced;
    for (const auto& [id, item] : vault->itemsById)
      if (const json::value* files = item->if_contains("files"); files && files->is_array())
        for (const json::value& file : files->get_array()) referenced.insert(std::string(file.at("name").as_string()));
    const std::string current = passwordFor(generation);
    for (const std::string& name : sortedEntryNames(*main)) {
      if (name == "id" || name == "vault") continue;
      if (name.starts_with("key_")) {
        EXPECT_TRUE(tryDecryptPasswordKeyFile(*main / name, utils::readFile(*main / name), current))
            << "key file " << name << " does not open with the current password";
        continue;
      }
      EXPECT_TRUE(isGeneratedAttachmentLeafName(name) && referenced.contains(name)) << "left over: " << name;
    }
    for (const std::string& name : referenced) EXPECT_NO_THROW(vault->readVaultFile(name)) << name;
    open.closeVaults();
  }

  // On a disk that cannot be written, what a kill left opens with exactly one
  // of the passwords before and after the change, says it is read-only, and
  // stays as it was.
  void checkReadOnlyOpen(const fs::path& main) {
    const std::int64_t generation = readGeneration(stateFile_);
    const std::string failure = testing::inReadOnlyFolder(main, [&]() -> std::string {
      const std::vector<std::string> before = sortedEntryNames(main);
      int opened = 0;
      for (const std::int64_t g : {generation, generation + 1}) {
        Vault v;
        try {
          v.open(main, std::nullopt, std::string_view(passwordFor(g)));
        } catch (const Error&) {
          continue;
        }
        ++opened;
        if (!v.isReadOnly()) return "opened without saying it is read-only";
      }
      if (opened != 1) return "opens with " + std::to_string(opened) + " of the two passwords";
      if (sortedEntryNames(main) != before) return "the folder changed";
      return "";
    });
    EXPECT_EQ(failure, "") << "on a read-only disk";
  }

  // A copy with new items and their attachments, as a peer would send it,
  // for the next child to merge; made here, so the child's moments go to
  // the merge itself.
  void prepareReceivedCopy() {
    if (copy_ && fs::exists(copy_->staging)) return;
    fs::remove_all(staging_);
    const fs::path main = *mainFolder(vaultsDir_);
    Vault v;
    v.open(main, std::nullopt, std::string_view(passwordFor(readGeneration(stateFile_))));
    copy_ = testing::receivedCopyWithAttachments(main, v.masterKey().view(), staging_ / "copy", 3,
                                                 "received " + std::to_string(++copies_));
  }

  fs::path vaultsDir_;
  fs::path stateFile_;
  fs::path staging_;
  std::optional<testing::ReceivedCopy> copy_;
  std::int64_t copies_ = 0;
  std::optional<std::string> savedDataHome_;
  std::int64_t leftovers_ = 0;
  std::int64_t interruptedChanges_ = 0;
};

TEST_F(VaultKillTest, EveryPropertyHoldsAfterKillsAtRandomMoments) {
  const auto budget = std::chrono::seconds(envNumber("OSTREL_KILL_TEST_SECONDS", 40));
  const std::int64_t maxKills = envNumber("OSTREL_KILL_TEST_KILLS", 1'000'000);
  {
    Vault v;
    v.create(vaultsDir_ / "Main.ostrel", passwordFor(0));
  }
  writeGeneration(stateFile_, 0);

  std::random_device seeds;
  std::mt19937 rng(seeds());
  const mode_t savedUmask = ::umask(022);
  const auto start = std::chrono::steady_clock::now();
  std::int64_t kills = 0;
  while (std::chrono::steady_clock::now() - start < budget && kills < maxKills && !HasFailure()) {
    const unsigned seed = seeds();
    prepareReceivedCopy();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) runChild(vaultsDir_, stateFile_, *copy_, seed);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150'000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself (seed " << seed << ")";
    ++kills;
    SCOPED_TRACE("after kill " + std::to_string(kills) + ", child seed " + std::to_string(seed));
    checkAfterKill();
  }
  ::umask(savedUmask);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "kill test: %lld kills in %.1f s; %lld left something to settle, %lld of them a password change (each "
      "also opened on a read-only disk); %lld password changes in all; %lld received copies merged\n",
      static_cast<long long>(kills), seconds, static_cast<long long>(leftovers_),
      static_cast<long long>(interruptedChanges_), static_cast<long long>(readGeneration(stateFile_)),
      static_cast<long long>(copies_ - (fs::exists(copy_->staging) ? 1 : 0)));
  RecordProperty("kills", static_cast<int>(kills));
  EXPECT_GT(kills, 0);
}

}  // namespace
}  // namespace ostrel
