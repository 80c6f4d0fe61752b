#pragma once

#include <string_view>

namespace ostrel::log {

// One line to stderr, prefixed by a category ("vault", "crypto", ...).
// Never pass a secret: log lines are not protected.
void info(std::string_view category, std::string_view message);
void warn(std::string_view category, std::string_view message);

}  // namespace ostrel::log
