#pragma once

// One plain file-name component from a name that came from outside (an
// export file, another device): never a path, never hidden, never a device.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::size_t kMaxSafeFileNameBytes = 255;

// The last component of a path, trailing "/" ignored.
std::string lastPathComponent(std::string_view path);

// "\", "/", ":", "*", "?", '"', "<", ">", "|" and every control character made "_".
std::string replaceUnsafeFileNameCharacters(std::string name);

// At most maxBytes bytes, never splitting a UTF-8 sequence.
std::string cutUtf8(std::string text, std::size_t maxBytes);

// The last component, unsafe characters replaced, trimmed, without leading
// dots, cut to 255 bytes on a character boundary; `fallback` when nothing is left.
std::string safeBaseFileName(std::string_view pathOrName, std::string_view fallback = "file");

}  // namespace ostrel
