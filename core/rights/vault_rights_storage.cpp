/*
 * Keeps a vault's explicit rights, sync policy and sync audit in three side files, each one JSON
 * value sealed as a whole under the device's rights key. Loading goes through readSealedJson and
 * saving through writeSealedJson. A change takes the shared mutex, reads the file, alters the
 * value and writes it back; since a file that does not read throws at the second step, it is not
 * overwritten. Single list entries that do not read are skipped on loading but stay in the file.
 * setAsideUnreadable moves a refused file out of the way so that a new one can be started.
 */
#include "core/rights/vault_rights_storage.h"

#include <mutex>

#include "core/log.h"
#include "core/rights/rights_errors.h"
#include "core/rights/rights_json.h"
#include "core/rights/rights_sidecar_key.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/vault/vault_paths.h"

namespace fs = std::filesystem;

namespace ostrel {
namespace {

// Changes are a read, a change in memory and a write of the whole file; one
// at a time across every vault, which also keeps two first writes from
// drawing two keys.
std::mutex& sideFilesMutex() {
  // One mutex shared by all VaultRightsStorage objects of the process. It is not recursive, so a
  // method that holds it may call the loaders, which do not lock, but not another method that
  // changes a file.
  static std::mutex m;
  return m;
}

const char* unreadableMessage(RightsSideFile file) {
  switch (file) {
    case RightsSideFile::rights:
      return kRightsFileUnreadableMessage;
    case RightsSideFile::policy:
      return kPolicyFileUnreadableMessage;
    case RightsSideFile::audit:
      break;
  }
  return kAuditFileUnreadableMessage;
}

// The detailed reason goes to the log only; the exception carries the fixed message for the kind
// of file. As it never returns, callers can end a branch with it and need no return value.
[[noreturn]] void refuse(RightsSideFile file, std::string_view why) {
  log::warn("rights", std::string(VaultRightsStorage::fileName(file)) + " does not read: " + std::string(why));
  throw RightsUnreadableError(unreadableMessage(file));
}

// The same user and item as the right, read from an entry that may not read
// as a whole (its level misspelt): setting or removing that pair replaces it.
bool isEntryFor(const json::value& entry, std::string_view userId, std::int64_t itemId) {
  if (!entry.is_object()) return false;
  const json::value* user = entry.get_object().if_contains("userId");
  const json::value* item = entry.get_object().if_contains("itemId");
  // strictJsonInteger may give none, which equals no number, so an entry without an integer item
  // id does not match.
  return user && user->is_string() && user->get_string() == userId && item && strictJsonInteger(*item) == itemId;
}

std::optional<ExplicitItemRight> readRight(const json::value& entry) {
  try {
    return ExplicitItemRight::fromJson(entry);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

std::optional<SyncAuditEntry> readAuditEntry(const json::value& entry) {
  try {
    return SyncAuditEntry::fromJson(entry);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

}  // namespace

VaultRightsStorage::VaultRightsStorage(fs::path vaultPath, SecureKeyStore keyStore)
    : vaultPath_(std::move(vaultPath)), keyStore_(std::move(keyStore)) {}

// Ties the kinds to positions in kRightsSidecarFileNames: 0 is rights, 1 policy, 2 audit.
// Reordering that list would swap the files.
std::string_view VaultRightsStorage::fileName(RightsSideFile file) noexcept {
  switch (file) {
    case RightsSideFile::rights:
      return kRightsSidecarFileNames[0];
    case RightsSideFile::policy:
      return kRightsSidecarFileNames[1];
    case RightsSideFile::audit:
      break;
  }
  return kRightsSidecarFileNames[2];
}

std::optional<json::value> VaultRightsStorage::readSealedJson(RightsSideFile file) const {
  const fs::path path = filePath(file);
  std::error_code ec;
  // Does not follow a symbolic link, so a link is refused below as not a regular file.
  const fs::file_status status = fs::symlink_status(path, ec);
  // Tested before ec, because a missing file can set ec too. Only this case counts as "nothing
  // saved yet"; any other trouble throws.
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (ec) refuse(file, ec.message());
  if (!fs::is_regular_file(status)) refuse(file, "not a regular file");
  Bytes sealed;
  try {
    sealed = utils::readFile(path);
  } catch (const IoError& e) {
    refuse(file, e.what());
  }
  // Length and magic are checked before the key store is asked, so a foreign file is refused
  // without needing the key.
  if (sealed.size() < kEnvelopeV2Overhead || !startsWithMagic(sealed, kRightsSidecarMagic))
    refuse(file, "not a rights side file");
  auto key = RightsSidecarKey::read(keyStore_);
  // Treating this as a missing file would let the next change write over it under a new key. A
  // KeyStoreError from the read above passes through unchanged and does not mark the file as
  // unreadable.
  if (!key) refuse(file, "no rights key on this device");
  try {
    // `text` below is only a view into these bytes, so they have to live until parsing is done.
    const SecureBytes plain = openOstrelVaultAesGcm(sealed, kRightsSidecarMagic, *key);
    const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
    if (!utils::isValidUtf8(text)) refuse(file, "not UTF-8");
    return parseJson(text);
  } catch (const AuthenticationError&) {
    refuse(file, "sealed under another key");
  } catch (const FormatError& e) {
    refuse(file, e.what());
  }
}

void VaultRightsStorage::writeSealedJson(RightsSideFile file, const json::value& value) const {
  // Callers hold the side files mutex, as this may create the key. The key is in the store before
  // any file sealed under it exists.
  const SecureBytes key = RightsSidecarKey::readOrCreate(keyStore_);
  const std::string text = toJsonText(value);
  utils::writeFile(filePath(file), sealOstrelVaultAesGcm(kRightsSidecarMagic, asBytes(text), key));
}

json::array VaultRightsStorage::readRightsList() const {
  auto value = readSealedJson(RightsSideFile::rights);
  if (!value) return {};
  if (!value->is_array()) refuse(RightsSideFile::rights, "not a list");
  return std::move(value->get_array());
}

json::array VaultRightsStorage::readAuditList() const {
  auto value = readSealedJson(RightsSideFile::audit);
  if (!value) return {};
  if (!value->is_array()) refuse(RightsSideFile::audit, "not a list");
  return std::move(value->get_array());
}

std::vector<ExplicitItemRight> VaultRightsStorage::loadExplicitRights() const {
  std::vector<ExplicitItemRight> rights;
  std::size_t skipped = 0;
  for (const json::value& entry : readRightsList()) {
    if (auto right = readRight(entry))
      rights.push_back(std::move(*right));
    else
      ++skipped;
  }
  // The count is only logged; the entries themselves stay in the file.
  if (skipped > 0) log::warn("rights", std::to_string(skipped) + " explicit rights do not read");
  return rights;
}

// Replaces the rights that read and carries over the entries that do not, after the new ones. If
// the file holds A, B and an unreadable X, saving C leaves C, X.
void VaultRightsStorage::saveExplicitRights(const std::vector<ExplicitItemRight>& rights) const {
  std::lock_guard lock(sideFilesMutex());
  json::array list;
  for (const auto& right : rights) list.push_back(right.toJson());
  for (json::value& entry : readRightsList()) {
    if (!readRight(entry)) list.push_back(std::move(entry));
  }
  writeSealedJson(RightsSideFile::rights, list);
}

void VaultRightsStorage::setExplicitRight(const ExplicitItemRight& right) const {
  std::lock_guard lock(sideFilesMutex());
  json::array list = readRightsList();
  // Removes every entry of the pair, duplicates and unreadable levels included, so exactly one
  // remains. The right moves to the end of the list, even if it stood earlier.
  eraseJsonElements(list, [&](const json::value& entry) { return isEntryFor(entry, right.userId, right.itemId); });
  list.push_back(right.toJson());
  writeSealedJson(RightsSideFile::rights, list);
}

// If the pair has no entry, the list is still written again; where there was no file, this makes
// one with an empty list.
void VaultRightsStorage::removeExplicitRight(std::string_view userId, std::int64_t itemId) const {
  std::lock_guard lock(sideFilesMutex());
  json::array list = readRightsList();
  eraseJsonElements(list, [&](const json::value& entry) { return isEntryFor(entry, userId, itemId); });
  writeSealedJson(RightsSideFile::rights, list);
}

std::vector<ExplicitItemRight> VaultRightsStorage::rightsForUser(std::string_view userId) const {
  std::vector<ExplicitItemRight> rights = loadExplicitRights();
  std::erase_if(rights, [&](const ExplicitItemRight& right) { return right.userId != userId; });
  return rights;
}

bool VaultRightsStorage::hasRightsForUser(std::string_view userId) const { return !rightsForUser(userId).empty(); }

// Counts only entries that read. A file that does not read throws instead of answering false.
bool VaultRightsStorage::hasAnyRightsDefined() const { return !loadExplicitRights().empty(); }

VaultSyncPolicyFile VaultRightsStorage::loadSyncPolicy() const {
  auto value = readSealedJson(RightsSideFile::policy);
  // No file means the default policy.
  if (!value) return {};
  try {
    return VaultSyncPolicyFile::fromJson(*value);
  } catch (const FormatError& e) {
    refuse(RightsSideFile::policy, e.what());
  }
}

void VaultRightsStorage::saveSyncPolicy(const VaultSyncPolicyFile& policy) const {
  std::lock_guard lock(sideFilesMutex());
  loadSyncPolicy();  // a policy that does not read is not overwritten
  writeSealedJson(RightsSideFile::policy, policy.toJson());
}

std::vector<SyncAuditEntry> VaultRightsStorage::loadAuditEntries() const {
  std::vector<SyncAuditEntry> entries;
  const json::array list = readAuditList();
  // Entries are appended as they happen, so walking backwards returns the last one added first.
  // Those that do not read are left out.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (auto entry = readAuditEntry(*it)) entries.push_back(std::move(*entry));
  }
  return entries;
}

void VaultRightsStorage::appendAuditEntry(const SyncAuditEntry& entry) const {
  std::lock_guard lock(sideFilesMutex());
  json::array list = readAuditList();
  list.push_back(entry.toJson());
  writeSealedJson(RightsSideFile::audit, list);
}

// Returns true only when a file was moved; a missing file or one that reads gives false. Where the
// device has no rights key at all, an existing file counts as unreadable and is moved.
bool VaultRightsStorage::setAsideUnreadable(RightsSideFile file) const {
  std::lock_guard lock(sideFilesMutex());
  // A key that does not read says nothing about the files: nothing moves.
  RightsSidecarKey::read(keyStore_);
  // Only RightsUnreadableError leads on to the rename; other errors reach the caller with the file
  // still in place. The lists are read a second time through their own readers, because JSON that
  // opens but is not a list also counts as unreadable.
  try {
    if (file == RightsSideFile::policy)
      loadSyncPolicy();
    else if (!readSealedJson(file))
      return false;
    else if (file == RightsSideFile::rights)
      readRightsList();
    else
      readAuditList();
    return false;
  } catch (const RightsUnreadableError&) {
  }
  // The random number keeps files set aside earlier from being replaced, since a rename overwrites
  // an existing target without asking.
  const fs::path aside =
      vaultPath_ / ("." + std::string(fileName(file)) + ".unreadable-" + std::to_string(utils::randomInt()));
  std::error_code ec;
  fs::rename(filePath(file), aside, ec);
  if (ec) throw IoError("Cannot move " + filePath(file).string() + " aside: " + ec.message());
  // Makes the rename itself last through a power loss; without it the old name could come back.
  utils::fsyncDirectory(vaultPath_);
  log::warn("rights", std::string(fileName(file)) + " did not read and was moved aside");
  return true;
}

}  // namespace ostrel
