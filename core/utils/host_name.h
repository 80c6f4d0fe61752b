#pragma once

#include <string>

namespace ostrel::utils {

inline constexpr const char* kUnknownDeviceName = "Unknown Device";

// The machine's host name, trimmed; empty when it cannot be read.
std::string hostName();

}  // namespace ostrel::utils
