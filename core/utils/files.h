#pragma once

// Whole-file access: read, atomic replace, delete.

#include "core/crypto/secure_bytes.h"

#include <filesystem>
#include <string_view>

namespace ostrel::utils {

// Whole file; IoError naming the operation and path on any failure.
Bytes readFile(const std::filesystem::path& path);

// Replaces the file atomically: sibling temporary "." + name + ".<random>.tmp",
// fsync, rename over the target, fsync the folder. A failure leaves the old
// file intact and removes the temporary. Logs "writeFile " + path.
void writeFile(const std::filesystem::path& path, ByteView bytes);

// Deletes a file; a missing file raises IoError.
void deleteFile(const std::filesystem::path& path);

// Deletes a directory and its content (symbolic links inside are removed,
// never followed); a missing directory raises IoError.
void deleteFolder(const std::filesystem::path& path);

// True for the temporary names writeFile uses, so listings and copies skip them.
bool isAtomicWriteTempName(std::string_view leafName) noexcept;

}  // namespace ostrel::utils
