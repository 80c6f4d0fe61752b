#include "core/vault/vault_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/crypto/encryption.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/files.h"
#include "core/utils/in_flight_files.h"
#include "core/utils/text.h"

namespace ostrel {
namespace fs = std::filesystem;

namespace {

std::string randomKeyFileName(std::string_view prefix) {
  return std::string(prefix) + std::to_string(utils::randomInt()) + std::to_string(utils::randomInt());
}

[[noreturn]] void folderMissing(const fs::path& folder) {
  throw Error("Folder " + folder.string() + " does not exist");
}

std::string errnoText(int error) { return std::strerror(error); }

// Writes a new private file that must not exist yet, fsynced. The cause of a
// failure (a full disk, a read-only folder) reaches the message.
void writeNewPrivateFile(const fs::path& path, const fs::path& folder, ByteView bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw IoError("Cannot create key file in " + folder.string() + ": " + errnoText(errno));
  int error = 0;
  if (::fchmod(fd, 0600) != 0) error = errno;
  std::size_t written = 0;
  while (error == 0 && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    written += std::size_t(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    secureDeleteFile(path);
    throw IoError("Cannot write key file in " + folder.string() + ": " + errnoText(error));
  }
}

// Moves a file into a fresh key file name (never replacing an existing file)
// and returns that name.
std::string renameToFreshName(const fs::path& folder, const fs::path& from, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = randomKeyFileName(prefix);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, (folder / name).c_str(), RENAME_NOREPLACE) == 0) {
      utils::fsyncDirectory(folder);
      return name;
    }
    if (errno != EEXIST) break;
  }
  throw IoError("Cannot name key file in " + folder.string() + ": " + errnoText(errno));
}

// Writes bytes under a fresh name; the file appears whole or not at all.
std::string writeUnderFreshName(const fs::path& folder, std::string_view prefix, ByteView bytes) {
  const fs::path tmp = folder / ("." + randomKeyFileName("key") + std::string(utils::kTempSuffix));
  const InFlightFile inFlight(tmp);
  writeNewPrivateFile(tmp, folder, bytes);
  try {
    return renameToFreshName(folder, tmp, prefix);
  } catch (...) {
    secureDeleteFile(tmp);
    throw;
  }
}

fs::path retiredPathFor(const fs::path& keyFile) {
  return keyFile.parent_path() / ("." + keyFile.filename().string() + std::string(kRetiredKeyFileSuffix));
}

fs::path nextPathFor(const fs::path& keyFile) {
  return keyFile.parent_path() / ("." + keyFile.filename().string() + std::string(kNextKeyFileSuffix));
}

bool isThere(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The key file name a ".<name><suffix>" stands beside; empty for other names.
std::string keyNameOf(std::string_view leafName, std::string_view suffix) {
  if (!leafName.starts_with('.') || !leafName.ends_with(suffix)) return {};
  std::string keyName(leafName.substr(1, leafName.size() - 1 - suffix.size()));
  return isPasswordKeyFileName(keyName) ? keyName : std::string();
}

// A retired key file whose successor never got its name: the change is to be
// rolled back, the retired file renamed to its key name again.
bool isRollbackPending(const fs::path& retired) {
  const std::string keyName = keyNameOf(retired.filename().string(), kRetiredKeyFileSuffix);
  if (keyName.empty()) return false;
  const fs::path folder = retired.parent_path();
  return isThere(nextPathFor(folder / keyName)) && !isThere(folder / keyName);
}

// Regular files of the folder whose names pass the filter, in listing order.
template <typename Filter>
std::vector<fs::path> listKeyFiles(const fs::path& folder, Filter filter) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!filter(name)) continue;
    std::error_code ec;
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    out.push_back(entry.path());
  }
  return out;
}

std::optional<KeyFile> keyFileFrom(SecureBytes plaintext, const fs::path& path, bool wasV2) {
  if (!markerValid(plaintext)) return std::nullopt;
  KeyFile key{SecureBytes(plaintext.view().first(kMasterKeySize)), path, wasV2};
  return key;
}

}  // namespace

bool isPasswordKeyFileName(std::string_view name) noexcept {
  return name.starts_with(kPasswordKeyFilePrefix) && !name.starts_with(kDeviceUnlockKeyFilePrefix);
}

bool isLocalAuthKeyFileName(std::string_view name) noexcept { return name.starts_with(kDeviceUnlockKeyFilePrefix); }

