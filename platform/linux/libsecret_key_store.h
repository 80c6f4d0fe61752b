#pragma once

#include <memory>

#include "platform/api/secure_key_store.h"

namespace ostrel::platform {

// The key store on the desktop's Secret Service (gnome-keyring, KWallet, ...).
// Every entry carries the attributes service = "com.ostrel.vault" and
// account = its key, in the default collection. Calls are synchronous D-Bus
// round trips: fine for the few reads and writes at unlock and in the settings,
// not for a loop.
class LibsecretKeyStore : public SecureKeyStore {
 public:
  LibsecretKeyStore();
  ~LibsecretKeyStore() override;
  LibsecretKeyStore(const LibsecretKeyStore&) = delete;
  LibsecretKeyStore& operator=(const LibsecretKeyStore&) = delete;

  KeyStoreRead read(std::string_view key) override;
  StoreResult write(std::string_view key, std::string_view value) override;
  StoreResult remove(std::string_view key) override;
  StoreResult deleteAll() override;
  bool keepsEntriesAfterExit() const override { return true; }
  // Cancels every call of this store, those out and those to come.
  void abandonCalls() override;

 private:
  // The cancellation every call carries (GLib's, kept out of this header).
  struct Calls;
  std::unique_ptr<Calls> calls_;
};

}  // namespace ostrel::platform
