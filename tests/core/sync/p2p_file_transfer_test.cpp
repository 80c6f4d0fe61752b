// A received file is placed chunk by chunk by index into the size its offer
// announced: anything that does not fit that shape refuses the transfer.

#include "core/sync/p2p_file_transfer.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/sync/channel_protocol.h"

namespace ostrel {
namespace {

// A chunk that is not the last must carry exactly this many bytes; one byte less is refused below.
constexpr std::size_t kChunk = kChunkPayloadMaxBytes;

// The arguments of one call to add, with the payload given by its length alone.
struct Step {
  std::int64_t index;
  bool isLast;
  std::size_t length;
};

struct ChunkCase {
  const char* name;
  std::int64_t fileSize;
  std::vector<Step> steps;
  // Outcome of the last step that ran, which is the refused step when a case stops early.
  IncomingFileChunks::Outcome last;
};

class IncomingFileChunksTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(IncomingFileChunksTest, EndsAsExpected) {
  const ChunkCase& c = GetParam();
  IncomingFileChunks chunks(c.fileSize);
  IncomingFileChunks::Outcome outcome = IncomingFileChunks::Outcome::accepted;
  for (const Step& step : c.steps) {
    // The fill byte is the low byte of the index, so -1 gives 0xFF. The content plays no part
    // here, since just the outcome is compared.
    const Bytes payload(step.length, static_cast<std::uint8_t>(step.index));
    outcome = chunks.add(step.index, step.isLast, payload);
    // A refusal ends the transfer, so later steps are not sent; a case that expects completion
    // then fails on the comparison below.
    if (outcome == IncomingFileChunks::Outcome::refused) break;
  }
  EXPECT_EQ(outcome, c.last);
}

// Sealed size = file size + 36: 61,440 bytes of file make 61,476 sealed, two chunks.
constexpr std::int64_t kTwoChunkFile = static_cast<std::int64_t>(kChunk);
// What the first chunk leaves over: 61,476 - 61,440 = 36 bytes.
constexpr std::size_t kSecond = 36;

// An empty file still seals to 36 bytes, so its single chunk is first and last at once. A file of
// two full chunks seals to 122,916 bytes, which leaves 36 for chunk 2; GapBeforeLast sends it with
// 72 and with chunk 1 still absent. LastFlagOnAMiddleChunk and LastChunkNotMarkedLast have the
// right index and length, so the flag alone decides them.
INSTANTIATE_TEST_SUITE_P(
    Shapes, IncomingFileChunksTest,
    ::testing::Values(
        ChunkCase{
            "InOrder", kTwoChunkFile, {{0, false, kChunk}, {1, true, kSecond}}, IncomingFileChunks::Outcome::complete},
        ChunkCase{"EmptyFile", 0, {{0, true, 36}}, IncomingFileChunks::Outcome::complete},
        ChunkCase{"OutOfOrderButWhole",
                  2 * kTwoChunkFile,
                  {{1, false, kChunk}, {0, false, kChunk}, {2, true, 36}},
                  IncomingFileChunks::Outcome::complete},
        ChunkCase{
            "Duplicate", kTwoChunkFile, {{0, false, kChunk}, {0, false, kChunk}}, IncomingFileChunks::Outcome::refused},
        ChunkCase{"GapBeforeLast",
                  2 * kTwoChunkFile,
                  {{0, false, kChunk}, {2, true, 72}},
                  IncomingFileChunks::Outcome::refused},
        ChunkCase{"ShortMiddleChunk", kTwoChunkFile, {{0, false, kChunk - 1}}, IncomingFileChunks::Outcome::refused},
        ChunkCase{"LongLastChunk",
                  kTwoChunkFile,
                  {{0, false, kChunk}, {1, true, kSecond + 1}},
                  IncomingFileChunks::Outcome::refused},
        ChunkCase{"IndexPastTheEnd", kTwoChunkFile, {{2, true, 10}}, IncomingFileChunks::Outcome::refused},
        ChunkCase{"NegativeIndex", kTwoChunkFile, {{-1, false, kChunk}}, IncomingFileChunks::Outcome::refused},
        ChunkCase{"LastFlagOnAMiddleChunk", kTwoChunkFile, {{0, true, kChunk}}, IncomingFileChunks::Outcome::refused},
        ChunkCase{"LastChunkNotMarkedLast",
                  kTwoChunkFile,
                  {{0, false, kChunk}, {1, false, kSecond}},
                  IncomingFileChunks::Outcome::refused},
        ChunkCase{"AnythingAfterCompletion", 0, {{0, true, 36}, {0, true, 36}}, IncomingFileChunks::Outcome::refused}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(IncomingFileChunks, PlacesEachChunkAtItsIndex) {
  IncomingFileChunks chunks(2 * kTwoChunkFile);  // 122,916 bytes sealed: three chunks
  EXPECT_EQ(chunks.chunkCount(), 3u);
  // Chunk 1 comes before chunk 0, and the fill bytes 2, 1 and 3 tell afterwards which chunk landed
  // where.
  EXPECT_EQ(chunks.add(1, false, Bytes(kChunk, 2)), IncomingFileChunks::Outcome::accepted);
  EXPECT_EQ(chunks.add(0, false, Bytes(kChunk, 1)), IncomingFileChunks::Outcome::accepted);
  EXPECT_EQ(chunks.add(2, true, Bytes(36, 3)), IncomingFileChunks::Outcome::complete);
  // Asserted, not just expected, because the lines below index into the buffer.
  ASSERT_EQ(chunks.sealed().size(), 2 * kChunk + 36);
  EXPECT_EQ(chunks.sealed().front(), 1);
  // First byte after chunk 0: it must still be 2 although chunk 0 was written later.
  EXPECT_EQ(chunks.sealed()[kChunk], 2);
  EXPECT_EQ(chunks.sealed().back(), 3);
}

TEST(IncomingFileChunks, RefusesAnnouncedSizesOutsideTheCap) {
  EXPECT_THROW(IncomingFileChunks(-1), ArgumentError);
  // The cap is inclusive: one byte more throws, while the size check below accepts the cap itself.
  EXPECT_THROW(IncomingFileChunks(kMaxP2pFileBytes + 1), ArgumentError);
  EXPECT_TRUE(isAcceptableP2pFileSize(kMaxP2pFileBytes));
}

}  // namespace
}  // namespace ostrel
