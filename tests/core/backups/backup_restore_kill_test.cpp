// A child process restores two versions of one vault over each other in a
// loop; the parent kills it with SIGKILL at random moments and checks that
// the folder then holds one whole version: its vault file byte for byte and
// every attachment of that version, the other version's attachments at most
// left over, nothing half-written under a file's own name.
// OSTREL_BACKUP_KILL_TEST_KILLS (default 12) bounds a run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "core/backups/backup_operations.h"
#include "core/backups/local_backup_storage_backend.h"
#include "core/utils/files.h"
#include "tests/core/backups/backup_test_vault.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using FileSet = std::map<std::string, Bytes>;

// Reads each listed file whole into memory, keyed by its name, so two states of the folder can be
// compared after the files have changed. A file that listVaultDataFileNamesForBackup does not list
// stays out of every later check.
FileSet dataFiles(const fs::path& folder) {
  FileSet files;
  for (const std::string& name : listVaultDataFileNamesForBackup(folder)) files[name] = utils::readFile(folder / name);
  return files;
}

class BackupRestoreKillTest : public testing::TempDirTest {};

TEST_F(BackupRestoreKillTest, AKilledRestoreLeavesOneWholeVersion) {
  // A low count keeps sealing quick; the last statement of the test puts the default back.
  setBackupSealWriteIterations(1000);
  const fs::path root = dir() / "disk" / "ostrel_backup";
  fs::create_directories(root);
  LocalBackupStorageBackend backend(root);
  initBackupLocation(backend, "pw");
  testing::BackupTestVault vault(dir() / "Vaults" / "Main.ostrel", {"a1", "a2"}, 3);
  // A fixed clock gives the two backups different minutes of one day, however fast the test runs.
  const auto at = [](int minute) {
    return time_point_cast<microseconds>(sys_days(year(2024) / 1 / 1) + minutes(minute));
  };
  const std::string first = backupVaultFolder(backend, "pw", vault.source(), std::nullopt, {}, [&] { return at(1); });
  const FileSet firstFiles = dataFiles(vault.folder());
  for (int i = 0; i < 40; ++i) vault.addItem("b" + std::to_string(i));
  // The old attachments go and three larger ones with newly generated names come, so an
  // attachment's name tells which version it belongs to.
  for (const std::string& name : vault.attachmentNames()) fs::remove(vault.folder() / name);
  for (int i = 0; i < 3; ++i) vault.addAttachment(256 * 1024);
  const std::string second = backupVaultFolder(backend, "pw", vault.source(), std::nullopt, {}, [&] { return at(2); });
  const FileSet secondFiles = dataFiles(vault.folder());
  const std::string vaultId = vault.vaultId();
  const fs::path folder = vault.folder();

  const char* env = std::getenv("OSTREL_BACKUP_KILL_TEST_KILLS");
  const int kills = env && *env ? std::atoi(env) : 12;
  std::mt19937 rng(std::random_device{}());
  for (int kill = 0; kill < kills; ++kill) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child must never return into the test body: _exit ends it without running the
      // fixture's teardown, which belongs to the parent.
      try {
        // Even rounds restore the first version and odd rounds the second, so from round 1 on each
        // restore overwrites the other version.
        for (int round = 0;; ++round)
          restoreBackupEntryToFolder(backend, "pw", vaultId, round % 2 == 0 ? first : second, folder);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "restore kill test child: %s\n", e.what());
      }
      ::_exit(2);
    }
    // Anywhere from 0 to 399,999 microseconds, so the kill can land before the first restore
    // starts or in a later round.
    std::this_thread::sleep_for(microseconds(rng() % 400'000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // If a restore throws, the child leaves through _exit(2) and is not ended by a signal; the
    // kill then interrupted nothing and the round proves nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own";

    const FileSet now = dataFiles(folder);
    ASSERT_TRUE(now.count("vault"));
    // The vault file decides which version to expect. Anything unlike the first is taken for the
    // second, and the next assertion checks that guess.
    const FileSet& version = now.at("vault") == firstFiles.at("vault") ? firstFiles : secondFiles;
    ASSERT_EQ(now.at("vault"), version.at("vault")) << "the vault file is neither version";
    for (const auto& [name, bytes] : version) {
      ASSERT_TRUE(now.count(name)) << name << " of the restored version is missing";
      EXPECT_EQ(now.at(name), bytes) << name;
    }
    // The opposite direction: leftovers of the other version are allowed, but a name from neither,
    // such as a temporary file that gets listed, fails.
    for (const auto& [name, bytes] : now) {
      const bool known = firstFiles.count(name) || secondFiles.count(name);
      EXPECT_TRUE(known) << name << " belongs to neither version";
    }
    // The folder must also open with its password. It is not reset afterwards, so the next child
    // restores over whatever this kill left.
    Vault reopened;
    reopened.open(folder, std::nullopt, "vault pw");
  }
  setBackupSealWriteIterations(kBackupSealIterations);
}

}  // namespace
}  // namespace ostrel
