#pragma once

// The link to open for a text, and colour text.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::utils {

// The link to open for a text: "mailto:" + text for a text with "@" and no
// "//"; "http://" + text for any other text without "//"; else the text.
// (A text with "//" is never turned into mailto: it is a URL that happens to
// hold an "@".) Opening is the App's job.
std::string buildLinkForOpening(std::string_view text);

// Channels as reals from 0 to 1.
struct Color {
  double alpha = 1.0;
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
  static Color fromArgb8(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b);
  static Color fromArgb32(std::uint32_t argb);
};

// Eight lowercase hex digits AARRGGBB; each channel is scaled by 255 and cut
// toward zero (a colour built from 8-bit channels gives them back exactly).
std::string colorToHex(const Color& color);
std::string colorToHex(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace ostrel::utils
