// Attached files of Vault, copies of items between open vaults, and copies
// of a whole vault folder under a new key.

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>

#include "core/crypto/encryption.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/document_maps.h"
#include "core/utils/files.h"
#include "core/utils/in_flight_files.h"
#include "core/vault/attachment_leaf_name.h"
#include "core/vault/item_nesting.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_folder_lock.h"
#include "core/vault/vault_keys.h"

namespace ostrel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogCategory = "vault";

// The checked stored names of the item's own attachments.
std::vector<std::string> attachmentNames(const json::object& item) {
  std::vector<std::string> names;
  if (const json::value* files = findMember(item, doc::kFiles))
    for (const json::value& entry : requireArray(*files, "files")) {
      // An entry whose name is missing or not a string is not skipped: it goes to the name check
      // as an empty name.
      const json::value* name = findMember(requireObject(entry, "file entry"), doc::kName);
      names.push_back(assertVaultAttachmentLeafName(name && name->is_string() ? std::string_view(name->get_string())
                                                                              : std::string_view()));
    }
  return names;
}

// Every checked attachment name a document references, in document order.
void referencedAttachmentNames(const json::array& items, std::vector<std::string>& names,
                               std::unordered_set<std::string>& seen) {
  for (const json::value& value : items) {
    const json::object& item = requireObject(value, "item");
    // seen is shared by the whole recursion, so a file that two items name is listed once, where
    // it is first met; an item's own files come before those of its children.
    for (std::string& name : attachmentNames(item))
      if (seen.insert(name).second) names.push_back(std::move(name));
    if (const json::value* children = findMember(item, doc::kItems))
      referencedAttachmentNames(requireArray(*children, "items"), names, seen);
  }
}

// Builds a new folder under a dot-name beside target and renames it into
// place once whole, so a half-made copy never takes the name.
template <typename Build>
void buildNewFolder(const fs::path& target, Build&& build) {
  std::error_code ec;
  // This check only gives an early answer before any work is done; the rename below is what
  // decides.
  if (fs::exists(fs::symlink_status(target, ec))) throw Error("Folder " + target.string() + " already exists");
  if (target.has_parent_path()) utils::createPrivateDirectories(target.parent_path());
  const fs::path staging = vaultWorkFolderFor(target, kVaultCreatingMarker);
  // Marked before the folder is made, so it never exists unmarked, and held until the cleanup
  // below is over.
  const InFlightFile inFlight(staging);
  if (!utils::createPrivateDirectory(staging)) throw IoError("Cannot create folder " + staging.string() + ": exists");
  try {
    build(staging);
    // RENAME_NOREPLACE makes the kernel refuse a target that appeared since the check above; a
    // plain rename would silently replace an empty folder.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST || errno == ENOTEMPTY) throw Error("Folder " + target.string() + " already exists");
      throw IoError("Cannot create " + target.string() + ": " +
                    std::error_code(errno, std::generic_category()).message());
    }
    // The rename is an entry in the parent folder, so that folder is what has to be flushed; a
    // bare name such as "copy" has no parent path and lies in the current one.
    utils::fsyncDirectory(target.has_parent_path() ? target.parent_path() : fs::path("."));
  } catch (...) {
    // A failed cleanup is only logged, so that the caller gets the error that stopped the build
    // and not this later one.
    try {
      secureDeleteDirectory(staging);
    } catch (const std::exception& e) {
      log::warn(kLogCategory, std::string("Cannot remove a half-made copy: ") + e.what());
    }
    throw;
  }
}

