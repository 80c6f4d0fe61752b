#include "app/bridge/extension_activity_log.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/fake_secure_key_store.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::waitUntil;

// A store that answers writes but not reads while failReads is on, as a
// Secret Service does that times out once.
class ReadFailingStore : public platform::FakeSecureKeyStore {
 public:
  platform::KeyStoreRead read(std::string_view key) override {
    ++reads;
    if (failReads) return platform::KeyStoreRead::unavailable("read refused");
    return FakeSecureKeyStore::read(key);
  }
  std::atomic<bool> failReads{false};
  std::atomic<int> reads{0};
};

bridge::ExtensionActivityEntry search(std::int64_t ts, std::string detail) {
  return {
      ts, bridge::ExtensionActivityKind::search, "p1", "Work laptop", std::nullopt, std::nullopt, std::move(detail)};
}

std::vector<std::string> details(const std::vector<bridge::ExtensionActivityEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.detail.value_or(""));
  return out;
}

struct ActivityLogFixture {
  ActivityLogFixture() {
    bridge::ExtensionActivityEntries history;
    history.record(search(1, "old one"));
    history.record(search(2, "old two"));
    store->seed(std::string(bridge::kActivityLogKey), history.serialize());
  }
  std::vector<std::string> stored() const {
    bridge::ExtensionActivityEntries entries;
    entries.loadFrom(store->valueOf(std::string(bridge::kActivityLogKey)).value_or("[]"));
    return details(entries.entries());
  }
  void settle() {
    auto flushed = capture(log.flush());
    ASSERT_TRUE(waitUntil([&] { return flushed->done; }));
  }

  std::shared_ptr<ReadFailingStore> store = std::make_shared<ReadFailingStore>();
  ExtensionActivityLog log{SecureKeyStore(store)};
};

TEST(ExtensionActivityLogTest, AFailedReadNeverLetsNewEntriesReplaceTheStoredHistory) {
  ActivityLogFixture f;
  f.store->failReads = true;
  auto loaded = capture(f.log.load());
  ASSERT_TRUE(waitUntil([&] { return loaded->done; }));
  EXPECT_FALSE(loaded->value);
  EXPECT_FALSE(f.log.isLoaded());

  // Recorded meanwhile: shown, but nothing is written over what is stored.
  // The read it starts fails again, and is over before anyone waits for the
  // log: a flush then has nothing to wait for.
  QSignalSpy over(&f.log, &ExtensionActivityLog::idle);
  f.log.record(search(3, "new"));
  ASSERT_TRUE(waitUntil([&] { return f.store->reads >= 2 && over.count() > 0; }));
  f.settle();
  EXPECT_EQ(details(f.log.entries()), (std::vector<std::string>{"new"}));
  EXPECT_EQ(f.stored(), (std::vector<std::string>{"old one", "old two"}));

  // The next write reads again first: the history, then what came since.
  f.store->failReads = false;
  f.log.record(search(4, "newer"));
  ASSERT_TRUE(waitUntil([&] { return f.log.isLoaded(); }));
  f.settle();
  const std::vector<std::string> all{"old one", "old two", "new", "newer"};
  EXPECT_EQ(details(f.log.entries()), all);
  EXPECT_EQ(f.stored(), all);
}

TEST(ExtensionActivityLogTest, ClearSaysWhetherTheEmptyLogWasStored) {
  ActivityLogFixture f;
  auto loaded = capture(f.log.load());
  ASSERT_TRUE(waitUntil([&] { return loaded->done; }));
  ASSERT_TRUE(loaded->value);

  f.store->setFailWrites(true);
  auto refused = capture(f.log.clear());
  ASSERT_TRUE(waitUntil([&] { return refused->done; }));
  EXPECT_FALSE(refused->value);
  EXPECT_EQ(f.stored(), (std::vector<std::string>{"old one", "old two"}));

  f.store->setFailWrites(false);
  auto cleared = capture(f.log.clear());
  ASSERT_TRUE(waitUntil([&] { return cleared->done; }));
  EXPECT_TRUE(cleared->value);
  EXPECT_TRUE(f.stored().empty());
}

}  // namespace
}  // namespace ostrel
