// A received file lands in the chosen folder under one plain, safe name,
// never over a file already there, and a failed write leaves nothing.

#include "core/sharing/received_file_save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/errors.h"
#include "core/utils/files.h"
#include "tests/support/unwritable_folder.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// A private folder for one case.
struct TempDir {
  TempDir() {
    static int counter = 0;
    // The process id separates test programs running at once and the counter separates cases
    // within one. Leftovers from an earlier run that had the same id are cleared before use.
    path_ =
        fs::temp_directory_path() / ("ostrel-received-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // Owner rights come back first, because a folder without write permission cannot be emptied.
    // Errors go into ec, since an exception leaving a destructor would end the program.
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path path_;
};

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // directory_iterator promises no order, so the names are sorted to make comparisons stable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReceivedFileSave, OfferedNamesBecomeOnePlainNameInsideTheFolder) {
  const struct {
    const char* offered;
    const char* saved;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"/abs/olute/name.txt", "name.txt"},
      {".bashrc", "bashrc"},
      {"a\\b:c*d", "a_b_c_d"},
      {"bell\x07.txt", "bell_.txt"},
      {"..", "file"},
  };
  // Only the last path part is kept, a leading dot is dropped, and separators or control
  // characters turn into "_". When nothing usable remains, as with "..", the name is "file".
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path written = saveReceivedFile(dir.path(), c.offered, asBytes("x"));
    EXPECT_EQ(written, dir.path() / c.saved) << c.offered;
    // Each case has its own folder, so this listing shows that one file was written and no
    // temporary file stayed beside it.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{c.saved}) << c.offered;
  }
}

TEST(ReceivedFileSave, ATakenNameGetsANumberAndTheOldFileStays) {
  TempDir dir;
  utils::writeFile(dir.path() / "photo.jpg", asBytes("old"));
  utils::writeFile(dir.path() / "photo (1).jpg", asBytes("older"));
  // The plain name and number 1 are both taken, so the count goes on to 2. The number sits before
  // the extension; a name without one, like README below, gets it at the end.
  EXPECT_EQ(saveReceivedFile(dir.path(), "photo.jpg", asBytes("new")), dir.path() / "photo (2).jpg");
  EXPECT_EQ(saveReceivedFile(dir.path(), "README", asBytes("a")), dir.path() / "README");
  EXPECT_EQ(saveReceivedFile(dir.path(), "README", asBytes("b")), dir.path() / "README (1)");
  const Bytes old = utils::readFile(dir.path() / "photo.jpg");
  EXPECT_EQ(std::string(old.begin(), old.end()), "old");
  const Bytes fresh = utils::readFile(dir.path() / "photo (2).jpg");
  EXPECT_EQ(std::string(fresh.begin(), fresh.end()), "new");
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "photo (2).jpg").c_str(), &info), 0);
  // The mask strips the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ReceivedFileSave, AFolderThatCannotBeWrittenFailsWithNothingLeft) {
  TempDir dir;
  const fs::path locked = dir.path() / "locked";
  fs::create_directory(locked);
  testing::UnwritableFolder unwritable(locked);
  // If the folder could still be written, the save would succeed and the check below would fail
  // for the wrong reason.
  if (!unwritable.held()) GTEST_SKIP() << "this file system keeps no immutable flag for the rights we run with";
  EXPECT_THROW(saveReceivedFile(locked, "a.txt", asBytes("x")), IoError);
  // Released before the test ends, so that TempDir can delete the folder.
  unwritable.release();
  EXPECT_TRUE(namesIn(locked).empty());
  // A missing target folder is an error; it is not created on the way.
  EXPECT_THROW(saveReceivedFile(dir.path() / "missing", "a.txt", asBytes("x")), IoError);
}

}  // namespace
}  // namespace ostrel
