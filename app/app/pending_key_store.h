#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/api/secure_key_store.h"

namespace ostrel {

// The key store while start-up still asks the session bus which one to use
// (that question can take seconds, so it runs on a worker). Services hold
// this one from the start; each call waits until the answer is in, then goes
// to the store chosen. Callers are workers, so nothing waits on the UI thread.
class PendingKeyStore final : public platform::SecureKeyStore {
 public:
  // Once; later calls go to `store`.
  void resolve(std::shared_ptr<platform::SecureKeyStore> store);
  // At exit: without an answer, waiting and later calls read "unavailable"
  // and fail; with one, the calls out at the store chosen are abandoned
  // (abandonCalls). No worker waits for ever, nor for a hung service.
  void abandon();
  bool isResolved() const;

  platform::KeyStoreRead read(std::string_view key) override { return target().read(key); }
  platform::StoreResult write(std::string_view key, std::string_view value) override {
    return target().write(key, value);
  }
  platform::StoreResult remove(std::string_view key) override { return target().remove(key); }
  platform::StoreResult deleteAll() override { return target().deleteAll(); }
  bool keepsEntriesAfterExit() const override { return target().keepsEntriesAfterExit(); }
  void abandonCalls() override { abandon(); }

 private:
  platform::SecureKeyStore& target() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable resolved_;
  std::shared_ptr<platform::SecureKeyStore> store_;
};

}  // namespace ostrel
