/*
 * Works out how a text is laid out for typing by hand: the width available, the cells and gaps of
 * the grid, the characters one by one and a hint for those easily confused. The functions share no
 * state; the line-break symbol that typeOnDeviceCharacters emits is the one typeOnDeviceHint
 * recognises.
 */
#include "core/utils/type_on_device_layout.h"

#include "core/crypto/secure_bytes.h"
#include "core/utils/text.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

inline constexpr std::string_view kLineBreakSymbol = "↵";

// A screen of 400 leaves 312, one of 600 is capped at 480.
double contentWidthForScreen(double screenWidth) {
  const double width = screenWidth - kTypeOnDeviceScreenMargin;
  if (!(width > 0)) return 0;  // also NaN
  return std::min(width, kTypeOnDeviceMaxContentWidth);
}

// Width 300 fits 2 groups with cells of (300 - 14) / 8 = 35.75. Width 264 also fits 2, but cells
// would be 31.25, so they stay at 32 and the gap shrinks to 8, the least it can become.
TypeOnDeviceGridLayout typeOnDeviceGridLayout(double width) {
  TypeOnDeviceGridLayout layout;
  if (!std::isfinite(width) || width <= 0) return layout;
  // A group of four of the smallest cells and its share of a narrowed gap.
  constexpr double kGroupStride = 136;
  layout.groupsPerRow = std::max(1, static_cast<int>(std::floor((width + 8) / kGroupStride)));
  const int groups = layout.groupsPerRow;
  // A single group has no gap to narrow, so its cells may fall below the minimum.
  if (groups == 1) {
    layout.cellWidth = std::min(width / kTypeOnDeviceCellsPerGroup, kTypeOnDeviceMaxCell);
    return layout;
  }
  const double cell = (width - (groups - 1) * kTypeOnDeviceGroupGap) / (kTypeOnDeviceCellsPerGroup * groups);
  if (cell < kTypeOnDeviceMinCell) {
    layout.cellWidth = kTypeOnDeviceMinCell;
    layout.groupGap = (width - kTypeOnDeviceCellsPerGroup * kTypeOnDeviceMinCell * groups) / (groups - 1);
  } else {
    layout.cellWidth = std::min(cell, kTypeOnDeviceMaxCell);
  }
  return layout;
}

// The text is a secret shown to be typed by hand: the code points are wiped,
// and the cells never reallocate, which would free an unwiped copy.
std::vector<std::string> typeOnDeviceCharacters(std::string_view text) {
  std::vector<std::string> out;
  std::u32string codePoints = utils::toUtf32(text);
  out.reserve(codePoints.size());
  for (std::size_t i = 0; i < codePoints.size(); ++i) {
    const char32_t c = codePoints[i];
    if (c == U'\r' || c == U'\n') {
      // Skips the LF of a CR LF pair, so the pair fills one cell.
      if (c == U'\r' && i + 1 < codePoints.size() && codePoints[i + 1] == U'\n') ++i;
      out.emplace_back(kLineBreakSymbol);
      continue;
    }
    out.push_back(utils::toUtf8(std::u32string(1, c)));
  }
  secureWipe(codePoints.data(), codePoints.size() * sizeof(char32_t));
  return out;
}

TypeOnDeviceHint typeOnDeviceHint(std::string_view character) {
  if (character == "0") return TypeOnDeviceHint::digitZero;
  if (character == "O") return TypeOnDeviceHint::letterCapitalO;
  if (character == "o") return TypeOnDeviceHint::letterSmallO;
  if (character == "1") return TypeOnDeviceHint::digitOne;
  if (character == "l") return TypeOnDeviceHint::lowerL;
  if (character == "I") return TypeOnDeviceHint::capitalI;
  if (character == "|") return TypeOnDeviceHint::pipe;
  if (character == " ") return TypeOnDeviceHint::space;
  if (character == kLineBreakSymbol) return TypeOnDeviceHint::lineBreak;
  return TypeOnDeviceHint::none;
}

}  // namespace ostrel
