#include "core/crypto/secret_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "core/crypto/secret_pages_reuse.h"

namespace ostrel {
namespace {

bool isMapped(const void* pages) {
  const bool mapped = ::msync(const_cast<void*>(pages), 4096, MS_ASYNC) == 0;
  EXPECT_TRUE(mapped || errno == ENOMEM);
  return mapped;
}

bool allZero(const std::uint8_t* bytes, std::size_t size) {
  return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

TEST(SecretPagesReuse, ABufferReleasedInsideTheScopeServesTheNextOneWipedAndTheScopeEndUnmapsIt) {
  constexpr std::size_t kSize = 3 * kHugePageSize + 100;
  const std::uint8_t* first = nullptr;
  {
    const SecretPagesReuse reuse;
    {
      SecretPageBuffer written(kSize);
      std::fill_n(written.data(), kSize, std::uint8_t{0xA5});
      first = written.data();
    }
    // Kept mapped, and the next buffer that fits reads as fresh pages do.
    EXPECT_TRUE(isMapped(first));
    SecretPageBuffer again(kSize - 7);
    EXPECT_EQ(again.data(), first);
    EXPECT_TRUE(allZero(again.data(), again.size()));
    std::fill_n(again.data(), again.size(), std::uint8_t{0x5A});
    // A larger one than is kept is mapped afresh, and the kept block goes first.
    const std::uint8_t* second = nullptr;
    {
      SecretPageBuffer small(100);
      second = small.data();
    }
    EXPECT_TRUE(isMapped(second));
    SecretPageBuffer larger(kSize + 4 * kHugePageSize);
    // Unmapped, unless the new mapping took its place (which needs it unmapped too).
    const bool tookItsPlace = larger.data() < second + kHugePageSize && second < larger.data() + larger.size();
    EXPECT_TRUE(tookItsPlace || !isMapped(second));
    EXPECT_TRUE(allZero(larger.data(), larger.size()));
  }
  EXPECT_FALSE(isMapped(first));
}

TEST(SecretPagesReuse, ASmallerBufferInAKeptBlockGivesBackThePagesPastItsNeed) {
  const SecretPagesReuse reuse;
  const std::uint8_t* block = nullptr;
  {
    SecretPageBuffer written(2 * kHugePageSize);
    std::fill_n(written.data(), written.size(), std::uint8_t{0xA5});
    block = written.data();
  }
  SecretPageBuffer small(100);
  ASSERT_EQ(small.data(), block);
  EXPECT_TRUE(allZero(small.data(), small.size()));
  // The second huge page is no longer resident: reuse does not raise the peak.
  std::vector<unsigned char> resident(kHugePageSize / 4096);
  ASSERT_EQ(::mincore(const_cast<std::uint8_t*>(block) + kHugePageSize, kHugePageSize, resident.data()), 0);
  EXPECT_TRUE(std::none_of(resident.begin(), resident.end(), [](unsigned char page) { return page & 1; }));
}

TEST(SecretPagesReuse, OutsideAScopeOrInsideANestedOneReleasedPagesFollowTheOutermost) {
  const std::uint8_t* released = nullptr;
  {
    SecretPageBuffer buffer(kHugePageSize);
    released = buffer.data();
  }
  EXPECT_FALSE(isMapped(released));
  {
    const SecretPagesReuse outer;
    {
      const SecretPagesReuse inner;
      SecretPageBuffer buffer(kHugePageSize);
      released = buffer.data();
    }
    EXPECT_TRUE(isMapped(released));  // the inner end leaves it to the outer
  }
  EXPECT_FALSE(isMapped(released));
}

bool allResident(const std::uint8_t* pages, std::size_t size) {
  std::vector<unsigned char> resident(size / 4096);
  EXPECT_EQ(::mincore(const_cast<std::uint8_t*>(pages), size, resident.data()), 0);
  return std::all_of(resident.begin(), resident.end(), [](unsigned char page) { return page & 1; });
}

bool canPopulate() {
  void* probe = mapSecretPages(kHugePageSize);
  const bool supported = ::madvise(probe, kHugePageSize, MADV_POPULATE_WRITE) == 0;
  unmapSecretPages(probe, kHugePageSize, 0);
  return supported;
}

// The owner writes the block from its start while helpers fault pages in,
// the whole block or all but the owner's first page: nothing written is
// lost, and every page ends up resident.
TEST(SecretPagesPrefault, FaultsTheBlockInWithoutChangingWhatTheOwnerWritesMeanwhile) {
  constexpr std::size_t kSize = 16 * kHugePageSize;
  for (const bool ownerFillsFromStart : {false, true}) {
    SCOPED_TRACE(ownerFillsFromStart ? "the owner fills the first page" : "helpers fill it all");
    auto* block = static_cast<std::uint8_t*>(mapSecretPages(kSize));
    ASSERT_NE(block, nullptr);
    {
      const SecretPagesPrefault prefault(block, kSize, ownerFillsFromStart);
      for (std::size_t i = 0; i < kSize; i += 512) block[i] = static_cast<std::uint8_t>(i / 512 % 251 + 1);
    }
    bool intact = true;
    for (std::size_t i = 0; i < kSize; ++i)
      intact = intact && block[i] == (i % 512 == 0 ? static_cast<std::uint8_t>(i / 512 % 251 + 1) : 0);
    EXPECT_TRUE(intact);
    EXPECT_TRUE(allResident(block, kSize));
    unmapSecretPages(block, kSize, kSize);
  }
}

TEST(SecretPagesPrefault, OnlyTheGivenPartIsFaultedInAndTheBlockMayGoRightAfter) {
  if (!canPopulate()) GTEST_SKIP() << "this kernel cannot populate pages (MADV_POPULATE_WRITE, Linux 5.14)";
  constexpr std::size_t kSize = 8 * kHugePageSize;
  auto* block = static_cast<std::uint8_t*>(mapSecretPages(kSize));
  ASSERT_NE(block, nullptr);
  {
    const SecretPagesPrefault prefault(block, 3 * kHugePageSize - 1);
    // The helper's work is not awaited by anything but the destructor, which stops it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!allResident(block, 3 * kHugePageSize) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(allResident(block, 3 * kHugePageSize));
  std::vector<unsigned char> rest((kSize - 3 * kHugePageSize) / 4096);
  ASSERT_EQ(::mincore(block + 3 * kHugePageSize, kSize - 3 * kHugePageSize, rest.data()), 0);
  EXPECT_TRUE(std::none_of(rest.begin(), rest.end(), [](unsigned char page) { return page & 1; }));
  // Stopped before it is done: the destructor waits, so unmapping at once is safe (ASan, TSan).
  std::optional<SecretPagesPrefault> stopped(std::in_place, block, kSize);
  stopped.reset();
  unmapSecretPages(block, kSize, 0);
  // A block that could not be mapped is no work.
  { const SecretPagesPrefault none(nullptr, kSize); }
}

TEST(SecretPagesPrefault, AnOwnerThatFillsFromTheStartKeepsItsFirstPageAndTheHelpersTakeTheRest) {
  if (!canPopulate()) GTEST_SKIP() << "this kernel cannot populate pages (MADV_POPULATE_WRITE, Linux 5.14)";
  constexpr std::size_t kSize = 6 * kHugePageSize;
  auto* block = static_cast<std::uint8_t*>(mapSecretPages(kSize));
  ASSERT_NE(block, nullptr);
  {
    const SecretPagesPrefault prefault(block, kSize, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!allResident(block + kHugePageSize, kSize - kHugePageSize) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(allResident(block + kHugePageSize, kSize - kHugePageSize));
  std::vector<unsigned char> first(kHugePageSize / 4096);
  ASSERT_EQ(::mincore(block, kHugePageSize, first.data()), 0);
  EXPECT_TRUE(std::none_of(first.begin(), first.end(), [](unsigned char page) { return page & 1; }));
  unmapSecretPages(block, kSize, 0);
}

}  // namespace
}  // namespace ostrel
