#pragma once

// File names for what is shared and received. A name that came from another
// program or device is reduced to one plain component before it reaches the
// disk or a save dialog.

#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::size_t kMaxSafeFileNameBytes = 255;

// The last component of a path (trailing "/" ignored), with "\", "/", ":",
// "*", "?", '"', "<", ">", "|" and every control character turned into "_",
// trimmed, without leading dots, cut to 255 bytes on a character boundary;
// "file" when nothing is left.
std::string securedShareSafeOriginalFileName(std::string_view pathOrName);

// The name of the share file for a shared file: its name without the last
// extension, made safe, with ".ostrelshare" ("report.final.pdf" gives
// "report.final.ostrelshare").
std::string shareFileNameForFile(std::string_view fileName);

}  // namespace ostrel