// Fills the new folder target with a copy of the vault whose vault file and
// referenced attachments are sealed under newKey. The key files, side files
// and stray files stay behind.
void copyFolderUnderNewKey(const fs::path& source, ByteView sourceKey, const fs::path& target, ByteView newKey) {
  std::error_code ec;

  utils::writeFile(target / std::string(kVaultIdFileName), utils::readFile(source / std::string(kVaultIdFileName)));
  const SecureBytes document =
      decryptVaultMainBlobBytes(utils::readFile(source / std::string(kVaultFileName)), sourceKey);
  utils::writeFile(target / std::string(kVaultFileName), encryptVaultMainBlobBytesV3(document, newKey));

  std::vector<std::string> names;
  std::unordered_set<std::string> referenced;
  {
    // The parsed document lives only inside this block; the names are all that the attachment loop
    // needs from it.
    const json::object parsed =
        parseVaultDocument(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
    if (const json::value* items = findMember(parsed, doc::kItems))
      referencedAttachmentNames(requireArray(*items, "items"), names, referenced);
  }
  for (const std::string& name : names) {
    const fs::path file = source / name;
    // One lost attachment does not stop the copy. symlink_status does not follow links, so a
    // symbolic link under that name also counts as missing.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) {
      log::warn(kLogCategory, "Referenced attachment is missing: " + file.string());
      continue;
    }
    const SecureBytes plain = decryptVaultAttachmentBytes(utils::readFile(file), sourceKey);
    utils::writeFile(target / name, encryptVaultAttachmentBytesV3(plain, newKey));
  }

  // Copies nothing: it only logs the files left behind, passing over those that are copied above
  // or are expected to stay.
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    if (name == kVaultIdFileName || name == kVaultFileName || name.starts_with(kPasswordKeyFilePrefix) ||
        VaultPaths::isVaultRightsSidecarFile(name) || utils::isDotName(name) || referenced.contains(name))
      continue;
    log::warn(kLogCategory, "Skipping a file the vault does not reference: " + entry.path().string());
  }
}

}  // namespace

// Gives no name only when none could be drawn; a failed write throws instead. On success the file
// stays marked in flight, and the caller has to pass the name on to adoptSealedAttachment() or
// dropSealedAttachments() to have the mark ended.
std::optional<std::string> Vault::sealAttachmentIn(const fs::path& folder, ByteView masterKey, ByteView bytes) {
  std::string name;
  try {
    name = newVaultAttachmentLeafName();
  } catch (const std::exception& e) {
    log::warn(kLogCategory, std::string("Cannot draw an attachment name: ") + e.what());
    return std::nullopt;
  }
  const fs::path file = folder / name;
  // No item names the file yet, so to a sweep it looks like an orphan; the mark has to be there
  // before the file is.
  markInFlight(file);
  try {
    utils::writeFile(file, encryptVaultAttachmentBytesV3(bytes, masterKey));
  } catch (...) {
    settleInFlight(file);
    throw;
  }
  return name;
}

// Puts the name on the list from which the settle methods later end its in-flight mark.
void Vault::adoptSealedAttachment(std::string leafName) { handedOut_.push_back(std::move(leafName)); }

void Vault::dropSealedAttachments(const fs::path& folder, const std::vector<std::string>& leafNames) noexcept {
  for (const std::string& name : leafNames) {
    // Only names of the generated form are deleted, so a name of another form in the list cannot
    // cost the folder a file.
    if (!isGeneratedAttachmentLeafName(name)) continue;
    const fs::path file = folder / name;
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(file, ec))) fs::remove(file, ec);
    // The mark ends even when there was no file to remove, or the name would stay in flight.
    settleInFlight(file);
  }
}

std::optional<std::string> Vault::addFileBytes(ByteView bytes) {
  std::optional<std::string> name = sealAttachmentIn(path_, masterKey_, bytes);
  if (name) adoptSealedAttachment(*name);
  return name;
}

void Vault::settleHandedOutName(const std::string& leafName) noexcept {
  const auto it = std::find(handedOut_.begin(), handedOut_.end(), leafName);
  if (it == handedOut_.end()) return;
  settleInFlight(path_ / leafName);
  handedOut_.erase(it);
}

void Vault::settleHandedOutNames() noexcept {
  // Spares the walk through the whole document when no name is waiting.
  if (handedOut_.empty()) return;
  try {
    settleHandedOutNames(referencedAttachmentNames());
  } catch (const std::exception& e) {
    log::warn(kLogCategory, std::string("Cannot settle new attachment names: ") + e.what());
  }
}

void Vault::settleHandedOutNames(const std::unordered_set<std::string>& referenced) noexcept {
  std::erase_if(handedOut_, [&](const std::string& name) {
    // A name the document does not hold yet stays listed and in flight: with A and B handed out
    // and only A referenced, A is settled and B waits for a later call.
    if (!referenced.contains(name)) return false;
    settleInFlight(path_ / name);
    return true;
  });
}

