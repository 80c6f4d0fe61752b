#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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
  // and fail; with one, the calls out at the store chosen get up to `grace`
  // to end (what they save is kept), then are abandoned with every later one
  // (abandonCalls). No worker waits for ever, nor long for a hung service.
  void abandon(std::chrono::milliseconds grace = std::chrono::milliseconds(0));
  bool isResolved() const;

  platform::KeyStoreRead read(std::string_view key) override {
    const CallOut out(*this);
    return target().read(key);
  }
  platform::StoreResult write(std::string_view key, std::string_view value) override {
    const CallOut out(*this);
    return target().write(key, value);
  }
  platform::StoreResult remove(std::string_view key) override {
    const CallOut out(*this);
    return target().remove(key);
  }
  platform::StoreResult deleteAll() override {
    const CallOut out(*this);
    return target().deleteAll();
  }
  bool keepsEntriesAfterExit() const override { return target().keepsEntriesAfterExit(); }
  void abandonCalls() override { abandon(); }

 private:
  platform::SecureKeyStore& target() const;

  // Counts a call for the time it is out, so that the exit can wait for it.
  class CallOut {
   public:
    explicit CallOut(PendingKeyStore& store);
    ~CallOut();
    CallOut(const CallOut&) = delete;
    CallOut& operator=(const CallOut&) = delete;

   private:
    PendingKeyStore& store_;
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable resolved_;
  std::condition_variable callsEnded_;
  std::size_t callsOut_ = 0;
  std::shared_ptr<platform::SecureKeyStore> store_;
};

}  // namespace ostrel
