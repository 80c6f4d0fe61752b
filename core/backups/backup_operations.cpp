/*
 * Backs up a vault folder as a timestamped version, lists, restores and imports versions, and
 * re-seals a location under a new password, all through a BackupStorageBackend. Backup, listing
 * and re-sealing test the password against the flag before they go on to the vaults; restore and
 * import rely on opening the vault's stored key with it. Those two share checkEntry, which
 * decrypts the vault file, and stageEntry, which brings the attachments in through a seal check,
 * and only then commit files. The meta ties the paths together: backup writes it last, and listing
 * and checkEntry pass over or refuse a version that lacks it.
 */
#include "core/backups/backup_operations.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_set>

#include "core/backups/backup_errors.h"
#include "core/backups/local_backup_storage_backend.h"
#include "core/backups/staged_file.h"
#include "core/crypto/encryption.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/log.h"
#include "core/sync/device_identity.h"
#include "core/utils/files.h"
#include "core/utils/json_access.h"
#include "core/utils/text.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_keys.h"
#include "core/vault/vault_name_reservation.h"
#include "core/vault/vault_paths.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogName = "ostrel.backup";

void requireVaultId(std::string_view vaultId) {
  if (!isValidBackupVaultId(vaultId)) throw BackupError(BackupError::Code::invalidEntry, "invalid backup vault id");
}

// The parsed time is thrown away: parsing serves as the test of form, the same one by which
// loadVaultSnapshot tells version folders from other children.
void requireEntryKey(std::string_view entryKey) {
  if (!parseBackupEntryTimestamp(entryKey)) throw BackupError(BackupError::Code::invalidEntry, "invalid backup entry");
}

std::string entryFolderKey(std::string_view vaultId, std::string_view entryKey) {
  return joinBackupRelativeKey(vaultId, entryKey);
}

