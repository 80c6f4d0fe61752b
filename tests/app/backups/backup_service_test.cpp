#include "app/backups/backup_service.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/utils/worker_pool.h"
#include "core/backups/backup_errors.h"
#include "core/backups/backup_layout.h"
#include "core/backups/local_backup_storage_backend.h"
#include "core/vault/vault.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/freed_secret_watch.h"
#include "tests/support/held_workers.h"
#include "tests/support/qt_wait.h"
#include "tests/support/run_task.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class BackupServiceTest : public ::testing::Test {
 protected:
  BackupServiceTest() {
    AppServices::Options options;
    options.vaultsDirectory = [dir = vaultsDir()] { return dir; };
    services_ = std::make_unique<testing::TestServices>(std::move(options));
  }
  fs::path vaultsDir() const { return fs::path(dir_.path().toStdString()) / "Vaults"; }
  fs::path disk() const { return fs::path(dir_.path().toStdString()) / "disk"; }
  BackupService& backups() { return BackupService::of(**services_); }

  // A vault created and opened as the App does.
  Vault& openNewVault(const std::string& name) {
    auto vault = std::make_unique<Vault>();
    vault->create(vaultsDir() / (name + ".ostrel"), "vault pw");
    vault->addItem(json::object{{"title", "first"}});
    vault->save();
    Vault* raw = vault.get();
    (*services_)->controller().openVaultList().openVault(std::move(vault));
    (*services_)->controller().vaultList().update();
    return *raw;
  }

  testing::DataHomeSandbox sandbox_{"backup-service"};
  QTemporaryDir dir_;
  std::unique_ptr<testing::TestServices> services_;
};

TEST_F(BackupServiceTest, BacksUpListsRestoresAndImportsThroughALocalLocation) {
  Vault& vault = openNewVault("Main");
  const std::string vaultId = vault.id();
  const BackupLocationAddResult added = testing::runTask(backups().addLocalLocation("loc pw", disk()));
  EXPECT_TRUE(added.createdNew);
  EXPECT_EQ(added.location.rootPath, (disk() / "ostrel_backup").string());
  ASSERT_EQ(backups().locations().size(), 1u);

  testing::runTask(backups().backupVault(added.location, vaultId, std::string("before change")));
  std::vector<BackupVaultSnapshot> listing = testing::runTask(backups().listLocation(added.location, {}));
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].displayName, "Main");
  ASSERT_EQ(listing[0].entries.size(), 1u);
  EXPECT_EQ(listing[0].entries[0].comment, "before change");
  const std::string entry = listing[0].entries[0].entryKey;

  // Restoring the open vault reloads it with the version's items.
  vault.addItem(json::object{{"title", "second"}});
  vault.save();
  int reloads = 0;
  const ListenerList::Id reloadListener =
      (*services_)->controller().openVaultList().addReloadListener([&] { ++reloads; });
  testing::runTask(backups().restoreEntry(false, added.location, entry, vaultId));
  EXPECT_EQ(vault.itemsCount(), 1u);
  EXPECT_FALSE(vault.isBusy());
  // The open views are told once, and show the restored version at once.
  EXPECT_EQ(reloads, 1);
  (*services_)->controller().openVaultList().removeReloadListener(reloadListener);

  const fs::path copy =
      testing::runTask(backups().importEntryAsNewVault(added.location, "copy pw", true, entry, vaultId, "Copy"));
  EXPECT_TRUE((*services_)->controller().vaultList().byName("Copy").has_value());
  EXPECT_EQ(secretText(*(*services_)->passwords().readPassword(vaultId)), "copy pw");
  Vault reopened;
  reopened.open(copy, std::nullopt, "copy pw");
  EXPECT_EQ(reopened.id(), vaultId);
  try {
    testing::runTask(backups().importEntryAsNewVault(added.location, "x", false, entry, vaultId, "Main"));
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_EQ(e.code(), BackupError::Code::vaultNameTaken);
  }
}