void Vault::sweepLeftovers() noexcept {
  try {
    // A save in steps is writing the folder: its files are not leftovers.
    if (path_.empty() || readOnly_ || !awaited_.empty()) return;
    // A save or a merge of the folder is under way: its files are not leftovers, and the next open sweeps.
    const VaultFolderLock lock(path_, std::try_to_lock);
    // Waiting could hold up the open for as long as a save takes, and leftovers do no harm until
    // the next sweep.
    if (!lock.ownsLock()) {
      log::info(kLogCategory, "The vault folder is being written; its leftovers are swept at a later open");
      return;
    }
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace, ec);
    const std::unordered_set<std::string> referenced = attachmentNamesToKeep();
    // Collected first and deleted afterwards, because it is unspecified whether a directory
    // iterator still sees entries removed during the walk.
    std::vector<fs::path> leftovers;
    for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
      const std::string name = entry.path().filename().string();
      const fs::file_status status = fs::symlink_status(entry.path(), ec);
      // Subfolders and symbolic links are neither deleted nor given new permissions.
      if (ec || !fs::is_regular_file(status)) continue;
      if (utils::isDotName(name)) {
        // Retired key files are settled by the password-change recovery at open.
        if (!utils::isAtomicWriteTempName(name) && !name.ends_with(kDeletingSuffix)) continue;
      } else if (isGeneratedAttachmentLeafName(name) && !referenced.contains(name)) {
        log::info(kLogCategory, "Collecting an orphan attachment file: " + name);
      } else {
        // Files that stay lose access for group and others: 0644 becomes 0600, while 0400 has no
        // such bits and is left as it is.
        if ((status.permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
          fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        continue;
      }
      if (!isInFlight(entry.path())) leftovers.push_back(entry.path());
    }
    for (const fs::path& file : leftovers)
      // Some names come back (a password change's next key file): held again since the listing, it stays.
      if (!isInFlight(file)) secureDeleteFile(file);
    // One flush of the folder after the loop covers all the deletions.
    if (!leftovers.empty()) utils::fsyncDirectory(path_);
  } catch (const std::exception& e) {
    log::warn(kLogCategory, std::string("Cannot sweep the vault folder: ") + e.what());
  }
}

std::optional<std::string> Vault::addFile(const fs::path& file) { return addFileBytes(utils::readFile(file)); }

SecureBytes Vault::readVaultFile(std::string_view leafName) const {
  const std::string name = assertVaultAttachmentLeafName(leafName);
  return decryptVaultAttachmentBytes(utils::readFile(path_ / name), masterKey_);
}

