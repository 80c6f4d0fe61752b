#pragma once

#include <memory>
#include <string>

#include "platform/api/secure_key_store.h"

namespace ostrel::platform {

// What start-up binds as the key store.
struct SecureKeyStoreChoice {
  std::shared_ptr<SecureKeyStore> store;
  // True when no Secret Service answered at all (no session bus, no provider):
  // the store lives in memory for this run, and the App says so once.
  bool inMemory = false;
  // Why the in-memory store was chosen; empty otherwise.
  std::string reason;
};

// The notice the App shows once when it runs on the in-memory store.
inline constexpr const char* kInMemoryKeyStoreNotice =
    "No secure storage service is running. The application password, remembered passwords and device unlock "
    "will not be kept after the app quits.";

// Asks the session bus whether a Secret Service is there (starting it when it
// can be activated). A service that answers but is locked or failing still
// gives the Secret Service store: its reads then say "unavailable".
SecureKeyStoreChoice openSecureKeyStore();

}  // namespace ostrel::platform
