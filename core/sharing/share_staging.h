#pragma once

// The disk side of handing bytes to the share sheet: each hand-off gets a
// private folder of its own inside the staging folder, named by the time in
// microseconds, and its one file is created there exclusively (0600) and
// flushed. The caller securely deletes the folder afterwards.

#include <filesystem>
#include <string_view>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

// A new 0700 folder directly inside `stagingRoot` (made when missing); a
// name already taken moves on to the next microsecond. IoError on failure.
std::filesystem::path createHandOffFolder(const std::filesystem::path& stagingRoot);

// folder/name with the bytes; the name must be one plain component (the
// safe-name rule). IoError on failure, ArgumentError for another name.
std::filesystem::path writeStagedFile(const std::filesystem::path& folder, std::string_view name, ByteView bytes);

}  // namespace ostrel
