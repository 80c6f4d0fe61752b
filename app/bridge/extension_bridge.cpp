/*
 * Finds or builds the bridge that belongs to one set of app services and wires its parts together.
 * The constructor makes the pairing store, activity log and coordinator first, then the request
 * handler, and the server last, because the server's dependencies point at the others. The handler
 * and server ask about the lock, the vaults and the window through callbacks that test a guarded
 * pointer on each call, while the vault list and clock are handed over by address. Nothing is
 * started here; the server is only constructed.
 */
#include "app/bridge/extension_bridge.h"

#include <QCoreApplication>
#include <QPointer>

#include "app/app/app_services.h"
#include "app/channels/native_window_control.h"
#include "core/bridge/extension_pairing.h"
#include "core/log.h"
#include "platform/linux/private_socket.h"

namespace ostrel {
namespace {

constexpr const char* kBridgeObjectName = "ostrelExtensionBridge";

// True once the host has brought the window forward while the app is locked
// (so the lock screen is what shows).
QCoro::Task<bool> raiseForUnlock(QPointer<AppServices> services) {
  // Missing services, an unlocked app or an absent messenger all give false before the window is
  // touched.
  if (!services || !services->appLock().isLocked().value() || !services->messenger()) co_return false;
  channels::MethodResponse answer;
  try {
    QCoro::Task<channels::MethodResponse> calling =
        callWindowChannel(*services->messenger(), QStringLiteral("restoreAndFocus"));
    answer = co_await std::move(calling);
  } catch (const std::exception& e) {
    log::warn("bridge", std::string("[ExtensionServer] raising the window: ") + e.what());
    co_return false;
  }
  // The services and the lock are tested again because either may have changed during the wait:
  // true promises that the app is still locked once the window has been raised.
  co_return answer.kind == channels::MethodResponse::Kind::Success&& services && services->appLock().isLocked().value();
}

}  // namespace

ExtensionBridge& ExtensionBridge::of(AppServices& services) {
  if (ExtensionBridge* made = find(services)) return *made;
  // The constructor passes the services on as QObject parent, so they own the new bridge and
  // delete it with their other children.
  return *new ExtensionBridge(services);
}

ExtensionBridge* ExtensionBridge::find(const AppServices& services) {
  return services.findChild<ExtensionBridge*>(kBridgeObjectName, Qt::FindDirectChildrenOnly);
}

ExtensionBridge::ExtensionBridge(AppServices& services) : QObject(&services), services_(services) {
  // find matches on this name, so without it each call of the static of would build another
  // bridge.
  setObjectName(kBridgeObjectName);
  // nativeHostContext chooses its environment in the same way, so both arrive at the same support
  // root.
  const EnvironmentLookup environment = services.environment() ? services.environment() : processEnvironment();
  const std::filesystem::path supportRoot = AppDataPaths::resolveSupportRoot(HostPlatform::Linux, environment, {});
  pairings_ =
      new ExtensionPairingStore(bridge::pairingFilePath(supportRoot), services.keyStore(), services.clock(), this);
  activity_ = new ExtensionActivityLog(services.keyStore(), this);
  coordinator_ = new ExtensionPairCoordinator(this);

  QPointer<AppServices> guarded(&services);
  bridge::RequestHandlerContext context;
  context.vaults = &services.controller().openVaultList();
  context.clock = &services.clock();
  context.appLocked = [guarded] { return guarded && guarded->appLock().isLocked().value(); };
  context.revealedPassword = [guarded](std::int64_t vault, std::int64_t item,
                                       std::int64_t field) -> std::optional<SecureBytes> {
    if (!guarded) return std::nullopt;
    return guarded->controller().getRevealedPasswordFieldPlain(vault, item, field);
  };
  context.record = [log = QPointer<ExtensionActivityLog>(activity_)](bridge::ExtensionActivityEntry entry) {
    if (log) log->record(std::move(entry));
  };
  handler_ = std::make_unique<bridge::ExtensionRequestHandler>(std::move(context));

  ExtensionServerDependencies deps;
  deps.pairings = pairings_;
  deps.activity = activity_;
  deps.coordinator = coordinator_;
  // The server gets a bare pointer here. handler_ is declared before server_ and is therefore
  // destroyed after it; keep that order.
  deps.handler = handler_.get();
  deps.clock = &services.clock();
  deps.appLocked = [guarded] { return guarded && guarded->appLock().isLocked().value(); };
  deps.noVaultOpen = [guarded] { return !guarded || guarded->controller().openVaultList().isEmpty(); };
  // Only a locked program has a lock screen to show: it comes to the front.
  deps.promptUnlock = [guarded] { return raiseForUnlock(guarded); };
  // The environment is captured by value because the path is worked out when the callback runs,
  // which can be after this constructor has returned.
  deps.socketPath = [environment](QString* why) {
    const auto lookup = [environment](const char* name) {
      const std::optional<std::string> value = environment(name);
      return value ? QByteArray::fromStdString(*value) : QByteArray();
    };
    return platform::privateSocketPath(lookup, QStringLiteral("extension"), QStringLiteral("extension"),
                                       QStringLiteral("bridge.sock"), why);
  };
  server_ = std::make_unique<ExtensionServer>(std::move(deps));
}

bridge::NativeHostContext ExtensionBridge::nativeHostContext() const {
  const EnvironmentLookup environment = services_.environment() ? services_.environment() : processEnvironment();
  return {environment, QCoreApplication::applicationDirPath().toStdString(),
          AppDataPaths::resolveSupportRoot(HostPlatform::Linux, environment, {})};
}

}  // namespace ostrel

#include "moc_extension_bridge.cpp"
