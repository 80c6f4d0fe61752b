#include "core/sync/vault_folder_serialization.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <system_error>

#include "core/errors.h"
#include "core/log.h"
#include "core/utils/files.h"
#include "core/utils/json_access.h"
#include "core/vault/attachment_leaf_name.h"
#include "core/vault/vault_paths.h"

namespace ostrel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogCategory = "sync";
constexpr std::size_t kMaxKeyFileSuffix = 64;

std::string sha256Hex(ByteView bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    throw Error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

bool isBase64UrlText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The names a vault folder is made of; side files and anything else a peer
// sends are not installed.
bool isInstallableVaultEntryName(std::string_view name) {
  if (name == kVaultIdFileName || name == kVaultFileName) return true;
  if (name.starts_with(kPasswordKeyFilePrefix)) {
    const std::string_view rest = name.substr(kPasswordKeyFilePrefix.size());
    return !rest.empty() && rest.size() <= kMaxKeyFileSuffix && isBase64UrlText(rest);
  }
  return isGeneratedAttachmentLeafName(name);
}

void appendJsonString(std::string& out, std::string_view text) { out += json::serialize(json::string(text)); }

// The file's bytes as stored in the text: each integer taken modulo 256.
Bytes entryBytes(const json::value& value, std::string_view name) {
  const json::array& list = requireArray(value, name);
  Bytes bytes;
  bytes.reserve(list.size());
  for (const json::value& element : list) {
    const std::optional<std::int64_t> number = jsonToInt64(element);
    if (!number) throw FormatError(std::string(name) + " must be a list of integers");
    bytes.push_back(static_cast<std::uint8_t>(((*number % 256) + 256) % 256));
  }
  return bytes;
}

}  // namespace

bool isSafeVaultTransferEntryName(std::string_view name) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find("..") != std::string_view::npos) return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

namespace {

// The device-unlock key files open only with this device's key store.
bool isDeviceUnlockKeyName(std::string_view name) { return name.starts_with(kDeviceUnlockKeyFilePrefix); }

std::string serializeEntries(const fs::path& folder, bool (*leaveOut)(std::string_view)) {
  std::string out = "{";
  bool first = true;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw IoError("Cannot list " + folder.string() + ": " + ec.message());
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    // Temporaries, retired and deletion names are this device's own business.
    if (utils::isDotName(name)) continue;
    if (leaveOut && leaveOut(name)) continue;
    // A link could carry a file from elsewhere to the peer.
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec))
      throw IoError("Cannot serialize " + entry.path().string() + ": not a regular file");
    const Bytes bytes = utils::readFile(entry.path());
    if (!first) out += ',';
    first = false;
    appendJsonString(out, name);
    out += ":[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(bytes[i]);
    }
    out += "],";
    appendJsonString(out, name + std::string(kVaultTransferHashSuffix));
    out += ':';
    appendJsonString(out, sha256Hex(bytes));
  }
  out += '}';
  return out;
}

}  // namespace

std::string serializeVaultFolder(const fs::path& folder) { return serializeEntries(folder, nullptr); }

std::string serializeVaultFolderFiltered(const fs::path& folder) {
  return serializeEntries(folder, isDeviceUnlockKeyName);
}

bool deserializeVaultFolder(std::string_view text, const fs::path& folder) {
  try {
    const json::value parsed = parseJson(text);
    const json::object& entries = requireObject(parsed, "vault folder");
    if (entries.size() > 2 * kMaxVaultTransferEntries) throw FormatError("too many entries");
    utils::createPrivateDirectories(folder);
    const fs::path absoluteFolder = fs::absolute(folder);
    // Links are resolved, so an entry already in the folder that points
    // elsewhere cannot carry a write out of it.
    const std::string canonicalFolder = fs::weakly_canonical(absoluteFolder).string();
    for (const auto& member : entries) {
      const std::string_view name(member.key().data(), member.key().size());
      if (name.ends_with(kVaultTransferHashSuffix)) continue;
      if (!isSafeVaultTransferEntryName(name)) {
        log::warn(kLogCategory, "Error: unsafe vault transfer entry name: " + std::string(name));
        return false;
      }
      const fs::path target = absoluteFolder / std::string(name);
      const std::string canonicalTarget = fs::weakly_canonical(target).string();
      if (!canonicalTarget.starts_with(canonicalFolder + "/")) {
        log::warn(kLogCategory, "Error: path escapes output directory: " + std::string(name));
        return false;
      }
      const Bytes bytes = entryBytes(member.value(), name);
      const json::value* hash = findMember(entries, std::string(name) + std::string(kVaultTransferHashSuffix));
      if (!hash || !hash->is_string() || hash->get_string() != sha256Hex(bytes)) {
        log::warn(kLogCategory, "Error: hash of " + std::string(name) + " is not correct");
        return false;
      }
      if (!isInstallableVaultEntryName(name)) {
        log::warn(kLogCategory, "Skipping vault transfer entry that is no vault file: " + std::string(name));
        continue;
      }
      utils::writeFile(target, bytes);
    }
    return true;
  } catch (const std::exception& e) {
    log::warn(kLogCategory, std::string("Error in deserializeVaultFolder: ") + e.what());
    return false;
  }
}

}  // namespace ostrel