std::string createKey(const fs::path& folder, std::string_view password, ByteView masterKey, KeyType keyType,
                      std::optional<ByteView> encrKey) {
  const SecureBytes plaintext = masterKeyWithMarker(masterKey);
  Bytes fileBytes;
  if (keyType == KeyType::password) {
    fileBytes = buildPasswordKeyFileV3(vaultArgon2idWriteParams(), plaintext, password);
    return writeUnderFreshName(folder, kPasswordKeyFilePrefix, fileBytes);
  }
  if (!encrKey) {
    throw ArgumentError("encrKey", "encrKey is required for KeyType.localAuth (random 32-byte wrapping key)");
  }
  fileBytes = buildLocalAuthKeyFileV3(*encrKey, plaintext);
  return writeUnderFreshName(folder, kDeviceUnlockKeyFilePrefix, fileBytes);
}

std::optional<KeyFile> tryDecryptPasswordKeyFile(const fs::path& path, ByteView fileBytes, std::string_view password) {
  try {
    if (startsWithMagic(fileBytes, kVaultKeyPasswordMagicV3))
      return keyFileFrom(openPasswordKeyFileV3(fileBytes, password), path, false);
    if (startsWithMagic(fileBytes, kVaultKeyPasswordMagicV2))
      return keyFileFrom(openPasswordKeyFileV2(fileBytes, password), path, true);
  } catch (const Error&) {
    // A wrong password, a truncated file or an unknown suite: this file does not open.
  }
  return std::nullopt;
}

KeyFile findPasswordKey(const fs::path& folder, std::string_view password) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) folderMissing(folder);
  recoverInterruptedPasswordChanges(folder);
  for (const fs::path& path : listKeyFiles(folder, isPasswordKeyFileName)) {
    const Bytes bytes = utils::readFile(path);
    if (auto key = tryDecryptPasswordKeyFile(path, bytes, password)) return std::move(*key);
  }
  // What the recovery could not roll back: the old key file is still set
  // aside, and its password must still open the vault (read-only).
  const auto isRetired = [](const std::string& name) { return !keyNameOf(name, kRetiredKeyFileSuffix).empty(); };
  for (const fs::path& path : listKeyFiles(folder, isRetired)) {
    if (isInFlight(path) || !isRollbackPending(path)) continue;
    if (auto key = tryDecryptPasswordKeyFile(path, utils::readFile(path), password)) {
      key->setAside = true;
      return std::move(*key);
    }
  }
  throw WrongPasswordError();
}

KeyFile openPasswordKey(const fs::path& folder, std::string_view password) {
  KeyFile key = findPasswordKey(folder, password);
  if (key.wasV2 && !key.setAside) {
    try {
      const SecureBytes plaintext = masterKeyWithMarker(key.masterKey);
      utils::writeFile(key.path, buildPasswordKeyFileV3(vaultArgon2idWriteParams(), plaintext, password));
    } catch (const std::exception& e) {
      log::warn("vault", std::string("Could not upgrade key file: ") + e.what());
    }
  }
  return key;
}

SecureBytes getMasterKey(const fs::path& folder, std::string_view password) {
  return std::move(openPasswordKey(folder, password).masterKey);
}

std::optional<KeyFile> tryDecryptLocalAuthKeyFile(const fs::path& path, ByteView fileBytes, ByteView wrappingKey) {
  try {
    if (startsWithMagic(fileBytes, kVaultKeyLocalAuthMagicV3))
      return keyFileFrom(openLocalAuthKeyFileV3(fileBytes, wrappingKey), path, false);
    if (startsWithMagic(fileBytes, kVaultKeyLocalAuthMagicV2))
      return keyFileFrom(openLocalAuthKeyFileV2(fileBytes, wrappingKey), path, true);
  } catch (const Error&) {
  }
  return std::nullopt;
}

std::optional<SecureBytes> tryDecryptLocalAuthKeyFromDirectory(const fs::path& folder, ByteView wrappingKey) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  for (const fs::path& path : listKeyFiles(folder, isLocalAuthKeyFileName)) {
    const Bytes bytes = utils::readFile(path);
    auto key = tryDecryptLocalAuthKeyFile(path, bytes, wrappingKey);
    if (!key) continue;
    if (key->wasV2) {
      try {
        utils::writeFile(path, buildLocalAuthKeyFileV3(wrappingKey, masterKeyWithMarker(key->masterKey)));
      } catch (const std::exception& e) {
        log::warn("vault", std::string("Could not upgrade device-unlock key file: ") + e.what());
      }
    }
    return std::move(key->masterKey);
  }
  return std::nullopt;
}

void deleteLocalAuthKeys(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) folderMissing(folder);
  for (const fs::path& path : listKeyFiles(folder, isLocalAuthKeyFileName)) securelyDeleteKeyFile(path);
}