// An empty function means the work cannot be cancelled. It has to be tested first, since calling
// an empty std::function throws std::bad_function_call.
void throwIfCancelled(const std::function<bool()>& cancelled) {
  if (cancelled && cancelled()) throw BackupListingCancelled();
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The meta is written after every data file, the vault file last among
// them: a version without it is an upload that never finished, whatever
// else it holds.
bool isCompleteVersion(const std::vector<std::string>& children) {
  return contains(children, kVaultFileName) && contains(children, kBackupEntryMetaName);
}

// The attachments a decrypted vault document names.
std::vector<std::string> attachmentsNamedBy(ByteView document) {
  // The bytes are viewed in place as text, so no plain string copy of the decrypted document is
  // made for this call.
  const json::object parsed =
      parseVaultDocument(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
  std::unordered_set<std::string> named;
  // A document without an items array names nothing and gives an empty list, not an error. The set
  // is there because two items may name the same file, which must then appear once.
  if (const json::value* items = findMember(parsed, doc::kItems); items && items->is_array())
    collectDocumentAttachmentNames(items->get_array(), named);
  std::vector<std::string> names(named.begin(), named.end());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives nullopt only for an incomplete version. One whose meta does not open is still listed, with
// the folder's time, no comment, and whatever name resolve gives for an empty one.
std::optional<BackupEntrySnapshot> loadEntrySnapshot(BackupStorageBackend& backend, std::string_view password,
                                                     std::string_view vaultId, const std::string& entryKey,
                                                     BackupTime folderTime, const BackupDeviceContext& device) {
  const std::string folderKey = entryFolderKey(vaultId, entryKey);
  const std::vector<std::string> children = backend.listChildren(folderKey);
  if (!isCompleteVersion(children)) return std::nullopt;
  const std::optional<BackupEntryMeta> meta =
      parseBackupMetaFile(backend.read(backupEntryMetaKey(vaultId, entryKey)), password);
  BackupEntrySnapshot snapshot;
  snapshot.entryKey = entryKey;
  snapshot.deviceName = device.resolve(meta ? meta->deviceId : std::nullopt, meta ? meta->deviceName : "");
  // The meta's time comes first because the folder's name may have been moved on to a later free
  // second.
  snapshot.createdAt = meta && meta->createdAt ? *meta->createdAt : folderTime;
  if (meta) snapshot.comment = meta->comment;
  return snapshot;
}

std::optional<BackupVaultSnapshot> loadVaultSnapshot(BackupStorageBackend& backend, std::string_view password,
                                                     const std::string& vaultId, const BackupDeviceContext& device,
                                                     const std::function<bool()>& cancelled) {
  throwIfCancelled(cancelled);
  const std::vector<std::string> children = backend.listChildren(vaultId);
  const bool hasName = std::find(children.begin(), children.end(), kBackupVaultNameName) != children.end();
  const bool hasKey = std::find(children.begin(), children.end(), kBackupVaultKeyName) != children.end();
  BackupVaultSnapshot snapshot;
  snapshot.vaultId = vaultId;
  // The id stands in for the name and stays when the name blob is absent, blank after trimming or
  // unreadable, so a bad name never hides the versions under it.
  snapshot.displayName = vaultId;
  if (hasName) {
    try {
      const Bytes bytes = backend.read(backupVaultNameKey(vaultId));
      // The name is stored unsealed, so its bytes can be anything; they are made valid UTF-8
      // before they are trimmed and shown.
      std::string name = utils::trimText(
          utils::toValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
      if (!name.empty()) snapshot.displayName = std::move(name);
    } catch (const BackupError&) {
    } catch (const IoError&) {
    }
  }
  for (const std::string& child : children) {
    throwIfCancelled(cancelled);
    if (child == kBackupVaultKeyName || child == kBackupVaultNameName) continue;
    const std::optional<BackupTime> time = parseBackupEntryTimestamp(child);
    if (!time) continue;
    if (auto entry = loadEntrySnapshot(backend, password, vaultId, child, *time, device))
      snapshot.entries.push_back(std::move(*entry));
  }
  // Versions with an equal time keep the order in which the backend listed them.
  std::stable_sort(
      snapshot.entries.begin(), snapshot.entries.end(),
      [](const BackupEntrySnapshot& a, const BackupEntrySnapshot& b) { return a.createdAt > b.createdAt; });
  // A name, a key or one complete version is enough to count as a vault. A vault whose first
  // upload broke off after its key was written is therefore listed with no entries, while an
  // unrelated folder is dropped.
  if (snapshot.entries.empty() && !hasKey && !hasName) return std::nullopt;
  return snapshot;
}

// Every file of the version is staged beside its target and checked; the
// vault file is kept in memory (it was trial-decrypted from there).
struct StagedEntry {
  std::vector<std::unique_ptr<StagedFile>> files;  // the vault file last
};

// Files in folder keep their present content until the caller commits each staged file; a throw
// from here comes before any of those commits.
StagedEntry stageEntry(BackupStorageBackend& backend, std::string_view vaultId, std::string_view entryKey,
                       const std::vector<std::string>& names, const Bytes& vaultBytes, ByteView masterKey,
                       const fs::path& folder) {
  StagedEntry staged;
  const std::string folderKey = entryFolderKey(vaultId, entryKey);
  for (const std::string& name : names) {
    // The vault file is staged below from vaultBytes, the very bytes checkEntry decrypted, instead
    // of from a second read that could return something else.
    if (name == kVaultFileName) continue;
    auto file = std::make_unique<StagedFile>(folder / name);
    // An attachment is sealed with the vault's master key: one that does not
    // open is damaged or foreign, and the restore stops before any change.
    // Its seal is checked as it comes in, so a large file is never held whole.
    VaultAttachmentSealCheck seal(masterKey);
    // The file and the seal check get the same pieces in the same order, so the verdict covers
    // exactly the bytes that were staged.
    backend.readInto(joinBackupRelativeKey(folderKey, name), [&](ByteView piece) {
      file->append(piece);
      seal.add(piece);
    });
    (void)seal.finish();
    file->finish();
    staged.files.push_back(std::move(file));
  }
  // Added after the loop so that it is last in files. Both callers commit in that order, so a stop
  // between two commits leaves the earlier vault document in place, not a new one naming
  // attachments that have yet to arrive.
  auto vault = std::make_unique<StagedFile>(folder / kVaultFileName);
  vault->append(vaultBytes);
  vault->finish();
  staged.files.push_back(std::move(vault));
  return staged;
}

// The version's files: complete, the vault file opened with the key, every
// attachment its document names among them.
struct CheckedEntry {
  SecureBytes masterKey;
  std::vector<std::string> names;
  Bytes vaultBytes;
  std::vector<std::string> named;  // the attachments the restored document names
};

// Shared first half of restore, import and the dry check; it writes nothing. The id and entry key
// are validated before a storage key is built from them, then the vault key is opened, since
// decrypting the vault file needs it. Attachments are matched by name only here; their seals are
// tested in stageEntry as they are read.
CheckedEntry checkEntry(BackupStorageBackend& backend, std::string_view password, std::string_view vaultId,
                        std::string_view entryKey) {
  requireVaultId(vaultId);
  requireEntryKey(entryKey);
  CheckedEntry checked;
  checked.masterKey = openBackedUpVaultKey(backend, password, vaultId);
  // The meta is looked for but not opened, because a restore uses none of its content.
  // restorableEntryFileNames leaves it out of its result and would not notice that it is absent.
  if (!contains(backend.listChildren(entryFolderKey(vaultId, entryKey)), kBackupEntryMetaName))
    throw BackupError(BackupError::Code::entryIncomplete, "backup version is incomplete");
  checked.names = restorableEntryFileNames(backend, vaultId, entryKey);
  checked.vaultBytes = backend.read(joinBackupRelativeKey(entryFolderKey(vaultId, entryKey), kVaultFileName));
  // Trial decryption: a version that does not open changes nothing here.
  const SecureBytes document = decryptVaultMainBlobBytes(checked.vaultBytes, checked.masterKey);
  checked.named = attachmentsNamedBy(document);
  // If the document names a and b but the version holds only a and the vault file, it is refused
  // here. The reverse passes: a file the document does not name is restored along with the rest.
  for (const std::string& name : checked.named)
    if (!contains(checked.names, name))
      throw BackupError(BackupError::Code::entryIncomplete, "backup version is missing an attachment");
  return checked;
}

std::string utcStamp(BackupTime now) { return formatBackupEntryTimestamp(now); }

}  // namespace

std::string BackupDeviceContext::resolve(const std::optional<std::string>& id, std::string_view name) const {
  // A matching id wins over the stored name, so a renamed device shows its present name on old
  // versions too. On device 7, now called "New", a version with id 7 and name "Old" shows "New",
  // while one with id 8 and name " Old " shows "Old". Two missing ids do not count as a match.
  if (id && deviceId && *id == *deviceId) return deviceName;
  std::string trimmed = utils::trimText(name);
  if (isUnknownDeviceName(trimmed)) return deviceName;
  return trimmed;
}

bool verifyLocationPassword(BackupStorageBackend& backend, std::string_view password) {
  // Asked first so that a location without a flag answers false, like a wrong password, instead of
  // raising the missing-key error of read.
  if (!backend.exists(backupFlagKey())) return false;
  return verifyBackupFlagFile(backend.read(backupFlagKey()), password);
}

// The password, the id, the key size and the stored key are all checked before the first write, so
// a refused backup leaves the location as it was.
std::string backupVaultFolder(BackupStorageBackend& backend, std::string_view password, const BackupVaultSource& source,
                              const std::optional<std::string>& comment, const BackupDeviceContext& device,
                              const std::function<BackupTime()>& now) {
  if (!backend.isReachable()) throw BackupError(BackupError::Code::notReachable, "backup location is not reachable");
  if (!verifyLocationPassword(backend, password))
    throw BackupError(BackupError::Code::storedPasswordInvalid, "stored backup location password is invalid");
  requireVaultId(source.vaultId);
  if (!source.masterKey || source.masterKey->size() != kVaultKeySize)
    throw ArgumentError("masterKey", "must be 32 bytes");

  // The location keeps one key per vault id; a version sealed under another
  // key could never be restored with the key the location hands out.
  const std::string keyKey = backupVaultKeyKey(source.vaultId);
  if (backend.exists(keyKey)) {
    const std::optional<SecureBytes> stored = tryOpenBackupVaultKeyFile(backend.read(keyKey), password);
    if (!stored)
      throw BackupError(BackupError::Code::vaultKeyUnreadable, "cannot decrypt vault key for backup location");
    // Compared in constant time, so the duration does not tell how many leading bytes agree.
    if (!constantTimeEquals(*stored, *source.masterKey))
      throw BackupError(BackupError::Code::vaultKeyMismatch, "backup location holds a different key for this vault");
  }

  const std::string name = sanitizeBackupVaultDisplayName(source.displayName);
  // Written on every backup, so the listed name follows a vault that was renamed.
  backend.write(backupVaultNameKey(source.vaultId), asBytes(name));
  // An existing key file is left alone: the comparison above has shown that it opens with this
  // password and holds this same key.
  if (!backend.exists(keyKey)) backend.write(keyKey, buildBackupVaultKeyFile(password, *source.masterKey));

  // A version is named by its second; one of the same second (the safety copy
  // taken just before restoring the version made a moment ago) takes the next
  // free second instead of replacing it, in the name every build reads. The
  // listing orders by the time in the meta, which stays exact.
  const std::vector<std::string> taken = backend.listChildren(source.vaultId);
  BackupTime stamped = now();
  std::string timestamp = formatBackupEntryTimestamp(stamped);
  // With seconds 10 and 11 taken, a backup made at 10 is named 12. The names were listed once,
  // before the loop, so the search is bound to end.
  while (contains(taken, timestamp)) {
    stamped += std::chrono::seconds(1);
    timestamp = formatBackupEntryTimestamp(stamped);
  }
  const std::string versionKey = entryFolderKey(source.vaultId, timestamp);
  // Stray keys under a free name (a store listing only whole folders) never mix in.
  backend.deletePrefix(versionKey);
  try {
    // The vault file is taken before the attachments are listed and stored
    // after them: every attachment it names was on disk before it was saved,
    // so the version holds them all once the vault file is there. The meta
    // comes last and marks the version whole; an upload cut short leaves a
    // version without it, which is never listed or restored.
    const Bytes vaultBytes = utils::readFile(source.folder / kVaultFileName);
    for (const std::string& file : listVaultDataFileNamesForBackup(source.folder))
      if (file != kVaultFileName) backend.writeFromFile(joinBackupRelativeKey(versionKey, file), source.folder / file);
    backend.write(joinBackupRelativeKey(versionKey, kVaultFileName), vaultBytes);
    // The clock is asked again here: the meta carries the time at which the upload ended, while
    // the folder's name comes from when it began.
    backend.write(backupEntryMetaKey(source.vaultId, timestamp),
                  buildBackupMetaFile(comment, now(), device.deviceId, device.deviceName, password));
  } catch (...) {
    // A failed clean-up is logged and swallowed so that the caller gets the error that broke the
    // backup, not the one from removing its remains.
    try {
      backend.deletePrefix(versionKey);
    } catch (const std::exception& e) {
      log::warn(kLogName, std::string("could not remove a partial backup: ") + e.what());
    }
    throw;
  }
  return timestamp;
}

std::vector<BackupVaultSnapshot> listBackupLocation(BackupStorageBackend& backend, std::string_view password,
                                                    const BackupDeviceContext& device,
                                                    const std::function<bool()>& cancelled) {
  throwIfCancelled(cancelled);
  if (password.empty()) return {};
  // A wrong password gives an empty list, not an error, so from the result alone a caller cannot
  // tell it from a location with no vaults. verifyLocationPassword is the call that tells them
  // apart.
  if (!verifyLocationPassword(backend, password)) return {};
  throwIfCancelled(cancelled);
  std::vector<BackupVaultSnapshot> out;
  for (const std::string& child : backend.listChildren("")) {
    throwIfCancelled(cancelled);
    // The flag is the one top-level name known not to be a vault; any other child is judged by
    // what loadVaultSnapshot finds in it.
    if (child == kBackupFlagName) continue;
    if (auto snapshot = loadVaultSnapshot(backend, password, child, device, cancelled))
      out.push_back(std::move(*snapshot));
  }
  // Names compare byte by byte, so "Zoo" comes before "apple". Vaults with equal names keep the
  // backend's order.
  std::stable_sort(out.begin(), out.end(), [](const BackupVaultSnapshot& a, const BackupVaultSnapshot& b) {
    return a.displayName < b.displayName;
  });
  return out;
}

SecureBytes openBackedUpVaultKey(BackupStorageBackend& backend, std::string_view password, std::string_view vaultId) {
  requireVaultId(vaultId);
  // A key file that is not there surfaces as the backend's missing-key error; one that is there
  // but does not open becomes vaultKeyUnreadable.
  std::optional<SecureBytes> key = tryOpenBackupVaultKeyFile(backend.read(backupVaultKeyKey(vaultId)), password);
  if (!key) throw BackupError(BackupError::Code::vaultKeyUnreadable, "cannot decrypt vault key for backup location");
  // Moved out of the optional, since returning *key plainly would ask for a copy of the key.
  return std::move(*key);
}

std::vector<std::string> restorableEntryFileNames(BackupStorageBackend& backend, std::string_view vaultId,
                                                  std::string_view entryKey) {
  std::vector<std::string> names;
  for (std::string& name : backend.listChildren(entryFolderKey(vaultId, entryKey))) {
    if (name == kBackupEntryMetaName || name.starts_with('.')) continue;
    // These names come from the location and become file names in a local folder, so one that the
    // vault rules refuse is dropped, not written. If the document names that file, checkEntry then
    // reports the version as incomplete.
    if (!isRestorableVaultFileName(name)) {
      log::warn(kLogName, "a backed-up file with a name a vault folder does not take is skipped");
      continue;
    }
    names.push_back(std::move(name));
  }
  if (std::find(names.begin(), names.end(), kVaultFileName) == names.end())
    throw BackupError(BackupError::Code::entryMissingVaultFile, "backup entry missing vault file");
  return names;
}

// The checked data is discarded; returning without an exception is the answer.
void checkBackupEntryRestorable(BackupStorageBackend& backend, std::string_view password, std::string_view vaultId,
                                std::string_view entryKey) {
  (void)checkEntry(backend, password, vaultId, entryKey);
}

// Runs in three steps: check and stage everything, swap the files in with a way back, then delete
// obsolete attachments. An error in the first step leaves the existing files as they were, and one
// in the second is rolled back.
void restoreBackupEntryToFolder(BackupStorageBackend& backend, std::string_view password, std::string_view vaultId,
                                std::string_view entryKey, const fs::path& folder) {
  CheckedEntry checked = checkEntry(backend, password, vaultId, entryKey);
  StagedEntry staged =
      stageEntry(backend, vaultId, entryKey, checked.names, checked.vaultBytes, checked.masterKey, folder);

  // Copies of the files about to be replaced, so a failed rename can put them back.
  std::vector<std::pair<fs::path, std::unique_ptr<StagedFile>>> rollback;
  // Targets that did not exist before. They have no copy to put back, so a rollback deletes them.
  std::vector<fs::path> added;
  for (const auto& file : staged.files) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file->target(), ec))) continue;
    // This staged file is never committed: its temporary just holds the old content, one rename
    // away from the target. All copies are made before the first commit, so running out of space
    // here changes no vault file.
    auto copy = std::make_unique<StagedFile>(file->target());
    utils::readFileInPieces(file->target(), [&](ByteView piece) { copy->append(piece); });
    copy->finish();
    rollback.emplace_back(file->target(), std::move(copy));
  }
  std::size_t committed = 0;
  try {
    for (const auto& file : staged.files) {
      std::error_code ec;
      // Asked before the commit, after which the target exists in either case. The path is
      // recorded only after the commit succeeds, so a rollback does not delete a file that was
      // never put there.
      const bool existed = fs::exists(fs::symlink_status(file->target(), ec));
      file->commit();
      if (!existed) added.push_back(file->target());
      log::info(kLogName, "writeFile " + file->target().string());
      ++committed;
    }
    // Makes the renames durable before any obsolete file is deleted; if this fails, the rollback
    // still runs.
    utils::fsyncDirectory(folder);
  } catch (...) {
    // Every copy goes back, even for a target whose commit was not reached, which just receives
    // its own content again. Say a and the vault file existed and b did not: if the vault file's
    // commit fails, a and the vault file are renamed back and b is deleted. A rename that fails is
    // logged and the loop goes on to the others.
    for (auto& [target, copy] : rollback) {
      if (::rename(copy->temporary().c_str(), target.c_str()) != 0)
        log::warn(kLogName, "could not put back " + target.string());
    }
    for (const fs::path& path : added) secureDeleteFile(path);
    try {
      utils::fsyncDirectory(folder);
    } catch (...) {
    }
    throw;
  }
  // Obsolete attachments go last, once the restored vault file is in place.
  for (const std::string& name : listVaultAttachmentFileNames(folder)) {
    // A file whose name these rules refuse cannot have been restored from a version, so it is left
    // alone and not taken for an obsolete attachment.
    if (!isRestorableVaultFileName(name)) continue;
    // Never a file the restored document names, whatever the version holds.
    if (contains(checked.names, name) || contains(checked.named, name)) continue;
    // With a, b and c in the folder and a version of a and b, c goes. This stands outside the try
    // block, so an error here does not undo the restore.
    secureDeleteFile(folder / name);
  }
  rollback.clear();  // the copies' temporaries are unlinked
}