// The location's password travels to the workers through lambdas and
// coroutine frames: no block any operation frees may still hold it.
TEST_F(BackupServiceTest, NoOperationFreesALocationPasswordUnwiped) {
  if (!testing::FreedSecretWatch::available()) GTEST_SKIP() << "needs the AddressSanitizer build (OSTREL_SANITIZE=ON)";
  // One held in place by std::string, one on the heap.
  static constexpr std::string_view kPassword = "Zq8#kP2!";
  static constexpr std::string_view kNewPassword = "location-pw-correct-horse";
  Vault& vault = openNewVault("Main");
  const std::string vaultId = vault.id();
  const BackupLocationAddResult added = testing::runTask(backups().addLocalLocation(std::string(kPassword), disk()));
  testing::runTask(backups().backupVault(added.location, vaultId, std::nullopt));
  const std::string entry = testing::runTask(backups().listLocation(added.location, {}))[0].entries[0].entryKey;
  struct Case {
    const char* name;
    std::string_view secret;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"backup", kPassword, [&] { testing::runTask(backups().backupVault(added.location, vaultId, std::nullopt)); }},
      {"listing", kPassword,
       [&] {
         backups().invalidateLocationListing(added.location.id);
         (void)testing::runTask(backups().listLocation(added.location, {}));
       }},
      {"restore", kPassword, [&] { testing::runTask(backups().restoreEntry(false, added.location, entry, vaultId)); }},
      {"new vault from a version", kPassword,
       [&] {
         (void)testing::runTask(
             backups().importEntryAsNewVault(added.location, "copy pw", false, entry, vaultId, "Copy"));
       }},
      {"password change", kNewPassword,
       [&] {
         testing::runTask(
             backups().changeLocationPassword(added.location, std::string(kPassword), std::string(kNewPassword)));
       }},
      {"backup after the change", kNewPassword,
       [&] { testing::runTask(backups().backupVault(added.location, vaultId, std::nullopt)); }},
  };
  for (const Case& c : cases) {
    const testing::FreedSecretWatch watch(c.secret);
    c.run();
    EXPECT_EQ(watch.hits(), 0) << c.name << ": the password was freed unwiped";
  }
}

