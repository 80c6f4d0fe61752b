#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// A name safe to write as one file name: the part after the last "/", the
// characters \ / : * ? " < > | CR LF made "_", trimmed, leading dots removed;
// `fallback` when nothing is left. Never a path.
std::string safeBaseFileName(std::string_view name, std::string_view fallback = "file");

}  // namespace ostrel