void securelyDeleteKeyFile(const fs::path& keyFile) {
  // Overwritten under a dot-name: a kill half-way leaves no junk "key_" file,
  // only a leftover the next open sweeps.
  const fs::path deleting = keyFile.parent_path() / ("." + keyFile.filename().string() + std::string(kDeletingSuffix));
  const InFlightFile inFlight(deleting);
  if (::rename(keyFile.c_str(), deleting.c_str()) != 0) {
    if (errno == ENOENT) return;
    throw IoError("Cannot delete key file " + keyFile.string() + ": " + errnoText(errno));
  }
  utils::fsyncDirectory(keyFile.parent_path());
  secureDeleteFile(deleting);
}

void recoverInterruptedPasswordChanges(const fs::path& folder) noexcept {
  try {
    std::error_code ec;
    bool changed = false;
    std::vector<fs::path> retiredFiles;
    std::vector<fs::path> nextFiles;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      // A change of this process still running owns its names.
      if (!name.starts_with('.') || isInFlight(entry.path())) continue;
      if (name.ends_with(kRetiredKeyFileSuffix)) retiredFiles.push_back(entry.path());
      if (!keyNameOf(name, kNextKeyFileSuffix).empty()) nextFiles.push_back(entry.path());
    }
    for (const fs::path& retired : retiredFiles) {
      const std::string name = retired.filename().string();
      const std::string keyName = name.substr(1, name.size() - 1 - kRetiredKeyFileSuffix.size());
      const fs::path next = nextPathFor(folder / keyName);
      if (isPasswordKeyFileName(keyName) && isThere(next)) {
        // The new key file never got its name: the change is rolled back.
        if (::renameat2(AT_FDCWD, retired.c_str(), AT_FDCWD, (folder / keyName).c_str(), RENAME_NOREPLACE) != 0) {
          log::warn("vault", "Cannot restore key file " + keyName + ": " + errnoText(errno));
          continue;
        }
        utils::fsyncDirectory(folder);
        secureDeleteFile(next);
      } else {
        // The new key file is in place: the change is completed.
        secureDeleteFile(retired);
      }
      changed = true;
    }
    for (const fs::path& next : nextFiles) {
      // Written before the old key file was set aside: that one still opens,
      // and a later change must find the name free.
      const std::string keyName = keyNameOf(next.filename().string(), kNextKeyFileSuffix);
      if (isInFlight(next) || !isThere(next) || isThere(retiredPathFor(folder / keyName)) || !isThere(folder / keyName))
        continue;
      secureDeleteFile(next);
      changed = true;
    }
    if (changed) utils::fsyncDirectory(folder);
  } catch (const std::exception& e) {
    log::warn("vault", std::string("Cannot recover an interrupted password change: ") + e.what());
  }
}

void changePassword(const fs::path& folder, std::string_view oldPassword, std::string_view newPassword) {
  KeyFile old = findPasswordKey(folder, oldPassword);
  // Once the change succeeds the old password must not open the vault by any
  // other key file either (one left by an older, interrupted change).
  std::vector<fs::path> alsoOld;
  for (const fs::path& path : listKeyFiles(folder, isPasswordKeyFileName)) {
    if (path == old.path) continue;
    if (tryDecryptPasswordKeyFile(path, utils::readFile(path), oldPassword)) alsoOld.push_back(path);
  }

  // Write the new key file as a temporary; retire the old one; give the new
  // one its name; delete the retired one. An open in between completes the
  // change (no temporary left) or rolls it back (temporary still there).
  const fs::path next = nextPathFor(old.path);
  const fs::path retired = retiredPathFor(old.path);
  const InFlightFile nextInFlight(next);
  const InFlightFile retiredInFlight(retired);
  writeNewPrivateFile(
      next, folder,
      buildPasswordKeyFileV3(vaultArgon2idWriteParams(), masterKeyWithMarker(old.masterKey), newPassword));
  const auto check = tryDecryptPasswordKeyFile(next, utils::readFile(next), newPassword);
  if (!check || !constantTimeEquals(check->masterKey, old.masterKey)) {
    secureDeleteFile(next);
    throw Error("Could not verify the new key file");
  }
  if (::renameat2(AT_FDCWD, old.path.c_str(), AT_FDCWD, retired.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    secureDeleteFile(next);
    throw IoError("Cannot retire key file " + old.path.string() + ": " + errnoText(error));
  }
  try {
    utils::fsyncDirectory(folder);
    renameToFreshName(folder, next, kPasswordKeyFilePrefix);
  } catch (...) {
    if (::renameat2(AT_FDCWD, retired.c_str(), AT_FDCWD, old.path.c_str(), RENAME_NOREPLACE) == 0)
      secureDeleteFile(next);
    throw;
  }
  secureDeleteFile(retired);
  for (const fs::path& path : alsoOld) securelyDeleteKeyFile(path);
}

}  // namespace ostrel