// Reading a large restored vault again takes long enough to stall painting:
// it waits for a worker while the window goes on, the open copy unchanged and
// still busy, then takes the restored version whole.
TEST_F(BackupServiceTest, TheOpenCopyReadsTheRestoredFileOnAWorkerWhileTheWindowGoesOn) {
  Vault& vault = openNewVault("Main");
  const std::string vaultId = vault.id();
  const BackupLocationAddResult added = testing::runTask(backups().addLocalLocation("loc pw", disk()));
  testing::runTask(backups().backupVault(added.location, vaultId, std::nullopt));
  const std::vector<BackupVaultSnapshot> listing = testing::runTask(backups().listLocation(added.location, {}));
  ASSERT_EQ(listing.size(), 1u);
  ASSERT_EQ(listing[0].entries.size(), 1u);
  vault.addItem(json::object{{"title", "second"}});
  vault.save();
  int reloads = 0;
  const ListenerList::Id listener = (*services_)->controller().openVaultList().addReloadListener([&] { ++reloads; });
  auto restore =
      testing::capture(backups().restoreEntry(false, added.location, listing[0].entries[0].entryKey, vaultId));
  // Busy in the slice that queues the restore job: the held jobs queue behind
  // it, so once all run the files are replaced and any later job waits.
  ASSERT_TRUE(testing::waitUntil([&] { return vault.isBusy(); }, 10000));
  const int threads = appWorkers().maxThreadCount();
  testing::HeldWorkers held(appWorkers(), threads);
  ASSERT_TRUE(testing::waitUntil([&] { return held.started() == threads; }, 10000));
  bool handled = false;
  QMetaObject::invokeMethod(
      qApp, [&handled] { handled = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(testing::waitUntil([&] { return handled; }, 2000));
  QTest::qWait(50);
  EXPECT_FALSE(restore->done);
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(vault.itemsCount(), 2u);
  EXPECT_TRUE(vault.isBusy());

  held.release();
  ASSERT_TRUE(testing::waitUntil([&] { return restore->done; }, 10000));
  EXPECT_TRUE(restore->value);
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(vault.itemsCount(), 1u);
  EXPECT_FALSE(vault.isBusy());
  (*services_)->controller().openVaultList().removeReloadListener(listener);
}

// The clock stands still: the safety copy a restore takes first falls in the
// second of the version restored, and must leave that version as it was.
TEST_F(BackupServiceTest, RestoringWithASafetyCopyOfTheSameSecondBringsTheVersionBack) {
  Vault& vault = openNewVault("Main");
  const std::string vaultId = vault.id();
  const BackupLocationAddResult added = testing::runTask(backups().addLocalLocation("loc pw", disk()));
  testing::runTask(backups().backupVault(added.location, vaultId, std::string("one item")));
  const std::string entry = testing::runTask(backups().listLocation(added.location, {}))[0].entries[0].entryKey;
  vault.addItem(json::object{{"title", "second"}});
  vault.save();

  testing::runTask(backups().restoreEntry(true, added.location, entry, vaultId));
  EXPECT_EQ(vault.itemsCount(), 1u);
  backups().invalidateLocationListing(added.location.id);
  const std::vector<BackupVaultSnapshot> listing = testing::runTask(backups().listLocation(added.location, {}));
  ASSERT_EQ(listing.size(), 1u);
  ASSERT_EQ(listing[0].entries.size(), 2u);
  const bool kept = listing[0].entries[0].entryKey == entry || listing[0].entries[1].entryKey == entry;
  EXPECT_TRUE(kept);
}

// Writes of the "flag" wait until the gate opens. A password change writes it
// first, once it has read and re-sealed in memory everything it found.
struct FlagGate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> arrivals{0};

  void pass() {
    ++arrivals;
    std::unique_lock lock(mutex);
    opened.wait(lock, [this] { return open; });
  }
  void release() {
    {
      const std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

class FlagGatedBackend final : public BackupStorageBackend {
 public:
  FlagGatedBackend(fs::path root, std::shared_ptr<FlagGate> gate) : inner_(std::move(root)), gate_(std::move(gate)) {}
  bool isReachable() noexcept override { return inner_.isReachable(); }
  void verifyConnection(bool create) override { inner_.verifyConnection(create); }
  std::vector<std::string> listChildren(std::string_view key) override { return inner_.listChildren(key); }
  bool exists(std::string_view key) override { return inner_.exists(key); }
  Bytes read(std::string_view key) override { return inner_.read(key); }
  void write(std::string_view key, ByteView bytes) override {
    if (normalizeBackupRelativeKey(key) == backupFlagKey()) gate_->pass();
    inner_.write(key, bytes);
  }
  void deletePrefix(std::string_view key) override { inner_.deletePrefix(key); }
  void writeFromFile(std::string_view key, const fs::path& source) override { inner_.writeFromFile(key, source); }
  void readInto(std::string_view key, const std::function<void(ByteView)>& sink) override {
    inner_.readInto(key, sink);
  }

 private:
  LocalBackupStorageBackend inner_;
  std::shared_ptr<FlagGate> gate_;
};

struct Outcome {
  bool done = false;
  std::exception_ptr failure;
};

std::shared_ptr<Outcome> started(QCoro::Task<> task) {
  auto outcome = std::make_shared<Outcome>();
  [](QCoro::Task<> t, std::shared_ptr<Outcome> o) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (...) {
      o->failure = std::current_exception();
    }
    o->done = true;
  }(std::move(task), outcome);
  return outcome;
}

std::string failureText(const Outcome& outcome) {
  if (!outcome.failure) return "";
  try {
    std::rethrow_exception(outcome.failure);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// A backup started (from another window, say) while the location's password
// is being changed waits for the change and seals with the new password: its
// version lists whole, restores, and the next change still opens every file.
TEST_F(BackupServiceTest, ABackupDuringAPasswordChangeIsSealedWithTheNewPassword) {
  struct FastSeals {
    FastSeals() { setBackupSealWriteIterations(1000); }
    ~FastSeals() { setBackupSealWriteIterations(kBackupSealIterations); }
  } fastSeals;
  struct Case {
    const char* name;
    bool backedUpBefore;  // false: the backup during the change writes the vault's first "key"
  };
  const Case cases[] = {{"first backup of the vault", false}, {"later backup of the vault", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = std::string("rekey-") + (c.backedUpBefore ? "later" : "first");
    const fs::path root = disk() / prefix / "ostrel_backup";
    fs::create_directories(root);
    LocalBackupStorageBackend direct(root);
    initBackupLocation(direct, "old pw");
    const BackupLocation location =
        BackupLocation::s3(newBackupLocationId(), "https://s3.example.com", "team-backups", prefix, "eu-west-2");
    backups().secrets().saveLocationPassword(location.id, "old pw");
    backups().secrets().saveS3Credentials(location.id, S3BackupCredentials{"AKIAEXAMPLE", SecureBytes::fromText("x")});
    auto gate = std::make_shared<FlagGate>();
    backups().setS3Opener([root, gate](const BackupLocation&, const S3BackupCredentials&) {
      return std::make_shared<FlagGatedBackend>(root, gate);
    });
    Vault& vault = openNewVault(prefix);
    const std::string vaultId = vault.id();
    if (c.backedUpBefore) testing::runTask(backups().backupVault(location, vaultId, std::string("before")));

    auto change = started(backups().changeLocationPassword(location, "old pw", "new pw"));
    ASSERT_TRUE(testing::waitUntil([&] { return gate->arrivals > 0 || change->done; })) << "the change stalls";
    ASSERT_FALSE(change->done) << failureText(*change);
    auto backup = started(backups().backupVault(location, vaultId, std::string("during")));
    // It runs to its end, or queues behind the change.
    ASSERT_TRUE(testing::waitUntil([&] { return backup->done || backups().turns().waiting(location) > 0; }));
    gate->release();
    ASSERT_TRUE(testing::waitUntil([&] { return change->done && backup->done; }));
    EXPECT_EQ(failureText(*change), "");
    EXPECT_EQ(failureText(*backup), "");
    EXPECT_EQ(*testing::runTask(backups().locationPassword(location)), "new pw");

    backups().invalidateLocationListing(location.id);
    const std::vector<BackupVaultSnapshot> listing = testing::runTask(backups().listLocation(location, {}));
    ASSERT_EQ(listing.size(), 1u);
    // The test clock stands still: both versions carry one time.
    std::vector<std::optional<std::string>> comments;
    std::string during;
    for (const BackupEntrySnapshot& entry : listing[0].entries) {
      comments.push_back(entry.comment);
      if (entry.comment == "during") during = entry.entryKey;
    }
    std::sort(comments.begin(), comments.end());
    std::vector<std::optional<std::string>> expected{std::string("during")};
    if (c.backedUpBefore) expected.insert(expected.begin(), std::string("before"));
    ASSERT_EQ(comments, expected) << "every version lists with its meta";

    vault.addItem(json::object{{"title", "after the backup"}});
    vault.save();
    testing::runTask(backups().restoreEntry(false, location, during, vaultId));
    EXPECT_EQ(vault.itemsCount(), 1u);
    testing::runTask(backups().changeLocationPassword(location, "new pw", "third pw"));
  }
}

// Operations that wait for a storage's turn hold no worker: with more of
// them waiting behind a password change than there are workers, another job
// still runs, and once the change ends every one of them does.
TEST_F(BackupServiceTest, OperationsWaitingForAStoragesTurnHoldNoWorker) {
  const fs::path root = disk() / "turns" / "ostrel_backup";
  fs::create_directories(root);
  LocalBackupStorageBackend direct(root);
  initBackupLocation(direct, "old pw");
  const BackupLocation location =
      BackupLocation::s3(newBackupLocationId(), "https://s3.example.com", "team-backups", "turns", "eu-west-2");
  backups().secrets().saveLocationPassword(location.id, "old pw");
  backups().secrets().saveS3Credentials(location.id, S3BackupCredentials{"AKIAEXAMPLE", SecureBytes::fromText("x")});
  auto gate = std::make_shared<FlagGate>();
  backups().setS3Opener([root, gate](const BackupLocation&, const S3BackupCredentials&) {
    return std::make_shared<FlagGatedBackend>(root, gate);
  });
  const std::string vaultId = openNewVault("Turns").id();

  auto change = started(backups().changeLocationPassword(location, "old pw", "new pw"));
  ASSERT_TRUE(testing::waitUntil([&] { return gate->arrivals > 0 || change->done; })) << "the change stalls";
  ASSERT_FALSE(change->done) << failureText(*change);
  const int workers = appWorkers().maxThreadCount();
  std::vector<std::shared_ptr<Outcome>> waiting;
  for (int i = 0; i < workers; ++i) waiting.push_back(started(backups().deleteBackedUpVault(location, vaultId)));
  // Each in line; a worker that blocked for its turn would count here too.
  ASSERT_TRUE(testing::waitUntil([&] { return backups().turns().waiting(location) >= workers - 1; }));
  auto ran = std::make_shared<std::atomic<bool>>(false);
  appWorkers().start([ran] { *ran = true; });
  EXPECT_TRUE(testing::waitUntil([&] { return ran->load(); }, 10000)) << "a job queues behind those waiting for a turn";
  gate->release();
  const auto allDone = [&] {
    return change->done && std::all_of(waiting.begin(), waiting.end(), [](const auto& o) { return o->done; });
  };
  ASSERT_TRUE(testing::waitUntil(allDone));
  EXPECT_EQ(failureText(*change), "");
  for (const auto& outcome : waiting) EXPECT_EQ(failureText(*outcome), "");
  EXPECT_EQ(*testing::runTask(backups().locationPassword(location)), "new pw");
}

TEST_F(BackupServiceTest, ListingsAreCachedUntilInvalidated) {
  Vault& vault = openNewVault("Main");
  const BackupLocationAddResult added = testing::runTask(backups().addLocalLocation("loc pw", disk()));
  EXPECT_TRUE(testing::runTask(backups().listLocation(added.location, {})).empty());
  testing::runTask(backups().backupVault(added.location, vault.id(), std::nullopt));
  EXPECT_EQ(testing::runTask(backups().listLocation(added.location, {})).size(), 1u);
  // Another device's backup appears only after an invalidation.
  LocalBackupStorageBackend direct(added.location.rootPath);
  direct.write(std::string(43, 'A') + "/name", asBytes("Elsewhere"));
  EXPECT_EQ(testing::runTask(backups().listLocation(added.location, {})).size(), 1u);
  backups().invalidateLocationListing(added.location.id);
  EXPECT_EQ(testing::runTask(backups().listLocation(added.location, {})).size(), 2u);
  backups().invalidateLocationListing(added.location.id);
  EXPECT_THROW(testing::runTask(backups().listLocation(added.location, [] { return true; })), BackupListingCancelled);
  EXPECT_FALSE(backups().cachedListing(added.location.id).has_value());
}

TEST_F(BackupServiceTest, AddingAnExistingLocationNeedsItsPasswordAndUnreachableIsNotWrongPassword) {
  Vault& vault = openNewVault("Main");
  const BackupLocationAddResult first = testing::runTask(backups().addLocalLocation("loc pw", disk()));
  EXPECT_THROW(testing::runTask(backups().addLocalLocation("", disk() / "ostrel_backup")), ArgumentError);
  try {
    testing::runTask(backups().addLocalLocation("nope", disk()));
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_EQ(e.code(), BackupError::Code::wrongPassword);
  }
  const BackupLocationAddResult again = testing::runTask(backups().addLocalLocation("loc pw", disk()));
  EXPECT_FALSE(again.createdNew);
  EXPECT_NE(again.location.id, first.location.id);
  EXPECT_EQ(backups().locations().size(), 2u);

  fs::rename(disk(), disk().string() + "-unplugged");
  try {
    testing::runTask(backups().backupVault(first.location, vault.id(), std::nullopt));
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_EQ(e.code(), BackupError::Code::notReachable);
  }
  fs::rename(disk().string() + "-unplugged", disk());

  testing::runTask(backups().changeLocationPassword(first.location, "loc pw", "new pw"));
  EXPECT_EQ(*testing::runTask(backups().locationPassword(first.location)), "new pw");
  // The second registration still holds the old password: it no longer opens the flag.
  try {
    testing::runTask(backups().backupVault(again.location, vault.id(), std::nullopt));
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_EQ(e.code(), BackupError::Code::storedPasswordInvalid);
  }
  testing::runTask(backups().removeLocation(first.location, true));
  EXPECT_FALSE(fs::exists(disk() / "ostrel_backup"));
  EXPECT_FALSE(testing::runTask(backups().locationPassword(first.location)).has_value());
  EXPECT_EQ(backups().locations().size(), 1u);
}

}  // namespace
}  // namespace ostrel
