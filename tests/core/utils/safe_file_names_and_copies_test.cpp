// Names from outside reduced to one plain component, and the durable copy
// that import and backups use for attachments.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/errors.h"
#include "core/utils/files.h"
#include "core/utils/safe_file_name.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  const char* from;
  const char* expected;
};

// Only the last path component survives, separators and control characters inside it become "_",
// and leading dots and blanks go. If nothing is left, the fallback name is used, "file" unless the
// caller passes another.
TEST(SafeBaseFileNameTest, KeepsOnePlainComponent) {
  const std::string tooLong = std::string(254, 'a') + "\xC3\xA9";  // 256 bytes, the last character cut whole
  const NameCase cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"dir/sub/", "sub"},
      {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {"line\nbreak\x01\x7f", "line_break__"},
      {"  ...hidden  ", "hidden"},
      {"...", "file"},
      {"", "file"},
      {"/", "file"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(safeBaseFileName(c.from), c.expected) << c.from;
  // Keeping 255 bytes would leave the first half of a two-byte character, so the result stops at
  // 254 and stays valid UTF-8.
  EXPECT_EQ(safeBaseFileName(tooLong), std::string(254, 'a'));
  EXPECT_EQ(safeBaseFileName("..", "attachment"), "attachment");
}

class CopyFileDurablyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart; the removal below clears
    // what an earlier run with the same id may have left.
    dir_ = fs::temp_directory_path() / ("ostrel-copy-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CopyFileDurablyTest, CopiesInPiecesIntoANewPrivateFile) {
  Bytes content((std::size_t{1} << 20) * 2 + 17);  // crosses the piece size
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31);
  utils::writeFile(dir_ / "source", content);
  utils::copyFileDurably(dir_ / "source", dir_ / "copy");
  EXPECT_EQ(utils::readFile(dir_ / "copy"), content);
  // Only the owner may read and write. The mask limits the comparison to the nine ordinary
  // permission bits.
  EXPECT_EQ(fs::status(dir_ / "copy").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  std::size_t pieces = 0, total = 0;
  utils::readFileInPieces(dir_ / "copy", [&](ByteView piece) {
    ++pieces;
    total += piece.size();
  });
  // 2 MiB and 17 bytes arrive as two full pieces of 1 MiB and a last one of 17 bytes.
  EXPECT_EQ(pieces, 3u);
  EXPECT_EQ(total, content.size());
}

TEST_F(CopyFileDurablyTest, NeverOverwritesNorFollowsALink) {
  utils::writeFile(dir_ / "source", asBytes("new"));
  utils::writeFile(dir_ / "existing", asBytes("old"));
  EXPECT_THROW(utils::copyFileDurably(dir_ / "source", dir_ / "existing"), IoError);
  // The refused copy must also leave the old content alone, so a file truncated before the error
  // would fail here.
  EXPECT_EQ(utils::readFile(dir_ / "existing"), Bytes({'o', 'l', 'd'}));

  fs::create_symlink(dir_ / "source", dir_ / "link");
  EXPECT_THROW(utils::copyFileDurably(dir_ / "link", dir_ / "fromLink"), IoError);
  // A link as the source is refused before the target file exists, so no empty file stays behind.
  EXPECT_FALSE(fs::exists(dir_ / "fromLink"));
  fs::create_symlink(dir_ / "elsewhere", dir_ / "dangling");
  EXPECT_THROW(utils::copyFileDurably(dir_ / "source", dir_ / "dangling"), IoError);
  // Opening through the dangling link would have created the file it points to.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  EXPECT_THROW(utils::copyFileDurably(dir_ / "missing", dir_ / "other"), IoError);
}

}  // namespace
}  // namespace ostrel
