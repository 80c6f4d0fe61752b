/*
 * Checks a storage backend that maps slash-separated keys to files below one root folder. Each
 * test starts with an empty root inside a temporary folder, which leaves room beside it where a
 * read, write or delete that escaped would show. The tests cover how keys resolve, how links are
 * refused, the plain store, list and delete calls, and streaming of large files.
 */
#include "core/backups/local_backup_storage_backend.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/backups/backup_errors.h"
#include "core/errors.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class LocalBackupBackendTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    root_ = dir() / "ostrel_backup";
    fs::create_directories(root_);
  }
  fs::path root_;
};

TEST_F(LocalBackupBackendTest, ResolvesKeysInsideTheRootOnly) {
  LocalBackupStorageBackend backend(root_);
  EXPECT_EQ(backend.absolutePath("a//b"), root_ / "a" / "b");
  // A key may contain .. as long as the result stays below the root: here a and .. cancel out and
  // leave c.
  EXPECT_EQ(backend.absolutePath("a/../c"), root_ / "c");
  // In the second key a cancels the first .. only; the second .. would climb above the root.
  for (const char* key : {"../x", "a/../../x"}) {
    try {
      backend.absolutePath(key);
      ADD_FAILURE() << key;
    } catch (const BackupError& e) {
      // The message quotes the key as it was passed in, not its resolved form.
      EXPECT_EQ(std::string(e.what()), std::string("invalid backup key: ") + key);
    }
  }
  EXPECT_THROW(backend.write("../escape", asBytes("x")), BackupError);
  EXPECT_FALSE(fs::exists(dir() / "escape"));
}

// A location on a stick or a share may hold links planted by someone else:
// none may lead a read, a write or a delete out of the root.
TEST_F(LocalBackupBackendTest, LinksInsideTheRootAreRefused) {
  const fs::path outside = dir() / "outside";
  fs::create_directories(outside / "2026-01-02T03-04-05Z");
  std::ofstream(outside / "secret") << "private";
  fs::create_directories(root_ / "v" / "t");
  fs::create_symlink(outside / "secret", root_ / "v" / "t" / "stolen");
  // The target does not exist, so a check that follows links would call this key free, and a plain
  // write would then create the file outside the root.
  fs::create_symlink(outside / "planted", root_ / "v" / "t" / "dangling");
  // Here the link is a folder in the middle of a key, so checking the last part of a path alone
  // would miss it.
  fs::create_directory_symlink(outside, root_ / "w");
  LocalBackupStorageBackend backend(root_);
  // Wrapping each call in a function lets one loop run operations with different signatures. Even
  // exists has to throw, since a plain answer would tell something about a file outside.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"read v/t/stolen", [&] { backend.read("v/t/stolen"); }},
      {"readInto v/t/stolen", [&] { backend.readInto("v/t/stolen", [](ByteView) {}); }},
      {"exists v/t/stolen", [&] { backend.exists("v/t/stolen"); }},
      {"write v/t/dangling", [&] { backend.write("v/t/dangling", asBytes("x")); }},
      {"write w/new", [&] { backend.write("w/new", asBytes("x")); }},
      {"read w/secret", [&] { backend.read("w/secret"); }},
      {"listChildren w", [&] { backend.listChildren("w"); }},
      {"deletePrefix w/2026-01-02T03-04-05Z", [&] { backend.deletePrefix("w/2026-01-02T03-04-05Z"); }},
  };
  for (const auto& [name, run] : cases) {
    try {
      run();
      ADD_FAILURE() << name << " went through a link";
    } catch (const BackupError& e) {
      // Comparing the code keeps a BackupError thrown for some other reason from passing as a
      // refusal.
      EXPECT_EQ(e.code(), BackupError::Code::invalidKey) << name;
    }
  }
  // An exception alone does not prove that nothing happened first, so the outside folder is
  // inspected too.
  EXPECT_TRUE(fs::is_directory(outside / "2026-01-02T03-04-05Z"));
  EXPECT_FALSE(fs::exists(outside / "planted"));
  EXPECT_FALSE(fs::exists(outside / "new"));
  // The links themselves are listed (and then refused), real entries still work.
  EXPECT_EQ(backend.listChildren("v/t"), (std::vector<std::string>{"dangling", "stolen"}));
  backend.write("v/t/vault", asBytes("data"));
  EXPECT_TRUE(backend.exists("v/t/vault"));
}

TEST_F(LocalBackupBackendTest, StoresListsAndDeletes) {
  LocalBackupStorageBackend backend(root_);
  backend.write("v/t/vault", asBytes("data"));
  backend.write("v/name", asBytes("n"));
  std::ofstream(root_ / "v" / ".DS_Store") << "x";
  // The list is sorted, as t was written before name, and the .DS_Store file is left out.
  EXPECT_EQ(backend.listChildren("v"), (std::vector<std::string>{"name", "t"}));
  // A missing prefix lists as empty, while reading a missing key below throws.
  EXPECT_TRUE(backend.listChildren("missing").empty());
  EXPECT_TRUE(backend.exists("v/name"));
  // Only files count as existing keys; v/t is a folder that holds one.
  EXPECT_FALSE(backend.exists("v/t"));
  EXPECT_EQ(backend.read("v/t/vault"), Bytes(asBytes("data").begin(), asBytes("data").end()));
  try {
    backend.read("/v/none");
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_STREQ(e.what(), "missing backup key: /v/none");
  }
  backend.deletePrefix("v/name");  // a file: left as it is
  EXPECT_TRUE(backend.exists("v/name"));
  backend.deletePrefix("v/t");
  EXPECT_FALSE(fs::exists(root_ / "v" / "t"));
  backend.deletePrefix("");
  EXPECT_FALSE(fs::exists(root_));
  // With the root folder gone, isReachable answers false and verifyConnection reports the same
  // state as a notReachable error.
  EXPECT_FALSE(backend.isReachable());
  try {
    backend.verifyConnection(true);
    FAIL();
  } catch (const BackupError& e) {
    EXPECT_EQ(e.code(), BackupError::Code::notReachable);
    EXPECT_STREQ(e.what(), "backup folder is not reachable");
  }
}

TEST_F(LocalBackupBackendTest, StreamsFilesInAndOut) {
  LocalBackupStorageBackend backend(root_);
  // The odd 17 bytes keep the size from being a multiple of any usual buffer size, so a short last
  // piece is covered as well.
  Bytes big(3 * 1024 * 1024 + 17);
  // The values wrap at 256 (index 9 gives 279, stored as 23), so neighbouring bytes differ and a
  // lost or shifted byte shows.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31);
  {
    std::ofstream out(dir() / "big", std::ios::binary);
    out.write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
  }
  backend.writeFromFile("v/t/file", dir() / "big");
  Bytes back;
  std::size_t pieces = 0;
  backend.readInto("v/t/file", [&](ByteView piece) {
    back.insert(back.end(), piece.begin(), piece.end());
    ++pieces;
  });
  EXPECT_EQ(back, big);
  // More than one piece proves that the file is streamed and not handed over in a single buffer.
  EXPECT_GT(pieces, 1u);
}

}  // namespace
}  // namespace ostrel
