#pragma once

// The pairings with browser extensions: the list kept in
// "extension/paired_extensions.json" under the support root, and the names
// of their session keys in the key store. The list is plain data; the App's
// service around it does the key-store calls (on workers) and the writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/secure_bytes.h"
#include "core/settings/secure_key_store.h"
#include "core/utils/json_access.h"

namespace ostrel::bridge {

inline constexpr std::string_view kBridgeFolderName = "extension";
inline constexpr std::string_view kPairingFileName = "paired_extensions.json";
inline constexpr std::string_view kSessionKeyPrefix = "ostrel_ext_session_key_";

struct PairedExtension {
  std::string pairingId;
  std::string extensionId;
  std::string browser;
  std::string label;
  std::string extPubkeyB64;
  std::int64_t pairedAtMs = 0;
  std::int64_t lastSeenAtMs = 0;

  json::object toJson() const;
  // FormatError unless all seven keys are there with their types.
  static PairedExtension fromJson(const json::object& json);
  friend bool operator==(const PairedExtension&, const PairedExtension&) = default;
};

// The list in store order and its file. Not thread-safe: one owner.
class ExtensionPairingList {
 public:
  explicit ExtensionPairingList(std::filesystem::path file) : file_(std::move(file)) {}

  // Reads the file once. A missing or unreadable file, or a value that is not
  // an array, leaves the list as it is; elements that are not objects are
  // skipped; the first malformed record ends the reading.
  void load();
  bool isLoaded() const noexcept { return loaded_; }

  // Appends the record after taking out the earlier pairings of its
  // extension id; returns those, whose keys the caller deletes.
  std::vector<PairedExtension> add(PairedExtension record);
  // Whether a pairing went.
  bool remove(std::string_view pairingId);
  bool rename(std::string_view pairingId, std::string_view label);
  bool touch(std::string_view pairingId, std::int64_t nowMs);

  const PairedExtension* byPairingId(std::string_view pairingId) const;
  const PairedExtension* byExtensionId(std::string_view extensionId) const;
  const std::vector<PairedExtension>& pairings() const noexcept { return pairings_; }

  // The file's content: one compact JSON array.
  std::string serialize() const;
  // Writes the text atomically (0600) in its folder (0700, made when missing).
  static void writeFile(const std::filesystem::path& file, std::string_view text);
  const std::filesystem::path& file() const noexcept { return file_; }

 private:
  std::filesystem::path file_;
  std::vector<PairedExtension> pairings_;
  bool loaded_ = false;
};

// The pairing file under a support root.
std::filesystem::path pairingFilePath(const std::filesystem::path& supportRoot);

// The key-store entry of a pairing's session key (base64 of 32 bytes). Each
// call reaches the key store: callers on the UI thread run them on workers.
std::string sessionKeyName(std::string_view pairingId);
void writeSessionKey(const SecureKeyStore& store, std::string_view pairingId, ByteView key);
// None when there is no entry or it is not base64. KeyStoreError when the
// store cannot answer.
std::optional<SecureBytes> readSessionKey(const SecureKeyStore& store, std::string_view pairingId);
void deleteSessionKey(const SecureKeyStore& store, std::string_view pairingId);

}  // namespace ostrel::bridge
