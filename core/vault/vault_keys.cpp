#include "core/vault/vault_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/crypto/encryption.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/files.h"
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

void fsyncDirectory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Writes bytes under a fresh name drawn by nextName; an existing file is never
// replaced (a clash draws again). The file appears whole or not at all.
std::string writeUnderFreshName(const fs::path& folder, std::string_view prefix, ByteView bytes) {
  const fs::path tmp = folder / ("." + randomKeyFileName("key") + ".tmp");
  {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw IoError("Cannot create key file in " + folder.string() + ": " + std::strerror(errno));
    std::size_t written = 0;
    bool ok = true;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      written += std::size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
      ::unlink(tmp.c_str());
      throw IoError("Cannot write key file in " + folder.string());
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = randomKeyFileName(prefix);
    const fs::path target = folder / name;
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      fsyncDirectory(folder);
      return name;
    }
    if (errno != EEXIST) break;
  }
  const int saved = errno;
  ::unlink(tmp.c_str());
  throw IoError("Cannot name key file in " + folder.string() + ": " + std::strerror(saved));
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
  for (const fs::path& path : listKeyFiles(folder, isPasswordKeyFileName)) {
    const Bytes bytes = utils::readFile(path);
    if (auto key = tryDecryptPasswordKeyFile(path, bytes, password)) return std::move(*key);
  }
  throw Error("Wrong password");
}

SecureBytes getMasterKey(const fs::path& folder, std::string_view password) {
  KeyFile key = findPasswordKey(folder, password);
  if (key.wasV2) {
    try {
      const SecureBytes plaintext = masterKeyWithMarker(key.masterKey);
      utils::writeFile(key.path, buildPasswordKeyFileV3(vaultArgon2idWriteParams(), plaintext, password));
    } catch (const std::exception& e) {
      log::warn("vault", std::string("Could not upgrade key file: ") + e.what());
    }
  }
  return std::move(key.masterKey);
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
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (isLocalAuthKeyFileName(entry.path().filename().string())) fs::remove(entry.path());
  }
}

void changePassword(const fs::path& folder, std::string_view oldPassword, std::string_view newPassword) {
  KeyFile old = findPasswordKey(folder, oldPassword);
  const std::string newName = createKey(folder, newPassword, old.masterKey);
  const fs::path newPath = folder / newName;
  // The old file goes only once the new one is known to open with the new password.
  const auto check = tryDecryptPasswordKeyFile(newPath, utils::readFile(newPath), newPassword);
  if (!check || !constantTimeEquals(check->masterKey, old.masterKey)) {
    std::error_code ec;
    fs::remove(newPath, ec);
    throw Error("Could not verify the new key file");
  }
  secureDeleteFile(old.path);
}

}  // namespace ostrel
