// Compiled alone in unity builds: GLib's headers use the identifier "signals", a Qt macro.
#include "platform/linux/secure_key_store_factory.h"

#include <gio/gio.h>

#include "platform/linux/bus_probe.h"
#include "platform/linux/in_memory_key_store.h"
#include "platform/linux/libsecret_key_store.h"

namespace ostrel::platform {
namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
// Limits each bus call on its own, in milliseconds: the owner query and the start request together
// may take up to 20 seconds.
constexpr int kProbeTimeoutMs = 10000;

// Consumes the error: the text is copied before the free, and the caller's pointer must not be
// used afterwards. A null error, or one without a message, gives the fallback.
std::string takeMessage(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

// Empty when a provider owns the name or could be started; else why not.
std::string probeSecretService() {
  // GDBus waits without end for a bus that never answers.
  if (const std::string silent = probeBus(busAddress(BusKind::session)); !silent.empty())
    return "no session bus: " + silent;
  GError* error = nullptr;
  // Returns a reference that is ours to drop, hence the single exit below that unrefs the bus once
  // the connection exists.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return "no session bus: " + takeMessage(error, "unknown error");

  std::string failure;
  GVariant* owned =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", kSecretsBusName), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &error);
  bool hasOwner = false;
  if (owned != nullptr) {
    g_variant_get(owned, "(b)", &hasOwner);
    g_variant_unref(owned);
  } else {
    failure = "session bus does not answer: " + takeMessage(error, "unknown error");
  }

  // Activation is tried only after the bus has answered that the name has no owner. An empty
  // failure also means that error is still null, as GLib requires before it is passed to another
  // call.
  if (failure.empty() && !hasOwner) {
    GVariant* started =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "StartServiceByName", g_variant_new("(su)", kSecretsBusName, 0u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &error);
    if (started != nullptr) {
      // The reply code is not needed, since it only tells a fresh start from a service already
      // running.
      g_variant_unref(started);
    } else {
      failure = "no Secret Service provider: " + takeMessage(error, "unknown error");
    }
  }
  g_object_unref(bus);
  return failure;
}

}  // namespace

SecureKeyStoreChoice openSecureKeyStore() {
  std::string failure = probeSecretService();
  // The probe's text does double duty: empty selects the Secret Service store, anything else
  // becomes the reason reported with the in-memory one.
  if (failure.empty()) return {std::make_shared<LibsecretKeyStore>(), false, {}};
  return {std::make_shared<InMemoryKeyStore>(), true, failure};
}

}  // namespace ostrel::platform
