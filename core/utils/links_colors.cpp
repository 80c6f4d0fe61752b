/*
 * Chooses a link scheme for a text, and converts colours between 8-bit channels, channels as reals
 * and hex text.
 */
#include "core/utils/links_colors.h"

#include "core/errors.h"
#include "core/log.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace ostrel::utils {

namespace fs = std::filesystem;

std::string buildLinkForOpening(std::string_view text) {
  const bool hasSlashes = text.find("//") != std::string_view::npos;
  if (!hasSlashes && text.find('@') != std::string_view::npos) return "mailto:" + std::string(text);
  if (!hasSlashes) return "http://" + std::string(text);
  return std::string(text);
}

Color Color::fromArgb8(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return Color{a / 255.0, r / 255.0, g / 255.0, b / 255.0};
}

Color Color::fromArgb32(std::uint32_t argb) {
  // The casts keep the low eight bits, so 0x80FF0000 gives alpha 0x80 and red 0xFF.
  return fromArgb8(static_cast<std::uint8_t>(argb >> 24), static_cast<std::uint8_t>(argb >> 16),
                   static_cast<std::uint8_t>(argb >> 8), static_cast<std::uint8_t>(argb));
}

namespace {
unsigned channelTo8(double c) {
  // Written as a negated comparison because NaN fails every ordering test and would slip past c <=
  // 0.
  if (!(c > 0.0)) return 0;  // also NaN
  if (c >= 1.0) return 255;
  const double v = c * 255.0;
  // Cuts rather than rounds: 0.5 scales to 127.5 and gives 127, or "7f".
  double t = std::trunc(v);
  // c = n/255 may scale back to n - 1e-14; that is the channel n, not n - 1.
  if (v - t > 1.0 - 1e-9) t += 1.0;
  return static_cast<unsigned>(t);
}
}  // namespace

std::string colorToHex(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Eight digits and the terminating zero.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", a, r, g, b);
  return buf;
}

std::string colorToHex(const Color& color) {
  return colorToHex(
      static_cast<std::uint8_t>(channelTo8(color.alpha)), static_cast<std::uint8_t>(channelTo8(color.red)),
      static_cast<std::uint8_t>(channelTo8(color.green)), static_cast<std::uint8_t>(channelTo8(color.blue)));
}

}  // namespace ostrel::utils
