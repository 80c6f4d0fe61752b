/*
 * Feeds the import tests and picks the results apart. Archives built by zipOf or sample files read
 * by fixtureText go as bytes into importBytes, which detects the format and hands that result on
 * to the parser with the same bytes and path. The lookups then search the finished tree by label
 * or title and return pointers into it, so the tree must outlive what they return.
 */
#pragma once

// Builds the import files the tests read: ZIP archives made in memory with
// libzip, and texts as bytes.

#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto/secure_bytes.h"

namespace ostrel::testing {

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Entries in order; a name ending in "/" is a directory.
inline Bytes zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open_from_source");
  // zip_close releases the archive's hold on the source, so this extra reference keeps the buffer
  // alive to be read back below; zip_source_free gives it up.
  zip_source_keep(buffer);
  for (const auto& [name, content] : entries) {
    if (name.ends_with('/')) {
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The last argument, 0, leaves the text's memory with the caller. libzip reads it when the
    // archive is closed, so the entries must stay unchanged until then.
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      throw std::runtime_error("zip_file_add");
    }
  }
  // The archive is written into the buffer here; before this call the buffer holds none of the
  // entries.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  Bytes out(static_cast<std::size_t>(size));
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

}  // namespace ostrel::testing

#include <fstream>
#include <sstream>

#include "core/import_export/import_detect.h"
#include "core/import_export/import_pipeline.h"

namespace ostrel::testing {

inline std::string fixtureText(const std::string& name) {
  std::ifstream in(std::string(OSTREL_TEST_DATA_DIR) + "/core/import_export/fixtures/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Detects and reads the bytes as the import flow does.
inline ImportedTree importBytes(const Bytes& bytes, const std::string& path, ImportSource expected) {
  const DetectResult detected = detectImportBytes(bytes, path);
  if (detected.source != expected) throw std::runtime_error("detected " + importSourceName(detected.source));
  return parseImportBytes(bytes, path, detected);
}

// Returns the first field with the label, or null when there is none. A second field of the same
// label goes unnoticed here, so tests about repeated names compare labelsOf or count values.
inline const ImportedField* fieldOf(const ImportedBlock& block, std::string_view label) {
  for (const ImportedField& f : block.fields) {
    if (f.label == label) return &f;
  }
  return nullptr;
}

inline const ImportedItem* itemTitled(const ImportedTree& tree, std::string_view title) {
  for (const ImportedItem& item : tree.items) {
    if (item.title == title) return &item;
  }
  return nullptr;
}

inline std::vector<std::string> labelsOf(const ImportedBlock& block) {
  std::vector<std::string> out;
  for (const ImportedField& f : block.fields) out.emplace_back(f.label);
  return out;
}

}  // namespace ostrel::testing
