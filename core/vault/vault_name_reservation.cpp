/*
 * Claims vault folder names so that two creations in this process cannot pick the same one. A name
 * is free when no live reservation holds it in the process-wide set and neither the folder nor a
 * staging folder for it is found on disk. The reservation object carries the claim: moving hands
 * it over, and destruction gives the name back. Nothing is created on disk here.
 */
#include "core/vault/vault_name_reservation.h"

#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/errors.h"
#include "core/vault/vault_paths.h"

namespace fs = std::filesystem;

namespace ostrel {
namespace {

struct HeldVaultNames {
  std::mutex lock;
  std::set<std::string> folders;
};

HeldVaultNames& heldVaultNames() {
  static HeldVaultNames held;
  return held;
}

// Purely textual, so it works before the folder exists: "v/./Tax" and "v/Tax" give one key.
std::string reservationKey(const fs::path& folder) { return folder.lexically_normal().string(); }

// A staging folder of Vault::create or of a clone, restore or install is
// "." + the folder's name + the marker + a random suffix, beside it.
bool beingBuilt(const fs::path& folder) {
  const std::string prefix = "." + folder.filename().string() + std::string(kVaultCreatingMarker);
  std::error_code ec;
  // A bare name has an empty parent path, which cannot be iterated; "." stands for the current
  // directory.
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
    if (std::string_view(it->path().filename().native()).starts_with(prefix)) return true;
  return false;
}

bool takenOnDisk(const fs::path& folder) {
  std::error_code error;
  // Does not follow links, so a dangling symlink also counts as taken. Errors other than "not
  // found" throw instead of passing the name off as free.
  const fs::file_status status = fs::symlink_status(folder, error);
  if (error && error != std::errc::no_such_file_or_directory) throw IoError("Exists failed: " + folder.string());
  return fs::exists(status) || beingBuilt(folder);
}

}  // namespace

std::optional<VaultNameReservation> VaultNameReservation::tryReserve(const fs::path& folder) {
  HeldVaultNames& held = heldVaultNames();
  // Held across the disk check and the insert, so two threads cannot both find the name free.
  const std::lock_guard guard(held.lock);
  const std::string key = reservationKey(folder);
  if (held.folders.contains(key) || takenOnDisk(folder)) return std::nullopt;
  held.folders.insert(key);
  return VaultNameReservation(folder);
}

VaultNameReservation VaultNameReservation::reserveFree(const fs::path& parent, const std::string& name) {
  // For "Tax" the tries are "Tax", "Tax (2)", "Tax (3)", each with the extension; an IoError from
  // tryReserve() also ends the loop.
  for (int counter = 1;; ++counter) {
    const std::string suffix = counter == 1 ? std::string() : " (" + std::to_string(counter) + ")";
    if (auto held = tryReserve(parent / (name + suffix + std::string(kVaultFolderExtension)))) return std::move(*held);
  }
}

// Only a snapshot: the answer can be outdated on return, so claiming a name takes tryReserve().
bool VaultNameReservation::isTaken(const fs::path& folder) {
  HeldVaultNames& held = heldVaultNames();
  {
    const std::lock_guard guard(held.lock);
    if (held.folders.contains(reservationKey(folder))) return true;
  }
  return takenOnDisk(folder);
}

// The emptied source path makes its release() a no-op, so the name is given back once.
VaultNameReservation::VaultNameReservation(VaultNameReservation&& other) noexcept
    : folder_(std::exchange(other.folder_, {})) {}

VaultNameReservation& VaultNameReservation::operator=(VaultNameReservation&& other) noexcept {
  // Without this check, self-assignment would release the name it should keep.
  if (this != &other) {
    release();
    folder_ = std::exchange(other.folder_, {});
  }
  return *this;
}

VaultNameReservation::~VaultNameReservation() { release(); }

void VaultNameReservation::release() noexcept {
  if (folder_.empty()) return;
  HeldVaultNames& held = heldVaultNames();
  const std::lock_guard guard(held.lock);
  held.folders.erase(reservationKey(folder_));
  folder_.clear();
}

}  // namespace ostrel
