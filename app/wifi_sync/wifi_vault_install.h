#pragma once

// What the Wi-Fi exchanges do with a vault folder the peer sent: install it
// as a new vault (push), install it after checking the password typed here
// (pull), or merge the peer's copy into the local vault (merge). The folder
// is unpacked through the checked reader into a private staging folder,
// which is removed in every case; unpacking, the password check and the
// merge run on workers.

#include <QCoro/QCoroTask>
#include <string>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

class AppServices;

// False when the folder does not unpack into a vault, the name is not a safe
// folder name, a vault of that name or of that id is already listed, or a
// vault folder of that name is there; a folder of that name without a vault
// is set aside, never deleted.
QCoro::Task<bool> wifiInstallReceivedVault(AppServices& services, std::string serVault, std::string name);

// The same, and false unless the password opens the received folder.
QCoro::Task<bool> wifiImportPushedVault(AppServices& services, SecureBytes password, std::string serVault,
                                        std::string name);

// The peer's copy, re-sealed under the transfer key, merged into the local
// vault of that id with its master key; the open vault refuses saves
// meanwhile and reloads afterwards. False for an empty key, an unknown vault
// or any failure.
QCoro::Task<bool> wifiMergeFromPeerPayload(AppServices& services, SecureBytes masterKey, std::string serVault,
                                           SecureBytes transferKey, std::string vaultId);

}  // namespace ostrel
