/*
 * Formats through to_chars, which ignores the locale; a result too long for the buffer becomes
 * "0".
 */
#include "core/utils/number_text.h"

#include <charconv>

namespace ostrel {

std::string fixedDecimalText(double value, int decimals) {
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

}  // namespace ostrel