std::filesystem::path importBackupEntryAsNewVault(BackupStorageBackend& backend, std::string_view password,
                                                  std::string_view vaultId, std::string_view entryKey,
                                                  const fs::path& vaultsDirectory, std::string_view vaultName,
                                                  std::string_view newPassword, BackupTime now) {
  const fs::path folder = vaultPathForValidName(vaultsDirectory, vaultName);
  // Done before a leftover is moved or a folder is made, so a version that does not open leaves
  // the vaults directory untouched.
  CheckedEntry checked = checkEntry(backend, password, vaultId, entryKey);

  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec))) {
    // The id file is what marks a folder as a vault; without it the name is free to use once the
    // folder has been moved aside.
    if (fs::exists(folder / kVaultIdFileName, ec))
      throw BackupError(BackupError::Code::vaultNameTaken, "vault with this name already exists");
    // A leftover without an id may still hold something of value: set aside, never destroyed.
    const fs::path aside = folder.string() + ".leftover-" + utcStamp(now);
    fs::rename(folder, aside);
  }
  // Held until the vault stands there: another vault being made under the
  // name meanwhile is refused now, not after the whole restore.
  const std::optional<VaultNameReservation> held = VaultNameReservation::tryReserve(folder);
  if (!held) throw BackupError(BackupError::Code::vaultNameTaken, "vault with this name already exists");

  utils::createPrivateDirectories(vaultsDirectory);
  const fs::path work = vaultWorkFolderFor(folder, kVaultCreatingMarker);
  InFlightFile building(work);
  utils::createPrivateDirectory(work);
  try {
    // The new vault keeps the backed-up id and, below, the same master key. Later backups under
    // that id therefore pass the key comparison in backupVaultFolder and join the existing
    // versions.
    utils::writeFile(work / kVaultIdFileName, asBytes(vaultId));
    StagedEntry staged =
        stageEntry(backend, vaultId, entryKey, checked.names, checked.vaultBytes, checked.masterKey, work);
    // No rollback copies are needed as in a restore: the files land in the work folder, and a
    // failure removes that whole. The log gives the path each file will have after the final
    // rename.
    for (const auto& file : staged.files) {
      file->commit();
      log::info(kLogName, "writeFile " + (folder / file->target().filename()).string());
    }
    // Only the password changes. The master key must stay, because the vault file and attachments
    // just written are sealed with it.
    createKey(work, newPassword, checked.masterKey);
    // The folder's entries are made durable before it takes its final name.
    utils::fsyncDirectory(work);
    // Never over a folder that appeared meanwhile.
    if (::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
      // Both codes mean that the name is occupied and are reported like a refused reservation;
      // anything else is an I/O failure.
      if (errno == EEXIST || errno == ENOTEMPTY)
        throw BackupError(BackupError::Code::vaultNameTaken, "vault with this name already exists");
      throw IoError("Cannot create " + folder.string() + ": " + std::strerror(errno));
    }
    utils::fsyncDirectory(vaultsDirectory);
  } catch (...) {
    // The error_code form keeps a failed removal from throwing in place of the error being passed
    // on.
    std::error_code removeError;
    fs::remove_all(work, removeError);
    throw;
  }
  return folder;
}

