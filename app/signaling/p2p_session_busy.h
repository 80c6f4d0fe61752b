#pragma once

namespace ostrel {

// Set by the peer-to-peer session screen: one flag while a peer is connected,
// one while any vault exchange runs. The incoming-request coordinator and the
// signalling manager answer "busy" while either is set, and clear both when
// no session screen is there to have set them (stale flags).
struct P2pSessionBusy {
  bool peerConnected = false;
  bool vaultExchangeBusy = false;

  bool isBusy() const { return peerConnected || vaultExchangeBusy; }
  void clear() { peerConnected = vaultExchangeBusy = false; }
};

}  // namespace ostrel
