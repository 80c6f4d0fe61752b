#pragma once

// Reading a ZIP archive held in memory. The central directory is checked
// before anything is inflated: at most kMaxZipEntries entries and
// kMaxZipTotalSize bytes declared in all; each entry is then read to exactly
// its declared size (and its checksum), so an archive that lies about its
// sizes fails instead of inflating without end.

#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

inline constexpr std::size_t kMaxZipEntries = 10'000;
inline constexpr std::uint64_t kMaxZipTotalSize = 1ull << 30;

struct ZipEntry {
  std::string name;  // "/" separators, as stored
  bool isDirectory = false;
  Bytes bytes;
};

// Names of the entries in archive order, without inflating anything.
// FormatError when the bytes are not a ZIP archive or break the limits.
std::vector<std::string> listZipEntryNames(ByteView archive);

// Every entry with its content, in archive order. FormatError as above, and
// for an entry that does not inflate to its declared size and checksum.
std::vector<ZipEntry> readZipArchive(ByteView archive);

}  // namespace ostrel