void initBackupLocation(BackupStorageBackend& backend, std::string_view password) {
  // Touches the flag alone: vault keys and metas already sealed under another password stay that
  // way. Changing those is the work of rewrapBackupLocationPassword.
  backend.write(backupFlagKey(), buildBackupFlagFile(password));
}

// Works in two passes: the first reads and re-seals everything in memory, the second writes. An
// item that does not open with the current password thus stops the call before the location has
// changed. Vault files and attachments are left out because they are sealed with the master key,
// which stays the same.
void rewrapBackupLocationPassword(BackupStorageBackend& backend, std::string_view currentPassword,
                                  std::string_view newPassword) {
  if (currentPassword.empty() || newPassword.empty()) throw ArgumentError("password", "password required");
  if (!verifyLocationPassword(backend, currentPassword))
    throw BackupError(BackupError::Code::wrongPassword, "wrong backup location password");
  // Compared after the check above, so a wrong current password is reported even when both
  // arguments are equal.
  if (currentPassword == newPassword) return;

  std::vector<std::pair<std::string, Bytes>> oldBytes;
  std::vector<std::pair<std::string, Bytes>> newBytes;
  // oldBytes and newBytes run in step: the same index means the same key in both, which the
  // rollback relies on. Any new kind of item must be added to both.
  oldBytes.emplace_back(backupFlagKey(), backend.read(backupFlagKey()));
  newBytes.emplace_back(backupFlagKey(), buildBackupFlagFile(newPassword));
  for (const std::string& child : backend.listChildren("")) {
    if (child == kBackupFlagName) continue;
    const std::string keyKey = backupVaultKeyKey(child);
    if (backend.exists(keyKey)) {
      Bytes bytes = backend.read(keyKey);
      const std::optional<SecureBytes> key = tryOpenBackupVaultKeyFile(bytes, currentPassword);
      if (!key)
        throw BackupError(BackupError::Code::vaultKeyUnreadable,
                          "could not open a vault key with the current password");
      newBytes.emplace_back(keyKey, buildBackupVaultKeyFile(newPassword, *key));
      // Comes last because the move empties bytes, which the opening above still needed.
      oldBytes.emplace_back(keyKey, std::move(bytes));
    }
    for (const std::string& version : backend.listChildren(child)) {
      if (version == kBackupVaultKeyName || version == kBackupVaultNameName) continue;
      const std::optional<BackupTime> folderTime = parseBackupEntryTimestamp(version);
      if (!folderTime) continue;
      const std::string metaKey = backupEntryMetaKey(child, version);
      // An upload that never finished has no meta, so there is nothing in that version to re-seal.
      if (!backend.exists(metaKey)) continue;
      Bytes bytes = backend.read(metaKey);
      const std::optional<BackupEntryMeta> meta = parseBackupMetaFile(bytes, currentPassword);
      if (!meta)
        throw BackupError(BackupError::Code::vaultKeyUnreadable,
                          "could not open backup metadata with the current password");
      // A meta without a time takes the folder's, the one the listing already showed for it.
      newBytes.emplace_back(metaKey, buildBackupMetaFile(meta->comment, meta->createdAt.value_or(*folderTime),
                                                         meta->deviceId, meta->deviceName, newPassword));
      oldBytes.emplace_back(metaKey, std::move(bytes));
    }
  }
  std::size_t written = 0;
  try {
    for (; written < newBytes.size(); ++written) backend.write(newBytes[written].first, newBytes[written].second);
  } catch (...) {
    // If the write at index 3 throws, written is 3 and items 2, 1 and 0 are put back, the flag
    // last. An item that cannot be put back does not keep the others from being tried.
    for (std::size_t i = written; i-- > 0;) {
      try {
        backend.write(oldBytes[i].first, oldBytes[i].second);
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace ostrel
