#pragma once

#include <filesystem>

class QWidget;

namespace ostrel {

// Shows a folder in the desktop's file manager: its parent folder opens, with
// the folder among its entries. The path goes to the desktop as a file URL,
// never through a shell. When nothing takes it (no file manager), an error
// toast says so; false then.
bool revealInFileManager(QWidget* context, const std::filesystem::path& folder);

}  // namespace ostrel
