#pragma once

#include "platform/api/secure_key_store.h"

namespace ostrel::platform {

// The key store on the desktop's Secret Service (gnome-keyring, KWallet, ...).
// Every entry carries the attributes service = "com.ostrel.vault" and
// account = its key, in the default collection. Calls are synchronous D-Bus
// round trips: fine for the few reads and writes at unlock and in the settings,
// not for a loop.
class LibsecretKeyStore : public SecureKeyStore {
 public:
  KeyStoreRead read(std::string_view key) override;
  StoreResult write(std::string_view key, std::string_view value) override;
  StoreResult remove(std::string_view key) override;
  StoreResult deleteAll() override;
  bool keepsEntriesAfterExit() const override { return true; }
};

}  // namespace ostrel::platform
