#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/api/secure_key_store.h"

namespace ostrel::platform {

// In-memory key store for tests, with switches that make it fail the way a
// locked or broken Secret Service does.
class FakeSecureKeyStore : public SecureKeyStore {
 public:
  KeyStoreRead read(std::string_view key) override;
  StoreResult write(std::string_view key, std::string_view value) override;
  StoreResult remove(std::string_view key) override;
  StoreResult deleteAll() override;
  bool keepsEntriesAfterExit() const override;

  // Reads answer "unavailable" and every change fails.
  void setUnavailable(bool on);
  void setFailWrites(bool on);
  void setFailRemoves(bool on);
  // The write after this many successful ones fails, once.
  void failWriteAfter(int successfulWrites);
  // Off: the store behaves like the in-memory one of a run without a Secret Service.
  void setKeepsEntriesAfterExit(bool on);

  // Direct access that bypasses the switches and the call count.
  void seed(const std::string& key, const std::string& value);
  std::optional<std::string> valueOf(const std::string& key) const;
  bool contains(const std::string& key) const;
  std::map<std::string, std::string> entries() const;
  // Every read, write, remove and deleteAll, failed or not.
  int callCount() const;
  // The thread of the last successful write of the key (callers must keep
  // the key store off the UI thread).
  std::optional<std::thread::id> writerOf(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  bool unavailable_ = false;
  bool failWrites_ = false;
  bool failRemoves_ = false;
  int writesBeforeFailure_ = -1;
  bool keepsEntries_ = true;
  int calls_ = 0;
  std::map<std::string, std::thread::id, std::less<>> writers_;
};

}  // namespace ostrel::platform
