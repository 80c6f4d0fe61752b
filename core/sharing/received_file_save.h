#pragma once

// A file received from another device, written into the folder its user
// chose: under the safe form of the offered name, never over a file there.

#include <filesystem>
#include <string_view>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

// Writes `bytes` into `folder` under the safe form of `offeredName` (its last
// component, no separators, control characters or leading dots), or, when
// that name is taken, "name (1).ext", "name (2).ext", …: never over an
// existing file. The bytes go to a private temporary file first (0600,
// fsync), which then takes the name without replacing anything, so a failure
// leaves no partial file behind. Returns the path written; Error otherwise.
std::filesystem::path saveReceivedFile(const std::filesystem::path& folder, std::string_view offeredName,
                                       ByteView bytes);

}  // namespace ostrel
