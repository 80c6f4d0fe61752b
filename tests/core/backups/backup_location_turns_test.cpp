#include "core/backups/backup_location_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace ostrel {
namespace {

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Two registrations of one folder or one bucket prefix write the same files,
// so they wait for each other; distinct storages never do.
TEST(BackupLocationTurnsTest, OneStorageIsOneTurnWhateverItsRegistration) {
  const BackupLocation folder = BackupLocation::local("a", "/m/ostrel_backup");
  const BackupLocation bucket = BackupLocation::s3("s", "https://s3.example.com", "team", "laptop", "eu-west-2");
  struct Case {
    const char* name;
    BackupLocation held;
    BackupLocation other;
    bool shared;
  };
  const Case cases[] = {
      {"one folder under two ids", folder, BackupLocation::local("b", "/m/ostrel_backup"), true},
      {"one folder spelt two ways", folder, BackupLocation::local("b", "/m/./x/../ostrel_backup/"), true},
      {"two folders", folder, BackupLocation::local("b", "/n/ostrel_backup"), false},
      {"one prefix under two ids", bucket,
       BackupLocation::s3("t", "https://s3.example.com", "team", " /laptop/ ", std::nullopt), true},
      {"two prefixes of one bucket", bucket,
       BackupLocation::s3("t", "https://s3.example.com", "team", "desk", "eu-west-2"), false},
      {"two buckets", bucket, BackupLocation::s3("t", "https://s3.example.com", "other", "laptop", "eu-west-2"), false},
      {"a folder and a bucket", folder, bucket, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupLocationTurns turns;
    std::optional<BackupLocationTurns::Turn> held;
    held.emplace(turns.take(c.held));
    std::atomic<bool> taken = false;
    std::thread other([&] {
      const BackupLocationTurns::Turn turn = turns.take(c.other);
      taken = true;
    });
    if (c.shared) {
      EXPECT_TRUE(eventually([&] { return turns.waiting(c.other) == 1; }));
      EXPECT_FALSE(taken);
      held.reset();
      EXPECT_TRUE(eventually([&] { return taken.load(); }));
    } else {
      EXPECT_TRUE(eventually([&] { return taken.load(); }));
      held.reset();
    }
    other.join();
    EXPECT_EQ(turns.waiting(c.other), 0);
  }
}

}  // namespace
}  // namespace ostrel
