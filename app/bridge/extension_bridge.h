#pragma once

// The browser bridge's services for one run: the pairings, the activity log,
// the pairing coordinator, the request handler and the server. Made on first
// use as a child of the program's services; start-up starts the server and
// the secure erase stops it.

#include <QObject>
#include <memory>

#include "app/bridge/extension_activity_log.h"
#include "app/bridge/extension_pair_coordinator.h"
#include "app/bridge/extension_pairing_store.h"
#include "app/bridge/extension_server.h"
#include "core/bridge/extension_request_handler.h"
#include "core/bridge/native_host_installer.h"

namespace ostrel {

class AppServices;

class ExtensionBridge : public QObject {
  Q_OBJECT
 public:
  // The bridge of these services, made on first use.
  static ExtensionBridge& of(AppServices& services);
  // None until made.
  static ExtensionBridge* find(const AppServices& services);

  ExtensionPairingStore& pairings() { return *pairings_; }
  ExtensionActivityLog& activity() { return *activity_; }
  ExtensionPairCoordinator& coordinator() { return *coordinator_; }
  ExtensionServer& server() { return *server_; }
  // Where the manifests look for the program and its support folder.
  bridge::NativeHostContext nativeHostContext() const;

 private:
  explicit ExtensionBridge(AppServices& services);

  AppServices& services_;
  ExtensionPairingStore* pairings_;
  ExtensionActivityLog* activity_;
  ExtensionPairCoordinator* coordinator_;
  std::unique_ptr<bridge::ExtensionRequestHandler> handler_;
  std::unique_ptr<ExtensionServer> server_;
};

}  // namespace ostrel
