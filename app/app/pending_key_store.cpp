/*
 * Holds key store calls back on a condition variable until a store is set, then forwards them to
 * it. One mutex guards the store pointer and the count of calls out: `resolved_` wakes callers
 * that wait for a store, `callsEnded_` wakes an exit that waits for the count to fall. Abandoning
 * goes through the same one-time resolve, so the answer that comes first stands.
 */
#include "app/app/pending_key_store.h"

namespace ostrel {
namespace {

class UnavailableKeyStore final : public platform::SecureKeyStore {
 public:
  platform::KeyStoreRead read(std::string_view) override {
    return platform::KeyStoreRead::unavailable("the key store was never chosen");
  }
  platform::StoreResult write(std::string_view, std::string_view) override { return failed(); }
  platform::StoreResult remove(std::string_view) override { return failed(); }
  platform::StoreResult deleteAll() override { return failed(); }
  bool keepsEntriesAfterExit() const override { return false; }

 private:
  static platform::StoreResult failed() { return platform::StoreResult::failure("the key store was never chosen"); }
};

}  // namespace

void PendingKeyStore::resolve(std::shared_ptr<platform::SecureKeyStore> store) {
  {
    std::lock_guard lock(mutex_);
    // The first store stays: `target` returns a reference used after the mutex is released, which
    // a replacement could leave dangling.
    if (store_) return;
    store_ = std::move(store);
  }
  resolved_.notify_all();
}

void PendingKeyStore::abandon(std::chrono::milliseconds grace) {
  resolve(std::make_shared<UnavailableKeyStore>());
  std::shared_ptr<platform::SecureKeyStore> chosen;
  {
    std::unique_lock lock(mutex_);
    // Waiting releases the mutex, which ending calls need to lower the count.
    callsEnded_.wait_for(lock, grace, [this] { return callsOut_ == 0; });
    chosen = store_;
  }
  chosen->abandonCalls();
}

PendingKeyStore::CallOut::CallOut(PendingKeyStore& store) : store_(store) {
  const std::lock_guard lock(store_.mutex_);
  ++store_.callsOut_;
}

PendingKeyStore::CallOut::~CallOut() {
  {
    const std::lock_guard lock(store_.mutex_);
    --store_.callsOut_;
  }
  store_.callsEnded_.notify_all();
}

bool PendingKeyStore::isResolved() const {
  std::lock_guard lock(mutex_);
  return store_ != nullptr;
}

platform::SecureKeyStore& PendingKeyStore::target() const {
  std::unique_lock lock(mutex_);
  resolved_.wait(lock, [this] { return store_ != nullptr; });
  return *store_;
}

}  // namespace ostrel
