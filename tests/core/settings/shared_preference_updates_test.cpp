// Every key that workers read, change and write back, driven by overlapping
// writers that each build their own handle, as the pool workers do.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/backups/backup_location.h"
#include "core/settings/preferences.h"
#include "core/vault/vault_password_store.h"
#include "platform/fake/fake_preference_store.h"
#include "platform/fake/fake_secure_key_store.h"

namespace ostrel {
namespace {

// Reads hand the processor over before they answer, so a writer that reads
// without the update lock lets another writer's change slip in between.
class YieldingPreferenceStore : public platform::FakePreferenceStore {
 public:
  // The value is fetched before the yields, so by the time the caller gets it another thread may
  // have changed the key. Yielding first and reading afterwards would return a fresh value and
  // close the very gap these tests need.
  std::optional<std::string> getString(std::string_view key) override {
    std::optional<std::string> value = FakePreferenceStore::getString(key);
    for (int i = 0; i < 50; ++i) std::this_thread::yield();
    return value;
  }
};

struct SharedKeyCase {
  // Goes into SCOPED_TRACE, so a failure says which key lost a change.
  const char* name;
  // Adds `id` through a handle built for this one call.
  std::function<void(const Preferences&, const SecureKeyStore&, const std::string& id)> add;
  // What the stored key holds now.
  std::function<std::set<std::string>(const Preferences&, const SecureKeyStore&)> stored;
};

std::vector<SharedKeyCase> sharedKeyCases() {
  return {
      {"remembered vault passwords",
       [](const Preferences& prefs, const SecureKeyStore& keys, const std::string& id) {
         // The store is a temporary that ends with this statement, so writers share no store
         // object. Whatever keeps them apart has to live outside the handle.
         VaultPasswordStore(keys, prefs).setRememberEnabled(id, true);
       },
       [](const Preferences& prefs, const SecureKeyStore&) {
         return VaultPasswordStore::decodeRememberedIds(prefs.getString(kRememberPasswordIdsKey));
       }},
      {"backup locations",
       [](const Preferences& prefs, const SecureKeyStore&, const std::string& id) {
         // The path is derived from the id, "t0-3" giving "/backups/t0-3", so no two writers offer
         // the same location.
         BackupLocationPrefs(prefs).addLocation(BackupLocation::local(id, "/backups/" + id));
       },
       [](const Preferences& prefs, const SecureKeyStore&) {
         // Threads append in an unpredictable order, so the ids are compared as a set.
         std::set<std::string> ids;
         for (const BackupLocation& location : BackupLocationPrefs(prefs).getLocations()) ids.insert(location.id);
         return ids;
       }},
      {"a raw preference list",
       [](const Preferences& prefs, const SecureKeyStore&, const std::string& id) {
         // The new text is built from the text passed in, not from an earlier read of the key. The
         // first writer stores "t0-0" and the next makes it "t0-0,t1-0". Ids hold no comma, so the
         // list splits back cleanly.
         prefs.update("test_list", [&](std::optional<std::string> text) { return text ? *text + "," + id : id; });
       },
       [](const Preferences& prefs, const SecureKeyStore&) {
         std::set<std::string> ids;
         const std::string text = prefs.getString("test_list").value_or("");
         size_t start = 0;
         // The empty check keeps a missing key from yielding one empty id. Because start may equal
         // the size, a stray trailing comma would add an empty id and fail the comparison.
         while (start <= text.size() && !text.empty()) {
           // find gives npos for the last entry and min turns that into the end of the text. For
           // "a,b" the ends are 1 and 3, and start then becomes 4, which stops the loop.
           const size_t comma = std::min(text.find(',', start), text.size());
           ids.insert(text.substr(start, comma - start));
           start = comma + 1;
         }
         return ids;
       }},
  };
}

// Six threads with 25 ids each must leave 150 distinct ids. Nothing is ever removed, so a missing
// id means one writer stored a list it had read before another's change.
TEST(SharedPreferenceUpdatesTest, OverlappingWritersLoseNoChange) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 25;
  for (const SharedKeyCase& c : sharedKeyCases()) {
    SCOPED_TRACE(c.name);
    // A new backend for each case starts the key empty, and every thread of that case writes to
    // this one backend.
    auto backend = std::make_shared<YieldingPreferenceStore>();
    const Preferences prefs(backend);
    const SecureKeyStore keys(std::make_shared<platform::FakeSecureKeyStore>());
    std::set<std::string> expected;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kPerThread; ++i) expected.insert("t" + std::to_string(t) + "-" + std::to_string(i));
      // t is captured by value because the loop changes it while threads run. The references stay
      // valid because all threads are joined before the loop body ends.
      threads.emplace_back([&c, &prefs, &keys, t] {
        for (int i = 0; i < kPerThread; ++i) c.add(prefs, keys, "t" + std::to_string(t) + "-" + std::to_string(i));
      });
    }
    // Joining comes before the read, so every write is finished, and before the vector goes, since
    // destroying a joinable std::thread ends the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(c.stored(prefs, keys), expected);
  }
}

// The case users met: remembering turned on for one vault (a restore) while
// another vault's switch is turned off, each on its own worker.
TEST(SharedPreferenceUpdatesTest, RememberOnAndOffOverlapWithoutLosingEither) {
  auto backend = std::make_shared<YieldingPreferenceStore>();
  const Preferences prefs(backend);
  const SecureKeyStore keys(std::make_shared<platform::FakeSecureKeyStore>());
  constexpr int kCount = 60;
  std::set<std::string> expected;
  // The "old" ids are all stored before either thread starts, so every switch-off has something to
  // remove.
  for (int i = 0; i < kCount; ++i) {
    VaultPasswordStore(keys, prefs).setRememberEnabled("old" + std::to_string(i), true);
    expected.insert("new" + std::to_string(i));
  }
  // The two threads touch different ids, so any interleaving must end with just the sixty "new"
  // ones. A lost addition shows as a missing "new" id, a lost removal as an "old" id that is still
  // there.
  std::thread on([&] {
    for (int i = 0; i < kCount; ++i)
      VaultPasswordStore(keys, prefs).setRememberEnabled("new" + std::to_string(i), true);
  });
  std::thread off([&] {
    for (int i = 0; i < kCount; ++i)
      VaultPasswordStore(keys, prefs).setRememberEnabled("old" + std::to_string(i), false);
  });
  on.join();
  off.join();
  EXPECT_EQ(VaultPasswordStore::decodeRememberedIds(prefs.getString(kRememberPasswordIdsKey)), expected);
}

TEST(SharedPreferenceUpdatesTest, UpdateRemovesOnNothingAndReportsRefusedWrites) {
  auto backend = std::make_shared<platform::FakePreferenceStore>();
  const Preferences prefs(backend);
  prefs.update("k", [](std::optional<std::string> text) {
    EXPECT_FALSE(text.has_value());
    return std::optional<std::string>("v");
  });
  EXPECT_EQ(backend->valueOf("k"), "v");
  // An empty optional from the callback deletes the key; it does not store an empty string.
  prefs.update("k", [](std::optional<std::string>) { return std::optional<std::string>(); });
  EXPECT_FALSE(backend->valueOf("k").has_value());
  // Writes stay refused from here on, so the cases that need a working store come first.
  backend->setFailWrites(true);
  EXPECT_THROW(prefs.update("k", [](std::optional<std::string>) { return std::optional<std::string>("w"); }), IoError);
  // A handle built without a store throws as well, even though this callback only hands its input
  // back.
  EXPECT_THROW(Preferences().update("k", [](std::optional<std::string> t) { return t; }), IoError);
}

}  // namespace
}  // namespace ostrel
