/*
 * Forwards requests to the sync screens and the add-server dialog and awaits them, so the caller
 * resumes only afterwards. The LAN screen returns at once when the context is null or has no
 * navigator.
 */
#include "app/app/sync_entries.h"

#include <optional>
#include <utility>

#include "app/p2p_sync/p2p_add_server_dialog.h"
#include "app/p2p_sync/p2p_sync_screen.h"
#include "app/ui/navigation/navigator.h"
#include "app/wifi_sync/sync_screen.h"

namespace ostrel {

QCoro::Task<> openP2pSyncScreenOnServer(QWidget* context, QString signalingUrl) {
  co_await openP2pSyncScreen(context, std::move(signalingUrl));
}

QCoro::Task<> openLanSyncScreen(QWidget* context) {
  Navigator* navigator = context ? Navigator::of(context) : nullptr;
  if (!navigator) co_return;
  co_await navigator->push(new SyncScreen(SyncScreen::Options{}));
}

QCoro::Task<> addP2pSignalingServer(QWidget* context, std::function<void(SignalingServer)> onAdded) {
  // The dialog also passes an optional second server, which is dropped here. An empty `onAdded` is
  // allowed: the save then tells nobody.
  SaveSignalingServer onSave = [onAdded = std::move(onAdded)](const SignalingServer& server,
                                                              const std::optional<SignalingServer>&) {
    if (onAdded) onAdded(server);
  };
  co_await showP2PAddServerDialog(context, std::move(onSave));
}

}  // namespace ostrel
