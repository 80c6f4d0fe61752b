#include "core/import_export/import_detect.h"

#include <algorithm>
#include <array>

#include "core/errors.h"
#include "core/import_export/csv_reader.h"
#include "core/import_export/foreign_json_text.h"
#include "core/import_export/import_model.h"
#include "core/import_export/zip_archive.h"
#include "core/utils/files.h"
#include "core/utils/json_access.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view asText(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

std::string_view firstLine(std::string_view text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The names of a lower-cased header line, unquoted and trimmed.
std::vector<std::string> headerNames(std::string_view header, char separator) {
  std::vector<std::string> names;
  const std::vector<std::vector<std::string>> rows = readCsvRows(header, separator);
  if (rows.empty()) return names;
  for (const std::string& cell : rows.front()) names.push_back(utils::trimText(cell));
  return names;
}

bool hasName(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

ImportSource csvSourceOfHeader(std::string_view header, char separator) {
  if (contains(header, "password name") && contains(header, "secretdata")) return ImportSource::zohoVaultCsv;
  // Older Zoho Vault exports name their columns "Secret Name" ... "ChamberName".
  if (contains(header, "secret name") && contains(header, "secretdata")) return ImportSource::zohoVaultCsv;
  if (contains(header, "password name") && contains(header, "password url")) return ImportSource::zohoVaultGeneralCsv;
  // The 1Password 8 header starts "Title,Url,Username,Password,OTPAuth".
  if (contains(header, "title,website,username,password") || header.starts_with("title,url,username,password")) {
    return ImportSource::onePasswordCsv;
  }
  if (header.starts_with("url,username,password") || (header.starts_with("url,") && contains(header, ",grouping"))) {
    return ImportSource::lastPassCsv;
  }
  if (contains(header, "login_uri") || (contains(header, "folder") && contains(header, "login_password")) ||
      (contains(header, "collections") && contains(header, "login_password"))) {
    return ImportSource::bitwardenCsv;
  }
  if (contains(header, "path,title,tags,block_type")) return ImportSource::ostrelCsv;
  if (header.empty()) return ImportSource::unknown;
  const std::vector<std::string> names = headerNames(header, separator);
  // Every 1Password version names its columns its own way: "title" and
  // "url" (4), "Url" and "Type" (6), "URL" with "label(id)" columns (7 for
  // Mac), "TITLE" and "URLS" (7 for Windows), "Url" and "OTPAuth" (8).
  if (hasName(names, "title") && (hasName(names, "url") || hasName(names, "urls") || hasName(names, "website")) &&
      (hasName(names, "username") || hasName(names, "password"))) {
    return ImportSource::onePasswordCsv;
  }
  // Zoho Vault's three-column export: user name and password stand in
  // unnamed cells after these.
  if (hasName(names, "secret name") && hasName(names, "secret url") && !hasName(names, "secretdata")) {
    return ImportSource::zohoVaultGeneralCsv;
  }
  return ImportSource::unknown;
}

std::optional<ImportSource> jsonSource(const json::value& root) {
  const json::object* object = root.if_object();
  if (!object) return std::nullopt;
  if (const json::value* marker = object->if_contains("ostrel"); marker && marker->is_object()) {
    const json::value* schema = marker->get_object().if_contains("schema");
    if (schema && jsonToInt64(*schema) == 1 && !schema->is_bool()) return ImportSource::ostrelJson;
  }
  // A password-protected export has no items to look at; its reader says why it cannot be read.
  if (const json::value* encrypted = object->if_contains("encrypted");
      encrypted && encrypted->is_bool() && encrypted->get_bool() && object->contains("encKeyValidation_DO_NOT_EDIT")) {
    return ImportSource::bitwardenJson;
  }
  if (const json::value* items = object->if_contains("items"); items && items->is_array()) {
    const json::array& list = items->get_array();
    if (!list.empty() && list.front().is_object() && list.front().get_object().contains("type")) {
      return ImportSource::bitwardenJson;
    }
  }
  if (const json::value* accounts = object->if_contains("accounts"); accounts && accounts->is_array()) {
    return ImportSource::onePassword1Pux;
  }
  return std::nullopt;
}

std::size_t hashOfBytes(ByteView bytes) noexcept { return std::hash<std::string_view>{}(asText(bytes)); }

// JSON's own white space: what its parser skips anyway.
bool isJsonSpace(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::string extensionOf(std::string_view pathText) {
  const std::size_t dot = pathText.rfind('.');
  if (dot == std::string_view::npos) return {};
  return utils::toLowerText(pathText.substr(dot + 1));
}

}  // namespace

std::string_view importSourceLabel(ImportSource source) noexcept {
  switch (source) {
    case ImportSource::bitwardenJson:
      return "Bitwarden (JSON)";
    case ImportSource::bitwardenCsv:
      return "Bitwarden (CSV)";
    case ImportSource::bitwardenZip:
      return "Bitwarden (ZIP)";
    case ImportSource::onePassword1Pux:
      return "1Password (1PUX)";
    case ImportSource::onePasswordCsv:
      return "1Password (CSV)";
    case ImportSource::lastPassCsv:
      return "LastPass (CSV)";
    case ImportSource::zohoVaultCsv:
      return "Zoho Vault (CSV)";
    case ImportSource::zohoVaultGeneralCsv:
      return "Zoho Vault (General CSV)";
    case ImportSource::ostrelJson:
      return "Ostrel (JSON)";
    case ImportSource::ostrelYaml:
      return "Ostrel (YAML)";
    case ImportSource::ostrelCsv:
      return "Ostrel (CSV)";
    case ImportSource::ostrelMarkdown:
      return "Ostrel (Markdown)";
    case ImportSource::unknown:
      break;
  }
  return "Unknown";
}

std::string importSourceName(ImportSource source) {
  static constexpr std::array<std::string_view, 13> kNames = {
      "bitwardenJson", "bitwardenCsv",        "bitwardenZip", "onePassword1Pux", "onePasswordCsv", "lastPassCsv",
      "zohoVaultCsv",  "zohoVaultGeneralCsv", "ostrelJson",   "ostrelYaml",      "ostrelCsv",      "ostrelMarkdown",
      "unknown"};
  return "ImportSource." + std::string(kNames[static_cast<std::size_t>(source)]);
}

Bytes readImportFile(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > kMaxImportFileSize) throw IoError(std::string(kImportFileTooLargeMessage));
  Bytes bytes = utils::readFile(path);
  if (bytes.size() > kMaxImportFileSize) throw IoError(std::string(kImportFileTooLargeMessage));
  return bytes;
}

std::string decodeUtf8Lenient(ByteView bytes) { return utils::toValidUtf8(asText(bytes)); }

std::string_view utf8TextOf(ByteView bytes) {
  std::string_view text = asText(bytes);
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (!utils::isValidUtf8(text)) throw FormatError("the file is not valid UTF-8 text");
  return text;
}

std::string decodeUtf8Strict(ByteView bytes) { return std::string(utf8TextOf(bytes)); }

bool isZipBytes(ByteView bytes) noexcept {
  return bytes.size() >= 4 && bytes[0] == 80 && bytes[1] == 75 && (bytes[2] == 3 || bytes[2] == 5 || bytes[2] == 7);
}

bool looksLikeCsv(std::string_view text) {
  const std::string_view line = firstLine(text);
  return line.find_first_of(",;\t") != std::string_view::npos;
}

std::string detectCsvSeparator(std::string_view text) {
  const std::string_view line = firstLine(text);
  if (line.empty()) return ",";
  char best = ',';
  std::size_t bestCount = 0;
  for (char candidate : {',', ';', '\t', '|'}) {
    const std::size_t count = static_cast<std::size_t>(std::count(line.begin(), line.end(), candidate)) + 1;
    if (count > bestCount) {
      best = candidate;
      bestCount = count;
    }
  }
  return std::string(1, best);
}

std::shared_ptr<const json::value> takeKeptDocument(const DetectResult& detected, ByteView bytes) {
  const std::optional<DetectResult::KeptDocument>& kept = detected.document;
  if (!kept || !kept->root || kept->size != bytes.size() || kept->hash != hashOfBytes(bytes)) return nullptr;
  return std::move(kept->root);
}

DetectResult detectImportFormat(const std::filesystem::path& path) {
  Bytes bytes = readImportFile(path);
  const WipedOnExit wiped(bytes);
  return detectImportBytes(bytes, path.string());
}

DetectResult detectImportBytes(ByteView bytes, std::string_view pathText) {
  DetectResult result;
  result.preview = decodeUtf8Lenient(bytes.subspan(0, std::min<std::size_t>(bytes.size(), 200)));
  const std::string extension = extensionOf(pathText);

  // Why a file that says what it is did not read; shown when nothing else places it.
  std::optional<std::string> damage;
  if (extension == "zip" || extension == "1pux" || isZipBytes(bytes)) {
    try {
      const std::vector<std::string> names = listZipEntryNames(bytes);
      auto has = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };
      if (has("export.data") && has("export.attributes")) {
        result.source = ImportSource::onePassword1Pux;
        return result;
      }
      for (const std::string& name : names) {
        if (name.ends_with("data.json")) {
          result.source = ImportSource::bitwardenZip;
          return result;
        }
      }
    } catch (const Error& error) {
      // Not an archive after all: the text stages decide.
      damage = error.what();
    }
  }

  std::string_view raw = asText(bytes);
  if (raw.starts_with(kBom)) raw.remove_prefix(kBom.size());
  // Valid text (the usual case) is trimmed without a mended copy first.
  std::string mended;
  const WipedOnExit wipedMended(mended);
  if (!utils::isValidUtf8(raw)) mended = utils::toValidUtf8(raw);
  // Well-formed either way: trimmed in place, never copied.
  const std::string_view text = utils::trimWellFormedText(mended.empty() ? raw : std::string_view(mended)).value_or("");

  if (extension == "json" || extension == "1pif" || text.starts_with("{")) {
    std::optional<std::string> jsonDamage;
    json::value root;
    try {
      root = foreign_json::parseDocument(text);
    } catch (const Error& error) {
      jsonDamage = error.what();
    }
    if (std::optional<ImportSource> source = jsonDamage ? std::nullopt : jsonSource(root)) {
      result.source = *source;
      // Kept for the reader when it would parse the same document from the
      // same text: well-formed, and trimmed of JSON white space only.
      const std::size_t lead = static_cast<std::size_t>(text.data() - raw.data());
      const bool sameText =
          mended.empty() && isJsonSpace(raw.substr(0, lead)) && isJsonSpace(raw.substr(lead + text.size()));
      if (sameText && (*source == ImportSource::bitwardenJson || *source == ImportSource::onePassword1Pux)) {
        result.document = DetectResult::KeptDocument{.root = std::make_shared<const json::value>(std::move(root)),
                                                     .size = bytes.size(),
                                                     .hash = hashOfBytes(bytes)};
      }
      return result;
    }
    // An archive's own damage says more than its bytes failing as JSON.
    if (!damage) damage = std::move(jsonDamage);
  }
  if ((extension == "yaml" || extension == "yml" || text.starts_with("ostrel:")) && contains(text, "ostrel:") &&
      contains(text, "schema:")) {
    result.source = ImportSource::ostrelYaml;
    return result;
  }
  // A CSV export whose cells hold "# Item:" is still that CSV: a ".csv" file
  // with a known header is read as CSV before the Markdown marker is tested.
  const std::string header = utils::toLowerText(firstLine(text));
  if (extension == "csv") {
    const std::string separator = detectCsvSeparator(text);
    const ImportSource csv = csvSourceOfHeader(header, separator.front());
    if (csv != ImportSource::unknown) {
      result.source = csv;
      result.separator = separator;
      return result;
    }
  }
  if (text.starts_with("# Ostrel") || contains(text, "# Item:")) {
    result.source = ImportSource::ostrelMarkdown;
    return result;
  }
  if (extension == "csv" || looksLikeCsv(text)) {
    result.separator = detectCsvSeparator(text);
    result.source = csvSourceOfHeader(header, result.separator.front());
  }
  if (result.source == ImportSource::unknown) result.damage = std::move(damage);
  return result;
}

}  // namespace ostrel
