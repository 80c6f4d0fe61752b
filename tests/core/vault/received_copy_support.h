#pragma once

// A copy of a vault as a peer sends it: the folder cloned under a transfer
// key, with new items there that each bring an attachment.

#include <filesystem>
#include <string>

#include "core/crypto/encryption.h"
#include "core/sync/vault_sync_copies.h"
#include "core/vault/vault.h"

namespace ostrel::testing {

struct ReceivedCopy {
  std::filesystem::path staging;
  SecureBytes transferKey;

  // The arguments of the worker's merge into the vault at folder.
  VaultMergeArgs mergeInto(const std::filesystem::path& folder, ByteView masterKey) const {
    return {folder, SecureBytes(masterKey), staging, transferKey.clone(), std::nullopt, false};
  }
};

// `count` new items, titled label + their number, each with one attachment
// holding its title.
inline ReceivedCopy receivedCopyWithAttachments(const std::filesystem::path& folder, ByteView masterKey,
                                                const std::filesystem::path& staging, int count,
                                                const std::string& label) {
  ReceivedCopy copy{staging, generateRandomSecureBytes(kTransferKeySize)};
  {
    Vault sender;
    sender.open(folder, masterKey);
    sender.cloneVaultForSync(staging, copy.transferKey);
  }
  Vault received;
  received.open(staging, copy.transferKey.view());
  for (int i = 0; i < count; ++i) {
    const std::string title = label + " " + std::to_string(i);
    const std::string name = *received.addFileBytes(asBytes(title));
    received.addItem(json::object{{"title", title}, {"files", json::array{json::object{{"name", name}}}}});
  }
  return copy;
}

}  // namespace ostrel::testing
