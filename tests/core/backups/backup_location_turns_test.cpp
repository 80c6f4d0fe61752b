#include "core/backups/backup_location_turns.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ostrel {
namespace {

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
    BackupLocationTurns::Turn held;
    turns.take(c.held, [&](BackupLocationTurns::Turn turn) { held = std::move(turn); });
    ASSERT_TRUE(held.held()) << "a free storage is granted at once";
    BackupLocationTurns::Turn other;
    turns.take(c.other, [&](BackupLocationTurns::Turn turn) { other = std::move(turn); });
    EXPECT_EQ(other.held(), !c.shared);
    EXPECT_EQ(turns.waiting(c.other), c.shared ? 1 : 0);
    held.release();
    EXPECT_TRUE(other.held());
    EXPECT_EQ(turns.waiting(c.other), 0);
  }
}

// Those that wait are served in the order they asked, each once the one
// before has ended; a turn outliving its queue ends quietly, and a storage
// passed by all is free again.
TEST(BackupLocationTurnsTest, WaitersAreServedInTurnAndTheStorageIsFreedByTheLast) {
  const BackupLocation folder = BackupLocation::local("a", "/m/ostrel_backup");
  auto turns = std::make_unique<BackupLocationTurns>();
  std::vector<int> served;
  std::vector<BackupLocationTurns::Turn> holding(4);
  for (int i = 0; i < 4; ++i) {
    turns->take(folder, [&, i](BackupLocationTurns::Turn turn) {
      served.push_back(i);
      holding[static_cast<std::size_t>(i)] = std::move(turn);
    });
  }
  EXPECT_EQ(served, std::vector<int>{0});
  EXPECT_EQ(turns->waiting(folder), 3);
  holding[0].release();
  EXPECT_EQ(served, (std::vector<int>{0, 1}));
  // A waiter that drops its turn at once passes it straight on.
  turns->take(folder, [&](BackupLocationTurns::Turn) { served.push_back(9); });
  holding[1].release();
  holding[2].release();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3}));
  holding[3].release();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 9}));
  EXPECT_EQ(turns->waiting(folder), 0);
  BackupLocationTurns::Turn again;
  turns->take(folder, [&](BackupLocationTurns::Turn turn) { again = std::move(turn); });
  EXPECT_TRUE(again.held()) << "the last one frees the storage";
  turns.reset();
  again.release();
}

}  // namespace
}  // namespace ostrel
