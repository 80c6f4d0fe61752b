// Compiled alone in unity builds: GLib's headers use the identifier "signals", a Qt macro.
#include "platform/linux/libsecret_key_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>

namespace ostrel::platform {
namespace {

// Matching ignores the schema name so that the wipe finds every entry of the
// service, whatever wrote it.
const SecretSchema kSchema = {
    kKeyStoreServiceName,
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

// unique_ptr skips its deleter for a null pointer, so none of these deleters tests for one.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
// Drops the reference held on each item as well as the list nodes. An empty GList is a null
// pointer, so an ItemListPtr tests false when nothing matched.
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// A call can fail without filling in a GError; the fallback keeps such a failure from being
// reported without a reason.
std::string describe(const GError* error, const char* fallback) {
  return error != nullptr && error->message != nullptr ? std::string(error->message) : std::string(fallback);
}

AttributesPtr attributesFor(std::string_view key) {
  // The C call needs a terminated string, which a string_view does not promise. The table holds
  // its own copies, so account may go when this returns.
  std::string account(key);
  return AttributesPtr(
      secret_attributes_build(&kSchema, "service", kKeyStoreServiceName, "account", account.c_str(), nullptr));
}

// With no account attribute the table matches every account of the service, which is how deleteAll
// reaches them in one clear.
AttributesPtr serviceAttributes() {
  return AttributesPtr(secret_attributes_build(&kSchema, "service", kKeyStoreServiceName, nullptr));
}

// The service with an open session, or the reason there is none.
ServicePtr openService(GCancellable* cancel, std::string& failure) {
  GError* raw = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &raw));
  // Takes ownership at once, so the error is freed on whichever path returns; the other calls here
  // follow the same pattern.
  ErrorPtr error(raw);
  if (!service) failure = describe(error.get(), "cannot reach the Secret Service");
  return service;
}

// Items matching the attributes. The clear calls delete only unlocked items and
// say nothing about locked ones, so removals look again afterwards.
std::optional<ItemListPtr> search(SecretService* service, GHashTable* attributes, int flags, GCancellable* cancel,
                                  std::string& failure) {
  GError* raw = nullptr;
  GList* found =
      secret_service_search_sync(service, &kSchema, attributes, static_cast<SecretSearchFlags>(flags), cancel, &raw);
  ErrorPtr error(raw);
  // Failure and "nothing found" stay apart: nullopt means the search itself broke and failure says
  // why, while an optional holding a null list means it ran and matched nothing. Callers must test
  // the optional first, then the list.
  if (error) {
    if (found) g_list_free_full(found, g_object_unref);
    failure = describe(error.get(), "search failed");
    return std::nullopt;
  }
  return ItemListPtr(found);
}

StoreResult clearAndVerify(GHashTable* attributes, GCancellable* cancel) {
  std::string failure;
  ServicePtr service = openService(cancel, failure);
  if (!service) return StoreResult::failure(failure);
  GError* raw = nullptr;
  // The result is not used: false without an error only means that nothing was deleted. The search
  // below decides, so removing a key that has no entry succeeds.
  secret_service_clear_sync(service.get(), &kSchema, attributes, cancel, &raw);
  ErrorPtr error(raw);
  if (error) return StoreResult::failure(describe(error.get(), "delete failed"));
  // Searched without the unlock flag, so that the check lists locked items but does not ask the
  // user to unlock them.
  auto left = search(service.get(), attributes, SECRET_SEARCH_ALL, cancel, failure);
  if (!left) return StoreResult::failure(failure);
  // One leftover is enough to fail: of three matches with one in a locked collection, two are gone
  // by now and the call still reports failure.
  if (*left) return StoreResult::failure("entries in a locked collection could not be deleted");
  return StoreResult::success();
}

}  // namespace

// GCancellable is thread-safe: workers pass it, the UI thread cancels it.
struct LibsecretKeyStore::Calls {
  std::unique_ptr<GCancellable, ObjectUnref> cancel{g_cancellable_new()};
};

LibsecretKeyStore::LibsecretKeyStore() : calls_(std::make_unique<Calls>()) {}

LibsecretKeyStore::~LibsecretKeyStore() = default;

// The cancellable is not reset anywhere, which is why later calls fail too; a read then reports
// unavailable, not absent.
void LibsecretKeyStore::abandonCalls() { g_cancellable_cancel(calls_->cancel.get()); }

KeyStoreRead LibsecretKeyStore::read(std::string_view key) {
  std::string failure;
  ServicePtr service = openService(calls_->cancel.get(), failure);
  if (!service) return KeyStoreRead::unavailable(failure);
  AttributesPtr attributes = attributesFor(key);
  // Several entries can match, hence ALL. UNLOCK may prompt the user, so this call can wait on
  // them. Without LOAD_SECRETS the items would come back with no secret to read.
  auto items =
      search(service.get(), attributes.get(), SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS,
             calls_->cancel.get(), failure);
  if (!items) return KeyStoreRead::unavailable(failure);
  if (!*items) return KeyStoreRead::absent();
  // The first entry that is unlocked and has its secret loaded wins: given a locked entry followed
  // by an open one, the loop passes over the first and returns the second.
  for (GList* node = items->get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) continue;
    ValuePtr value(secret_item_get_secret(item));
    if (!value) continue;
    gsize length = 0;
    // The length comes with the value, so bytes after an embedded NUL are kept. An empty secret is
    // still "found", not "absent".
    const gchar* bytes = secret_value_get(value.get(), &length);
    return KeyStoreRead::found(std::string(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0));
  }
  // There is an entry, but it stays locked: that is not "no entry".
  return KeyStoreRead::unavailable("the entry is locked");
}

StoreResult LibsecretKeyStore::write(std::string_view key, std::string_view value) {
  std::string failure;
  ServicePtr service = openService(calls_->cancel.get(), failure);
  if (!service) return StoreResult::failure(failure);
  AttributesPtr attributes = attributesFor(key);
  // The explicit length is needed because the view may lack a terminator or hold NULs; a negative
  // length would make the call measure the string itself.
  ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  const std::string label = "Ostrel Vault: " + std::string(key);
  GError* raw = nullptr;
  // An entry with the same service and account in that collection is updated, so writing a key
  // twice leaves the second value.
  gboolean stored = secret_service_store_sync(service.get(), &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                              label.c_str(), secret.get(), calls_->cancel.get(), &raw);
  ErrorPtr error(raw);
  if (!stored || error) return StoreResult::failure(describe(error.get(), "store failed"));
  return StoreResult::success();
}

StoreResult LibsecretKeyStore::remove(std::string_view key) {
  AttributesPtr attributes = attributesFor(key);
  return clearAndVerify(attributes.get(), calls_->cancel.get());
}

StoreResult LibsecretKeyStore::deleteAll() {
  AttributesPtr attributes = serviceAttributes();
  return clearAndVerify(attributes.get(), calls_->cancel.get());
}

}  // namespace ostrel::platform
