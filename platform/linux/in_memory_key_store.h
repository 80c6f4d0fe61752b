#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/api/secure_key_store.h"

namespace ostrel::platform {

// The key store for a run without any Secret Service: entries live in this
// process only and are wiped when it ends. Never written to a file.
class InMemoryKeyStore : public SecureKeyStore {
 public:
  ~InMemoryKeyStore() override;

  KeyStoreRead read(std::string_view key) override;
  StoreResult write(std::string_view key, std::string_view value) override;
  StoreResult remove(std::string_view key) override;
  StoreResult deleteAll() override;
  bool keepsEntriesAfterExit() const override { return false; }

 private:
  void wipeAll();
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace ostrel::platform
