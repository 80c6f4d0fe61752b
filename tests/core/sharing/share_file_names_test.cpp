/*
 * Checks, with fixed inputs and expected outputs, how a path is reduced to one file name component
 * and how a share file's name is built from such a path; both functions are called directly and
 * share no state.
 */
#include "core/sharing/share_file_names.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ShareFileNamesTest, SafeOriginalNameIsOnePlainComponent) {
  struct Case {
    std::string_view in, out;
  };
  for (const Case c : {
           Case{"report.pdf", "report.pdf"},
           Case{"a:b?.txt", "a_b_.txt"},
           Case{"..hidden", "hidden"},
           Case{"   ", "file"},
           Case{"dir/.env", "env"},
           Case{"x\\y.txt", "x_y.txt"},
           Case{"", "file"},
           Case{"/home/ana/docs/", "docs"},
           Case{"...", "file"},
           Case{" .x", "x"},   // trimmed first, then the dots go
           Case{". x", " x"},  // the dot goes, the blank after it stays
           Case{"a\nb\rc\td\x01", "a_b_c_d_"},
           Case{"<>|*\".txt", "_____.txt"},
       }) {
    EXPECT_EQ(securedShareSafeOriginalFileName(c.in), c.out) << c.in;
  }
}

TEST(ShareFileNamesTest, LongNamesAreCutOnACharacterBoundary) {
  std::string name;
  for (int i = 0; i < 200; ++i) name += "é";  // 400 bytes
  const std::string safe = securedShareSafeOriginalFileName(name);
  EXPECT_LE(safe.size(), kMaxSafeFileNameBytes);
  // Each é takes two bytes in UTF-8, so an even size shows that the cut did not leave half of one
  // at the end.
  EXPECT_EQ(safe.size() % 2, 0u);
  EXPECT_EQ(safe.substr(0, 2), "é");
}

TEST(ShareFileNamesTest, ShareFileNameDropsTheLastExtension) {
  EXPECT_EQ(shareFileNameForFile("report.final.pdf"), "report.final.ostrelshare");
  EXPECT_EQ(shareFileNameForFile("/tmp/dir/notes"), "notes.ostrelshare");
  // With the extension dropped, .env has an empty stem and falls back to file, whereas the table
  // above keeps env for the same name.
  EXPECT_EQ(shareFileNameForFile(".env"), "file.ostrelshare");
  EXPECT_EQ(shareFileNameForFile("a:b.txt"), "a_b.ostrelshare");
  EXPECT_LE(shareFileNameForFile(std::string(400, 'x') + ".txt").size(), kMaxSafeFileNameBytes);
}

}  // namespace
}  // namespace ostrel
