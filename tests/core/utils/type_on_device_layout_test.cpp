/*
 * Checks the content width, the grid layout and the splitting of text into symbols against tables
 * of exact results. The tests call the functions directly and share no state, so their order does
 * not matter. NaN, infinite and negative widths are among the inputs, because they must still give
 * a usable layout.
 */
#include "core/utils/type_on_device_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ostrel {
namespace {

TEST(TypeOnDeviceLayoutTest, ContentWidthKeepsTheDialogMarginsAndACap) {
  // Margins take 88 off the screen: 400 gives 312, 568 just reaches the cap of 480, and 88 or less
  // gives 0.
  const std::pair<double, double> cases[] = {
      {568, 480}, {1200, 480}, {400, 312}, {89, 1}, {88, 0}, {10, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (auto [screen, content] : cases) EXPECT_EQ(contentWidthForScreen(screen), content) << screen;
}

TEST(TypeOnDeviceLayoutTest, GridFitsWholeGroupsOfFourIntoTheWidth) {
  struct Case {
    double width;
    int groups;
    double cell, gap;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // At 290, two groups share what one gap leaves: (290 - 14) / 8 = 34.5. At 264, eight cells of 32
  // take 256, so the gap shrinks to 8.
  const Case cases[] = {
      {480, 3, 36, 14},                                        // wide: cells capped at 36
      {312, 2, 36, 14},   {264, 2, 32, 8},                     // cells raised to 32 squeeze the gap
      {290, 2, 34.5, 14}, {200, 1, 36, 14}, {100, 1, 25, 14},  // one group: a quarter of the width
      {0, 1, 36, 14},     {-5, 1, 36, 14},  {inf, 1, 36, 14}, {std::nan(""), 1, 36, 14},
  };
  for (const Case& c : cases) {
    const auto layout = typeOnDeviceGridLayout(c.width);
    EXPECT_EQ(layout.groupsPerRow, c.groups) << c.width;
    EXPECT_DOUBLE_EQ(layout.cellWidth, c.cell) << c.width;
    EXPECT_DOUBLE_EQ(layout.groupGap, c.gap) << c.width;
    // Widths such as 0 and -5 still report cells of 36, which cannot fit them, so narrow widths
    // skip this check.
    if (std::isfinite(c.width) && c.width >= 4 * 32) {
      EXPECT_LE(layout.groupsPerRow * 4 * layout.cellWidth + (layout.groupsPerRow - 1) * layout.groupGap,
                c.width + 1e-9)
          << "a row fits its width";
    }
  }
}

TEST(TypeOnDeviceLayoutTest, SplitsIntoCodePointsWithLineBreaksAsOneSymbol) {
  using V = std::vector<std::string>;
  // "\r\n" must count as one break, not two.
  EXPECT_EQ(typeOnDeviceCharacters("a\r\nb\rc\nd"), (V{"a", "↵", "b", "↵", "c", "↵", "d"}));
  EXPECT_EQ(typeOnDeviceCharacters("😀é"), (V{"😀", "é"}));
  EXPECT_TRUE(typeOnDeviceCharacters("").empty());
  EXPECT_EQ(typeOnDeviceHint("0"), TypeOnDeviceHint::digitZero);
  EXPECT_EQ(typeOnDeviceHint("O"), TypeOnDeviceHint::letterCapitalO);
  EXPECT_EQ(typeOnDeviceHint("l"), TypeOnDeviceHint::lowerL);
  EXPECT_EQ(typeOnDeviceHint(" "), TypeOnDeviceHint::space);
  EXPECT_EQ(typeOnDeviceHint("↵"), TypeOnDeviceHint::lineBreak);
  EXPECT_EQ(typeOnDeviceHint("x"), TypeOnDeviceHint::none);
}

}  // namespace
}  // namespace ostrel
