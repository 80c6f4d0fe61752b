/*
 * Finds vault folders under a picked path and copies them into the vaults directory. Inspection
 * only judges the folders; the import judges each source again, compares its id with those already
 * present, claims a free name by creating the folder, and copies the content. The result holds one
 * status per source, in the order given. A source that fails while being copied is logged, its
 * partial copy is removed and the import goes on with the next.
 */
#include "core/import_export/vault_folder_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/vault/vault_name_reservation.h"
#include "core/vault/vault_paths.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

using Fd = utils::UniqueFd;

std::optional<Bytes> readHeader(const fs::path& file) noexcept {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, so a link cannot stand
  // in for a vault or key file.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  Bytes header(8);
  std::size_t done = 0;
  // read may return fewer bytes than asked or be interrupted by a signal, so it is repeated until
  // 8 bytes are in or the file ends.
  while (done < header.size()) {
    const ssize_t got = ::read(fd.get(), header.data() + done, header.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  // A shorter file gives a shorter header, an empty one an empty header; nullopt is kept for files
  // that cannot be opened or read.
  header.resize(done);
  return header;
}

bool headerMatches(const fs::path& file, std::initializer_list<Magic8> magics) noexcept {
  const std::optional<Bytes> header = readHeader(file);
  if (!header) return false;
  for (const Magic8& magic : magics) {
    if (startsWithMagic(*header, magic)) return true;
  }
  return false;
}

// A missing, unreadable or blank id file gives nullopt. The text is trimmed because ids are
// compared as strings: blanks around one would make the same vault look new.
std::optional<std::string> readId(const fs::path& folder) noexcept {
  try {
    const Bytes bytes = utils::readFile(folder / "id");
    std::string id = utils::trimText(
        utils::toValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    if (id.empty()) return std::nullopt;
    return id;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// "Home.ostrel" gives "Home"; a name without the extension is returned unchanged.
std::string stemOf(const std::string& baseName) {
  return baseName.ends_with(kVaultFolderExtension) ? baseName.substr(0, baseName.size() - kVaultFolderExtension.size())
                                                   : baseName;
}

std::set<std::string> vaultIdsUnder(const fs::path& vaultsDirectory) {
  std::set<std::string> ids;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(vaultsDirectory, error))) return ids;
  // This iterator throws when the directory cannot be listed. Treating that as empty would make
  // vaults already present look new and copy them twice.
  for (const fs::directory_entry& entry : fs::directory_iterator(vaultsDirectory)) {
    if (!entry.is_directory() || entry.is_symlink()) continue;
    if (!VaultPaths::isValidVaultDirectory(entry.path())) continue;
    if (std::optional<std::string> id = readId(entry.path())) ids.insert(std::move(*id));
  }
  return ids;
}

// The destination exists already (made by the caller); entries are copied into it.
void copyDirectoryInto(const fs::path& from, const fs::path& to) {
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    // The status of the entry itself, not of a link's target: links and special files match
    // neither branch below and are left out, so the copy holds no content from outside the source
    // folder.
    const fs::file_status status = entry.symlink_status();
    const std::string name = entry.path().filename().string();
    if (fs::is_directory(status)) {
      utils::createPrivateDirectory(to / name);
      copyDirectoryInto(entry.path(), to / name);
    } else if (fs::is_regular_file(status)) {
      if (name.starts_with("key_la_")) continue;
      utils::copyFileDurably(entry.path(), to / name);
    }
  }
  // Comes after the entries, so that their names are flushed too. The entry for this folder itself
  // is flushed by its parent: the enclosing call, or importSources for the top folder.
  utils::fsyncDirectory(to);
}

}  // namespace

int VaultFolderImportResult::count(VaultFolderImportStatus status) const {
  return static_cast<int>(std::count(items.begin(), items.end(), status));
}

bool isImportableVaultDirectory(const fs::path& folder) noexcept {
  try {
    if (!VaultPaths::isValidVaultDirectory(folder)) return false;
    if (!readId(folder)) return false;
    // The file name alone is not enough: the content must begin with one of the two vault magics.
    if (!headerMatches(folder / kVaultFileName, {kVaultBlobMagicV2, kVaultBlobMagicV3})) return false;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (!fs::is_regular_file(entry.symlink_status())) continue;
      // Device-unlock keys do not count, since they are not copied: a vault with no other key
      // would arrive without a password key.
      if (!name.starts_with("key_") || name.starts_with("key_la_")) continue;
      if (headerMatches(entry.path(), {kVaultKeyPasswordMagicV2, kVaultKeyPasswordMagicV3})) return true;
    }
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<VaultFolderCandidate> VaultFolderImport::inspect(const fs::path& picked) {
  std::vector<fs::path> sources;
  std::error_code error;
  if (VaultPaths::isValidVaultDirectory(picked)) {
    sources.push_back(picked);
  } else if (fs::is_directory(picked, error)) {
    // With the error code passed, a folder that cannot be opened yields an empty list instead of
    // an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(picked, error)) {
      if (entry.is_symlink() || !entry.is_directory()) continue;
      if (VaultPaths::isValidVaultDirectory(entry.path())) sources.push_back(entry.path());
    }
    // Directory order is unspecified, so the list is sorted, by UTF-16 code units. This differs
    // from byte order for characters beyond U+FFFF, which come before U+FF01 here.
    std::sort(sources.begin(), sources.end(), [](const fs::path& a, const fs::path& b) {
      return utils::toUtf16(a.string()) < utils::toUtf16(b.string());
    });
  }
  std::vector<VaultFolderCandidate> candidates;
  for (const fs::path& source : sources) {
    // Folders that cannot be imported stay in the list with importable set to false.
    candidates.push_back(
        {source, stemOf(source.filename().string()), readId(source), isImportableVaultDirectory(source)});
  }
  return candidates;
}

fs::path VaultFolderImport::destinationPath(const fs::path& vaultsDirectory, const std::string& baseName) {
  const std::string stem = stemOf(baseName);
  for (int counter = 1;; ++counter) {
    // The first try keeps the name as given; later ones are built from the stem, so "Home.ostrel"
    // leads to "Home (2).ostrel" and not "Home.ostrel (2)".
    const fs::path choice =
        vaultsDirectory /
        (counter == 1 ? baseName : stem + " (" + std::to_string(counter) + ")" + std::string(kVaultFolderExtension));
    // Also skips a name another maker holds: its folder is not there yet.
    if (!VaultNameReservation::isTaken(choice)) return choice;
  }
}

VaultFolderImportResult VaultFolderImport::importSources(const fs::path& vaultsDirectory,
                                                         const std::vector<fs::path>& sources) {
  VaultFolderImportResult result;
  if (sources.empty()) return result;
  utils::createPrivateDirectories(vaultsDirectory);
  std::set<std::string> known = vaultIdsUnder(vaultsDirectory);
  for (const fs::path& source : sources) {
    // Judged again here, because the folder may have changed since it was inspected or may not
    // come from inspect.
    const std::optional<std::string> id = isImportableVaultDirectory(source) ? readId(source) : std::nullopt;
    if (!id) {
      result.items.push_back(VaultFolderImportStatus::failed);
      continue;
    }
    if (known.contains(*id)) {
      result.items.push_back(VaultFolderImportStatus::alreadyPresent);
      continue;
    }
    // Recorded before the copy, so a second source with the same id in this call is reported as
    // alreadyPresent.
    known.insert(*id);
    std::optional<fs::path> created;
    try {
      // Created exclusively: a folder that appears meanwhile is never copied into or removed.
      for (int attempt = 0; !created; ++attempt) {
        const fs::path destination = destinationPath(vaultsDirectory, source.filename().string());
        if (::mkdir(destination.c_str(), 0700) == 0) {
          created = destination;
        } else if (errno != EEXIST || attempt > 100) {
          throw IoError("cannot create " + destination.string() + ": " + std::strerror(errno));
        }
      }
      copyDirectoryInto(source, *created);
      utils::fsyncDirectory(vaultsDirectory);
      result.items.push_back(VaultFolderImportStatus::imported);
    } catch (const std::exception& error) {
      log::warn("import", std::string("vault folder not copied: ") + error.what());
      // Set only after mkdir succeeded, so the removal touches nothing but the folder made here.
      if (created) {
        std::error_code ignored;
        fs::remove_all(*created, ignored);
      }
      // Forgotten again, so that a later source with the same id still gets its chance.
      known.erase(*id);
      result.items.push_back(VaultFolderImportStatus::failed);
    }
  }
  return result;
}

}  // namespace ostrel
