#pragma once

// Readers and writers of the four other password managers' export files.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/secure_bytes.h"
#include "core/import_export/import_model.h"

namespace boost::json {
class value;
}  // namespace boost::json

namespace ostrel {

// What the user can do comes with it: the file itself cannot be read.
inline constexpr std::string_view kEncryptedBitwardenMessage =
    "encrypted Bitwarden exports are not supported: export again without a password";

// LastPass CSV.
ImportedTree parseLastPassCsv(std::string_view text, std::string_view separator);
std::string exportLastPassCsv(const std::vector<ImportedItem>& items);

// Bitwarden. Attachments: item id -> file name (or its path below the
// item's folder) -> bytes.
using BitwardenAttachments = std::map<std::string, std::map<std::string, Bytes>>;
ImportedTree parseBitwardenJson(std::string_view text, const BitwardenAttachments& attachments = {});
// The same for a document already parsed (with the parse limits of every import file).
ImportedTree parseBitwardenJsonDocument(const boost::json::value& root, const BitwardenAttachments& attachments = {});
ImportedTree parseBitwardenCsv(std::string_view text, std::string_view separator);
ImportedTree parseBitwardenZip(ByteView archive);
// `nowMicros` seeds the cipher ids; each later cipher takes the next number.
std::string exportBitwardenJson(const std::vector<ImportedItem>& items, std::int64_t nowMicros);
std::string exportBitwardenJson(const std::vector<ImportedItem>& items);

// 1Password. `pathText` tells a saved "export.data" (".json") from an archive.
ImportedTree parseOnePassword1Pux(ByteView file, std::string_view pathText);
// The export data document of a 1PUX file, already parsed; files: archive name -> bytes.
using OnePasswordFiles = std::vector<std::pair<std::string, Bytes>>;
ImportedTree parseOnePasswordExportData(const boost::json::value& root, OnePasswordFiles files = {});
ImportedTree parseOnePasswordCsv(std::string_view text, std::string_view separator);
std::string exportOnePasswordCsv(const std::vector<ImportedItem>& items);

// Zoho Vault: the Zoho form with its "SecretData" column, or the general form.
ImportedTree parseZohoVaultCsv(std::string_view text, std::string_view separator, bool general = false);
std::string exportZohoVaultCsv(const std::vector<ImportedItem>& items);

}  // namespace ostrel
