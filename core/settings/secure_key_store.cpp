/*
 * Passes reads and changes on to the platform key store and turns its answers into values or
 * KeyStoreError. The platform's reason and the entry's key go to the log, while the exception
 * carries one of three fixed texts. Only lookup and keepsEntriesAfterExit answer without raising
 * when no store is bound.
 */
#include "core/settings/secure_key_store.h"

#include "core/log.h"

namespace ostrel {
namespace {

// Callers choose the failure text, so an unbound handle reports the same message as a store that
// refuses the same operation.
platform::SecureKeyStore& requireBackend(const std::shared_ptr<platform::SecureKeyStore>& backend,
                                         const char* failure) {
  if (!backend) {
    log::warn("keystore", "no secure key store is bound");
    throw KeyStoreError(failure);
  }
  return *backend;
}

// `what` and `key` only build the log line; the value being written is never passed in, so it
// cannot be logged here.
void check(const platform::StoreResult& result, std::string_view what, std::string_view key, const char* failure) {
  if (result) return;
  log::warn("keystore", std::string(what) + " of " + std::string(key) + " failed: " + result.reason());
  throw KeyStoreError(failure);
}

constexpr const char* kUnavailable = "Secure storage is unavailable";
constexpr const char* kWriteFailed = "Could not write to secure storage";
constexpr const char* kDeleteFailed = "Could not delete from secure storage";

}  // namespace

SecureKeyStore::SecureKeyStore(std::shared_ptr<platform::SecureKeyStore> backend) : backend_(std::move(backend)) {}

platform::KeyStoreRead SecureKeyStore::lookup(std::string_view key) const {
  if (!backend_) return platform::KeyStoreRead::unavailable("no secure key store is bound");
  return backend_->read(key);
}

std::optional<SecureBytes> SecureKeyStore::read(std::string_view key) const {
  auto answer = requireBackend(backend_, kUnavailable).read(key);
  switch (answer.status()) {
    case platform::KeyStoreStatus::found:
      return SecureBytes::fromText(answer.value());
    case platform::KeyStoreStatus::absent:
      return std::nullopt;
    // Leaves the switch for the warning and the throw below, which keeps this answer apart from
    // the empty one for an absent entry.
    case platform::KeyStoreStatus::unavailable:
      break;
  }
  log::warn("keystore", "read of " + std::string(key) + " failed: " + answer.reason());
  throw KeyStoreError(kUnavailable);
}

std::optional<std::string> SecureKeyStore::readText(std::string_view key) const {
  auto secret = read(key);
  if (!secret) return std::nullopt;
  // The copy is a plain string that is not wiped when it is freed, which is why this is only for
  // entries that are not secret.
  return std::string(secretText(*secret));
}

void SecureKeyStore::write(std::string_view key, std::string_view value) const {
  check(requireBackend(backend_, kWriteFailed).write(key, value), "write", key, kWriteFailed);
}

void SecureKeyStore::remove(std::string_view key) const {
  check(requireBackend(backend_, kDeleteFailed).remove(key), "delete", key, kDeleteFailed);
}

void SecureKeyStore::deleteAll() const {
  // "every entry" stands in the key's place in the log line.
  check(requireBackend(backend_, kDeleteFailed).deleteAll(), "delete", "every entry", kDeleteFailed);
}

bool SecureKeyStore::keepsEntriesAfterExit() const { return backend_ && backend_->keepsEntriesAfterExit(); }

}  // namespace ostrel
