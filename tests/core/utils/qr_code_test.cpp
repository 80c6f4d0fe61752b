#include "core/utils/qr_code.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

TEST(QrCodeTest, EncodesUpToTheScreenLimitAndRefusesWhatFitsNoSymbol) {
  EXPECT_FALSE(encodeQrText(""));
  const auto small = encodeQrText("bitcoin:A?amount=0.5");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->modules.size(), static_cast<std::size_t>(small->size * small->size));
  EXPECT_GE(small->size, 21);
  // Finder pattern corner: dark top-left module.
  EXPECT_TRUE(small->dark(0, 0));

  const auto atLimit = encodeQrText(std::string(kQrMaxPayloadLength, 'a'));
  ASSERT_TRUE(atLimit) << "the longest offered text must fit one code";
  EXPECT_LE(atLimit->size, 177);  // version 40 at most
  // Multi-byte text of the same length is more bytes than any symbol holds.
  std::string wide;
  for (std::size_t i = 0; i < kQrMaxPayloadLength; ++i) wide += "é";
  EXPECT_FALSE(encodeQrText(wide));
}

TEST(QrCodeTest, AGivenLevelIsUsedAsIs) {
  const std::string text(100, 'a');
  const auto low = encodeQrText(text, QrErrorCorrection::low);
  const auto high = encodeQrText(text, QrErrorCorrection::high);
  const auto best = encodeQrText(text);
  ASSERT_TRUE(low && high && best);
  EXPECT_LT(low->size, high->size) << "more correction needs a larger symbol";
  EXPECT_LE(low->size, best->size);
  // At level H the longest offered text no longer fits.
  EXPECT_FALSE(encodeQrText(std::string(kQrMaxPayloadLength, 'a'), QrErrorCorrection::high));
  EXPECT_TRUE(encodeQrText(std::string(kQrMaxPayloadLength, 'a'), QrErrorCorrection::low));
}

}  // namespace
}  // namespace ostrel
