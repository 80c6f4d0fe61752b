/*
 * Picks the reader for a detected source and returns the tree it builds. The file path entry loads
 * the bytes and passes them to the byte entry, which chooses in two stages: sources read from raw
 * bytes first, then those whose bytes must first decode as UTF-8 text. A JSON document kept from
 * detection is used in place of a second parse.
 */
#include "core/import_export/import_pipeline.h"

#include <boost/json/value.hpp>

#include "core/import_export/foreign_formats.h"
#include "core/import_export/ostrel_formats.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

namespace json = boost::json;

// The test the 1PUX reader makes to read a file as its export data alone.
bool isJsonPath(std::string_view pathText) { return utils::toLowerText(pathText).ends_with(".json"); }

}  // namespace

ImportedTree parseImportFile(const std::filesystem::path& file, const DetectResult& detected) {
  // Returns before the read, so an unknown source gives no read error even when the file is
  // missing.
  if (detected.source == ImportSource::unknown) return {};
  Bytes bytes = readImportFile(file);
  // Declared after `bytes`, so it is destroyed first, while the buffer still exists, also when a
  // reader throws.
  const WipedOnExit wiped(bytes);
  return parseImportBytes(bytes, file.string(), detected);
}

ImportedTree parseImportBytes(ByteView bytes, std::string_view pathText, const DetectResult& detected) {
  const std::string& sep = detected.separator;
  switch (detected.source) {
    case ImportSource::bitwardenZip:
      return parseBitwardenZip(bytes);
    case ImportSource::onePassword1Pux:
      // A saved export.data: the document detection parsed, when it kept it.
      if (isJsonPath(pathText)) {
        // Null when no document was kept: control then falls through to the reader that takes the
        // bytes.
        if (const std::shared_ptr<const json::value> root = takeKeptDocument(detected, bytes)) {
          (void)utf8TextOf(bytes);
          return parseOnePasswordExportData(*root);
        }
      }
      return parseOnePassword1Pux(bytes, pathText);
    // Answered before the decode below, so bytes that are not text still give an empty tree.
    case ImportSource::unknown:
      return {};
    default:
      break;
  }
  const std::string_view text = utf8TextOf(bytes);
  switch (detected.source) {
    case ImportSource::bitwardenJson:
      // `root` shares ownership, so the document outlives the parse.
      if (const std::shared_ptr<const json::value> root = takeKeptDocument(detected, bytes)) {
        return parseBitwardenJsonDocument(*root);
      }
      return parseBitwardenJson(text);
    case ImportSource::bitwardenCsv:
      return parseBitwardenCsv(text, sep);
    case ImportSource::onePasswordCsv:
      return parseOnePasswordCsv(text, sep);
    case ImportSource::lastPassCsv:
      return parseLastPassCsv(text, sep);
    case ImportSource::zohoVaultCsv:
      return parseZohoVaultCsv(text, sep, false);
    case ImportSource::zohoVaultGeneralCsv:
      return parseZohoVaultCsv(text, sep, true);
    case ImportSource::ostrelJson:
      return parseOstrelJson(text);
    case ImportSource::ostrelYaml:
      return parseOstrelYaml(text);
    case ImportSource::ostrelCsv:
      return parseOstrelCsv(text, sep);
    case ImportSource::ostrelMarkdown:
      return parseOstrelMarkdown(text);
    default:
      return {};
  }
}

}  // namespace ostrel
