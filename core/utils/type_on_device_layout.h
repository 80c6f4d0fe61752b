#pragma once

// Layout of a value shown character by character for typing it by hand on
// another device: numbered cells in groups of four.

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

inline constexpr double kTypeOnDeviceMaxContentWidth = 480;
inline constexpr double kTypeOnDeviceScreenMargin = 88;  // 24 outside the dialog, 20 inside, each side
inline constexpr int kTypeOnDeviceCellsPerGroup = 4;
inline constexpr double kTypeOnDeviceGroupGap = 14;
inline constexpr double kTypeOnDeviceMinCell = 32;
inline constexpr double kTypeOnDeviceMaxCell = 36;
inline constexpr double kTypeOnDeviceRowGap = 12;

// The dialog content's width on a screen (window) this wide: 0 .. 480.
double contentWidthForScreen(double screenWidth);

struct TypeOnDeviceGridLayout {
  int groupsPerRow = 1;
  double cellWidth = kTypeOnDeviceMaxCell;
  double groupGap = kTypeOnDeviceGroupGap;
};
TypeOnDeviceGridLayout typeOnDeviceGridLayout(double width);

// The text as the cells show it, one entry per character (a code point):
// CR LF and lone CRs become one line break, shown as "↵".
std::vector<std::string> typeOnDeviceCharacters(std::string_view text);

// Characters that are easily confused, for which the cell adds a hint.
enum class TypeOnDeviceHint {
  none,
  digitZero,
  letterCapitalO,
  letterSmallO,
  digitOne,
  lowerL,
  capitalI,
  pipe,
  space,
  lineBreak
};
TypeOnDeviceHint typeOnDeviceHint(std::string_view character);

}  // namespace ostrel
