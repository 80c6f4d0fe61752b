/*
 * Keeps the records of paired extensions in memory, turns them to and from JSON, and stores each
 * pairing's session key as base64 in the key store. load() fills the list from its file; add,
 * remove, rename and touch change it in memory alone, and a change reaches the disk when the owner
 * passes the text of serialize() to writeFile(). Records and keys are joined by pairingId alone:
 * taking a record out leaves its key in the store until deleteSessionKey() is called for it.
 */
#include "core/bridge/extension_pairing.h"

#include <algorithm>
#include <exception>

#include "core/crypto/base64.h"
#include "core/errors.h"
#include "core/utils/files.h"

namespace ostrel::bridge {
namespace {

std::string requireText(const json::object& json, std::string_view key) {
  const json::value* value = json.if_contains(key);
  if (!value || !value->is_string()) throw FormatError("pairing: \"" + std::string(key) + "\" is not a text");
  return std::string(value->get_string());
}

std::int64_t requireInt(const json::object& json, std::string_view key) {
  const json::value* value = json.if_contains(key);
  if (!value || !(value->is_int64() || value->is_uint64()))
    throw FormatError("pairing: \"" + std::string(key) + "\" is not an integer");
  // A JSON number above the int64 range, such as 9223372036854775808, arrives as uint64: it passes
  // the kind check above and is refused here.
  const std::optional<std::int64_t> number = jsonToInt64(*value);
  if (!number) throw FormatError("pairing: \"" + std::string(key) + "\" is out of range");
  return *number;
}

// Finds the first record whose chosen member equals the text. List is deduced as const or not, so
// rename and touch can write through the iterator.
template <class List>
auto findBy(List& list, std::string PairedExtension::*field, std::string_view text) {
  return std::find_if(list.begin(), list.end(), [&](const PairedExtension& p) { return p.*field == text; });
}

}  // namespace

json::object PairedExtension::toJson() const {
  return {{"pairingId", pairingId},       {"extensionId", extensionId}, {"browser", browser},          {"label", label},
          {"extPubkeyB64", extPubkeyB64}, {"pairedAtMs", pairedAtMs},   {"lastSeenAtMs", lastSeenAtMs}};
}

PairedExtension PairedExtension::fromJson(const json::object& json) {
  // The values are given by position, so their order must stay that of the struct's fields; two
  // swapped texts would still compile.
  return {requireText(json, "pairingId"),  requireText(json, "extensionId"),  requireText(json, "browser"),
          requireText(json, "label"),      requireText(json, "extPubkeyB64"), requireInt(json, "pairedAtMs"),
          requireInt(json, "lastSeenAtMs")};
}

void ExtensionPairingList::load() {
  if (loaded_) return;
  // Set before the reading, so a failed read is not tried again and a later call cannot replace
  // records added in the meantime.
  loaded_ = true;
  std::error_code error;
  if (!std::filesystem::exists(file_, error)) return;
  json::value parsed;
  try {
    const Bytes bytes = utils::readFile(file_);
    parsed = parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::exception&) {
    return;
  }
  if (!parsed.is_array()) return;
  pairings_.clear();
  for (const json::value& element : parsed.get_array()) {
    if (!element.is_object()) continue;
    try {
      pairings_.push_back(PairedExtension::fromJson(element.get_object()));
    } catch (const std::exception&) {
      // With record A, the number 5, a record without "label" and record B in the file, the list
      // ends up holding A alone: the 5 is skipped and the third element stops the loop.
      break;
    }
  }
}

// Ids are compared as plain text, so two extensions that both sent an empty id count as one and
// the later pairing replaces the earlier. More than one record can come back, since load() does
// not look for duplicates.
std::vector<PairedExtension> ExtensionPairingList::add(PairedExtension record) {
  std::vector<PairedExtension> replaced;
  std::erase_if(pairings_, [&](PairedExtension& p) {
    if (p.extensionId != record.extensionId) return false;
    replaced.push_back(std::move(p));
    return true;
  });
  pairings_.push_back(std::move(record));
  return replaced;
}

bool ExtensionPairingList::remove(std::string_view pairingId) {
  return std::erase_if(pairings_, [&](const PairedExtension& p) { return p.pairingId == pairingId; }) > 0;
}

bool ExtensionPairingList::rename(std::string_view pairingId, std::string_view label) {
  const auto found = findBy(pairings_, &PairedExtension::pairingId, pairingId);
  if (found == pairings_.end()) return false;
  found->label = std::string(label);
  return true;
}

bool ExtensionPairingList::touch(std::string_view pairingId, std::int64_t nowMs) {
  const auto found = findBy(pairings_, &PairedExtension::pairingId, pairingId);
  if (found == pairings_.end()) return false;
  found->lastSeenAtMs = nowMs;
  return true;
}

// The pointer goes into the vector, so it holds only until the next add, remove or load.
const PairedExtension* ExtensionPairingList::byPairingId(std::string_view pairingId) const {
  const auto found = findBy(pairings_, &PairedExtension::pairingId, pairingId);
  return found == pairings_.end() ? nullptr : &*found;
}

const PairedExtension* ExtensionPairingList::byExtensionId(std::string_view extensionId) const {
  const auto found = findBy(pairings_, &PairedExtension::extensionId, extensionId);
  return found == pairings_.end() ? nullptr : &*found;
}

std::string ExtensionPairingList::serialize() const {
  json::array array;
  array.reserve(pairings_.size());
  for (const PairedExtension& p : pairings_) array.emplace_back(p.toJson());
  return toJsonText(array);
}

void ExtensionPairingList::writeFile(const std::filesystem::path& file, std::string_view text) {
  utils::createPrivateDirectories(file.parent_path());
  utils::writeFile(file, asBytes(text));
}

std::filesystem::path pairingFilePath(const std::filesystem::path& supportRoot) {
  return supportRoot / kBridgeFolderName / kPairingFileName;
}

std::string sessionKeyName(std::string_view pairingId) {
  return std::string(kSessionKeyPrefix) + std::string(pairingId);
}

void writeSessionKey(const SecureKeyStore& store, std::string_view pairingId, ByteView key) {
  std::string text = base64Encode(key);
  // The base64 text is the key in another form, so it is wiped whether the store accepts it or
  // throws.
  try {
    store.write(sessionKeyName(pairingId), text);
  } catch (...) {
    secureWipe(text.data(), text.size());
    throw;
  }
  secureWipe(text.data(), text.size());
}

std::optional<SecureBytes> readSessionKey(const SecureKeyStore& store, std::string_view pairingId) {
  const std::optional<SecureBytes> stored = store.read(sessionKeyName(pairingId));
  if (!stored) return std::nullopt;
  std::optional<Bytes> decoded = base64Decode(secretText(*stored));
  if (!decoded) return std::nullopt;
  SecureBytes key(*decoded);
  secureWipe(decoded->data(), decoded->size());
  return key;
}

void deleteSessionKey(const SecureKeyStore& store, std::string_view pairingId) {
  store.remove(sessionKeyName(pairingId));
}

}  // namespace ostrel::bridge