std::optional<std::int64_t> Vault::copyItemFromAnotherVault(Vault& source, std::int64_t id,
                                                            std::optional<std::int64_t> parentId) {
  if (!source.findItem(id)) return std::nullopt;
  assertSavable();
  // The whole subtree has to fit under the new parent, so its height is checked before anything is
  // written.
  assertItemNestingAllowed(levelOf(parentId), itemTreeHeight(*source.findItem(id)));

  // The copies, parents first, each with its new id and the new id of its parent.
  struct Planned {
    json::object item;
    std::optional<std::int64_t> parent;
  };
  // Flattens the subtree: an item 7 with a child 9 might become 701 under parentId, then 905 under
  // 701. Planning only reads the source and changes nothing here, so a malformed item fails before
  // there is anything to undo.
  std::vector<Planned> plan;
  std::unordered_set<std::int64_t> drawn;
  std::vector<std::string> names;
  auto planItem = [&](auto& self, const json::object& original, std::optional<std::int64_t> parent) -> void {
    // The planned copies join the vault only later, so drawn is what catches an id given twice
    // within this plan.
    std::int64_t newId = generateNewItemId();
    while (!drawn.insert(newId).second) newId = generateNewItemId();
    json::object copy = utils::clone(original);
    copy[doc::kId] = newId;
    // Children are planned as entries of their own and inserted under the new id; left in place,
    // they would also come along with their old ids.
    copy[doc::kItems] = json::array();
    eraseKey(copy, doc::kVaultIdKey);
    for (std::string& name : attachmentNames(original)) names.push_back(std::move(name));
    plan.push_back({std::move(copy), parent});
    if (const json::value* children = findMember(original, doc::kItems))
      for (const json::value& child : requireArray(*children, "items")) self(self, requireObject(child, "item"), newId);
  };
  planItem(planItem, *source.findItem(id), parentId);

  // Files first, then the items: an item never names a file that is not there.
  // Until the save names them, no sweep of this folder may run.
  const VaultFolderLock lock(path_);
  std::vector<fs::path> written;
  std::optional<std::int64_t> addedTop;
  try {
    for (const std::string& name : names) {
      // The file keeps its leaf name, so the copied item's file entries need no change; only the
      // key it is sealed under differs.
      const fs::path target = path_ / name;
      std::error_code ec;
      // A file that was here before may belong to another item, so the rollback below must not
      // delete it.
      const bool existed = fs::exists(fs::symlink_status(target, ec));
      const SecureBytes plain = source.readVaultFile(name);
      utils::writeFile(target, encryptVaultAttachmentBytesV3(plain, masterKey_));
      if (!existed) written.push_back(target);
    }
    for (Planned& planned : plan) {
      // Read now, because the item is moved into the tree before addedTop is set.
      const std::int64_t newId = idOrZero(planned.item);
      const std::optional<json::object> newParent = [&]() -> std::optional<json::object> {
        // The plan lists parents first, so the parent of a nested copy is already in the tree when
        // it is looked up.
        const json::object* parent = planned.parent ? findItem(*planned.parent) : nullptr;
        if (!parent) return std::nullopt;
        json::object ref;
        if (const json::value* pid = findMember(*parent, doc::kId)) ref[doc::kId] = *pid;
        if (const json::value* title = findMember(*parent, doc::kTitle)) ref[doc::kTitle] = *title;
        return ref;
      }();
      addHistory(planned.item, nullptr, &planned.item, nullptr, newParent ? &*newParent : nullptr);
      ItemWrapper(planned.item).setCreated(now());
      insertItemIntoTree(std::move(planned.item), planned.parent);
      // The first entry is the top of the subtree, so this one id is enough to take every copy out
      // again.
      if (!addedTop) addedTop = newId;
    }
    save();
  } catch (...) {
    // The items go before their files, in the reverse of the order in which they were added.
    if (addedTop) {
      detachItem(*addedTop);
      reindex();
    }
    for (const fs::path& file : written) {
      std::error_code ec;
      fs::remove(file, ec);
    }
    throw;
  }
  return addedTop;
}

std::optional<std::int64_t> Vault::moveItemFromAnotherVault(Vault& source, std::int64_t id,
                                                            std::optional<std::int64_t> parentId) {
  // A source that cannot save would keep the item the copy has just added here.
  source.assertSavable();
  // The copy is saved here before the source lets go, so a crash in between leaves the item in
  // both vaults and not in neither.
  const std::optional<std::int64_t> newId = copyItemFromAnotherVault(source, id, parentId);
  if (!newId) return newId;
  try {
    source.removeItem(id);
  } catch (...) {
    // The source still holds the item: the copy goes, or it would be in both.
    try {
      removeItem(*newId);
    } catch (const std::exception& e) {
      log::warn(kLogCategory,
                std::string("Cannot take back the copy of an item that stayed in its vault: ") + e.what());
    }
    throw;
  }
  return newId;
}

void Vault::cloneVault(const fs::path& target, std::string_view password) {
  // The copy is read from the files on disk, not from memory, so a save in progress has to be
  // finished first.
  finishSave();
  const SecureBytes newKey = generateRandomSecureBytes(kMasterKeySize);
  buildNewFolder(target, [&](const fs::path& staging) {
    copyFolderUnderNewKey(path_, masterKey_, staging, newKey);
    // Made in the staging folder, before the rename, so the target never appears without the key
    // file that goes with its password.
    createKey(staging, password, newKey);
  });
}

void Vault::cloneVaultForSync(const fs::path& target, ByteView transferKey) {
  finishSave();
  // Checked before the folder is started, so a key of the wrong size leaves nothing behind. No key
  // file is written for this copy: whoever opens it needs transferKey itself.
  if (transferKey.size() != kMasterKeySize) throw ArgumentError("transferKey", "must be 32 bytes");
  buildNewFolder(target,
                 [&](const fs::path& staging) { copyFolderUnderNewKey(path_, masterKey_, staging, transferKey); });
}

}  // namespace ostrel
