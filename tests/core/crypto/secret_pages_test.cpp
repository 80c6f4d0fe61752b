#include "core/crypto/secret_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

}  // namespace
}  // namespace ostrel
