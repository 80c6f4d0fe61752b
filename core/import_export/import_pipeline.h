#pragma once

// The dispatch from a detected source to its reader.

#include <filesystem>

#include "core/import_export/import_detect.h"
#include "core/import_export/import_model.h"

namespace ostrel {

// Reads the file and hands it to the reader of the detected source; an
// unknown source gives an empty tree. Read, decode and reader errors propagate.
ImportedTree parseImportFile(const std::filesystem::path& file, const DetectResult& detected);
// The same for bytes already read.
ImportedTree parseImportBytes(ByteView bytes, std::string_view pathText, const DetectResult& detected);

}  // namespace ostrel
