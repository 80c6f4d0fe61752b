/*
 * Covers the small pieces around a transfer: the text of sizes and dates, records that are copied
 * to change them, the log format and the storage folder. The log test reads standard error, and
 * the folder test swaps the application's directories, so both touch state shared by the whole
 * process and put it back.
 */
#include "core/sync/p2p_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app_dirs.h"
#include "core/errors.h"
#include "core/sync/app_logger.h"
#include "core/sync/p2p_storage_paths.h"
#include "tests/core/sync/sync_test_support.h"

namespace ostrel {
namespace {

TEST(P2PFormatTest, FileSizesChangeUnitAtTheBoundaries) {
  // The unit is chosen from the byte count before rounding: 1048575 is still below 1024 * 1024, so
  // it stays in KB and rounds up to "1024.00 KB". In the last row 10486 / 1048576 is about 0.01,
  // which gives 5.01.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {5 * 1048576 + 10486, "5.01 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatP2PFileSize(bytes), text) << bytes;
}

TEST(P2PFormatTest, DatesPadOnlyTheMinute) {
  // Month 3 and day 5 come out as "5/3": the day is written first, and seconds are dropped.
  EXPECT_EQ(formatP2PDate({2024, 3, 5, 9, 7, 0, 0}), "5/3/2024 9:07");
  EXPECT_EQ(formatP2PDate({2025, 12, 31, 23, 5, 59, 0}), "31/12/2025 23:05");
  EXPECT_EQ(formatP2PDate({2026, 1, 1, 0, 0, 0, 0}), "1/1/2026 0:00");
}

TEST(P2PRecordsTest, StatusAndChunkUpdatesMakeNewRecords) {
  const ChatMessage line{std::nullopt, {}, true, true, "a.txt", 3, "t1", FileTransferStatus::pending};
  const ChatMessage done = line.withStatus(FileTransferStatus::completed);
  EXPECT_EQ(line.status, FileTransferStatus::pending);
  EXPECT_EQ(done.status, FileTransferStatus::completed);
  EXPECT_EQ(done.transferId, "t1");

  PendingFileTransfer incoming{"t1", "a.txt", 3, {}, true, SecureBytes{1, 2}};
  // Sealed bytes go into a copy, which must also bring the file key along, or the received file
  // could not be opened from the new record.
  const PendingFileTransfer grown = incoming.withSealed({9, 9});
  EXPECT_TRUE(incoming.sealed.empty());
  EXPECT_EQ(grown.sealed, (Bytes{9, 9}));
  ASSERT_TRUE(grown.fileKey);
  EXPECT_TRUE(constantTimeEquals(*grown.fileKey, SecureBytes{1, 2}));
}

TEST(AppLoggerTest, WritesOneLineWithoutDetailsAndTwoWithThem) {
  ::testing::internal::CaptureStderr();
  AppLogger::error("sealForPeer failed");
  // Reading the captured text also ends the capture, so the second message needs a capture of its
  // own.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "🔷 P2PSYNC ❌ ERROR: sealForPeer failed\n");
  ::testing::internal::CaptureStderr();
  AppLogger::error("Error loading trusted devices", "bad JSON");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "🔷 P2PSYNC ❌ ERROR: Error loading trusted devices\n🔷 P2PSYNC    Details: bad JSON\n");
}

TEST(P2PStoragePathsTest, TheStorageFolderIsMadeOnFirstUseAndStaysTheSame) {
  testing::TempFolder root;
  // The directories are a process-wide setting; they are saved here and restored at the end so
  // that later tests do not see the temporary folder.
  const AppDirectories saved = appDirectories();
  setAppDirectories({root.path() / "support" / "ostrel-vault", root.path() / "cache"});
  const std::filesystem::path first = P2PStoragePaths::getStorageDir();
  // Asking for the path is what creates the folder, including its missing parent "support".
  EXPECT_TRUE(std::filesystem::is_directory(first));
  EXPECT_EQ(P2PStoragePaths::getStorageDir(), first);
  EXPECT_EQ(first, root.path() / "support" / "ostrel-vault");
  // Without a support folder the identity is kept nowhere, least of all in
  // the working folder.
  setAppDirectories({});
  EXPECT_THROW(P2PStoragePaths::getStorageDir(), IoError);
  setAppDirectories(saved);
}

}  // namespace
}  // namespace ostrel
