#pragma once

// Which exporter wrote an import file, decided from its contents, its
// extension and, for CSV, the words of its header line.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"

namespace boost::json {
class value;
}  // namespace boost::json

namespace ostrel {

enum class ImportSource {
  bitwardenJson,
  bitwardenCsv,
  bitwardenZip,
  onePassword1Pux,
  onePasswordCsv,
  lastPassCsv,
  zohoVaultCsv,
  zohoVaultGeneralCsv,
  ostrelJson,
  ostrelYaml,
  ostrelCsv,
  ostrelMarkdown,
  unknown,
};

// The label the import dialogs show (the same in every language).
std::string_view importSourceLabel(ImportSource source) noexcept;
// "ImportSource." + the value's name.
std::string importSourceName(ImportSource source);

struct DetectResult {
  ImportSource source = ImportSource::unknown;
  std::string separator = ",";
  std::string preview;
  // With `unknown` only: the parser's message when the extension or the first
  // byte says the file is JSON or a ZIP archive and it does not read as one.
  // The flows show it as the import's failure instead of the unknown dialog.
  std::optional<std::string> damage;
  // With a JSON source of another manager: the document detection parsed, so
  // its reader does not parse a large file twice. It serves once, and only
  // the bytes it came from (takeKeptDocument checks their size and hash).
  struct KeptDocument {
    // Taken by the read even from a const result, so that the document
    // never outlives it (the flows keep their result until the end).
    mutable std::shared_ptr<const boost::json::value> root;
    std::size_t size = 0;
    std::size_t hash = 0;
  };
  std::optional<KeptDocument> document;
};

// The document detection kept, when `bytes` are the bytes it was parsed from
// (and it was not taken yet); null otherwise.
std::shared_ptr<const boost::json::value> takeKeptDocument(const DetectResult& detected, ByteView bytes);

// Import files larger than this are refused before they are read.
inline constexpr std::uintmax_t kMaxImportFileSize = 256ull << 20;
inline constexpr std::string_view kImportFileTooLargeMessage = "the file is larger than 256 MiB";

// The whole file, refused over kMaxImportFileSize (IoError).
Bytes readImportFile(const std::filesystem::path& path);

// Wipes a buffer of an import file's secrets (its whole capacity, so a
// short text held in place goes too) when the scope ends.
template <class Buffer>
class WipedOnExit {
 public:
  explicit WipedOnExit(Buffer& buffer) noexcept : buffer_(buffer) {}
  ~WipedOnExit() { secureWipe(buffer_.data(), buffer_.capacity() * sizeof(*buffer_.data())); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  Buffer& buffer_;
};

DetectResult detectImportFormat(const std::filesystem::path& path);
// Detection of bytes already read; `pathText` gives the extension.
DetectResult detectImportBytes(ByteView bytes, std::string_view pathText);

std::string detectCsvSeparator(std::string_view text);
bool isZipBytes(ByteView bytes) noexcept;
bool looksLikeCsv(std::string_view text);

// Text of a file that must be UTF-8: a leading byte-order mark dropped;
// FormatError for bytes that are not UTF-8.
std::string decodeUtf8Strict(ByteView bytes);
// The same text as a view of the bytes, without the copy.
std::string_view utf8TextOf(ByteView bytes);
// Malformed sequences replaced.
std::string decodeUtf8Lenient(ByteView bytes);

}  // namespace ostrel
