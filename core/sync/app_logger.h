#pragma once

// The error log of peer-to-peer sync: every sync failure that is not shown to
// the user as it happens is written here. Never pass a secret.

#include <optional>
#include <string_view>

namespace ostrel {

class AppLogger {
 public:
  // "🔷 P2PSYNC ❌ ERROR: " + message, then, with details, a second line
  // "🔷 P2PSYNC    Details: " + details; both to stderr.
  static void error(std::string_view message, std::optional<std::string_view> details = std::nullopt) noexcept;
};

}  // namespace ostrel
