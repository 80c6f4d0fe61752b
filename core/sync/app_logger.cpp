#include "core/sync/app_logger.h"

#include <cstdio>
#include <string>

namespace ostrel {
namespace {

constexpr std::string_view kPrefix = "🔷 P2PSYNC";

}  // namespace

void AppLogger::error(std::string_view message, std::optional<std::string_view> details) noexcept {
  try {
    std::string text(kPrefix);
    text.append(" ❌ ERROR: ").append(message).push_back('\n');
    if (details) text.append(kPrefix).append("    Details: ").append(*details).push_back('\n');
    // One write, so that lines of two threads never interleave.
    std::fwrite(text.data(), 1, text.size(), stderr);
  } catch (...) {
  }
}

}  // namespace ostrel
