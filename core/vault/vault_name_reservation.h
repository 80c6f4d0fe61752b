#pragma once

// A vault folder name held while a vault is made under it. Making a vault
// takes a while (a key derivation, an import, a copy) and its folder
// appears only at the end, so two makers that each found a name free would
// both build for it and the second would fail at the last step. Every path
// that picks a folder for a new vault reserves it first; a name counts as
// taken while it is on disk, reserved in this process, or being built there
// by another process (a staging folder beside it).

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

class VaultNameReservation {
 public:
  // The folder held, or none when it is taken.
  static std::optional<VaultNameReservation> tryReserve(const std::filesystem::path& folder);
  // parent / (name + ".ostrel"), else "<name> (2).ostrel", "(3)", ...: the
  // first free one, held. IoError when the folder's state cannot be read.
  static VaultNameReservation reserveFree(const std::filesystem::path& parent, const std::string& name);
  static bool isTaken(const std::filesystem::path& folder);

  VaultNameReservation(VaultNameReservation&& other) noexcept;
  VaultNameReservation& operator=(VaultNameReservation&& other) noexcept;
  VaultNameReservation(const VaultNameReservation&) = delete;
  VaultNameReservation& operator=(const VaultNameReservation&) = delete;
  ~VaultNameReservation();

  const std::filesystem::path& folder() const noexcept { return folder_; }

 private:
  explicit VaultNameReservation(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void release() noexcept;

  std::filesystem::path folder_;
};

}  // namespace ostrel
