#include "app/wifi_sync/wifi_sync_link.h"

namespace ostrel {

// No transfer service is built into this program yet: a screen without a
// link shows only its frame.
std::unique_ptr<WifiSyncLink> makeWifiSyncLink(AppServices&) { return nullptr; }

}  // namespace ostrel
