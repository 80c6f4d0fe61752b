#pragma once

// What a peer-to-peer session shows and tells: the state its status line
// stands for, its toasts, a trust question about a peer, a chat line.

#include <QString>
#include <QtGlobal>

namespace ostrel {

enum class P2pToastKind { error, success, info };

// What the status line stands for.
enum class P2pSessionState {
  disconnected,            // "Disconnected", also after relay credentials failed
  connectedToServer,       // "Connected to server": ready for a new session
  disconnectedFromServer,  // "Disconnected from server"
  connecting,              // "Connecting..."
  error,                   // "Error: ..."
  connectionError,         // the socket could not connect (localised text)
  creatingSession,         // "Creating session..."
  joiningSession,          // "Joining session..."
  requestingSync,          // "Requesting sync..."
  waitingForPeer,          // "Waiting for peer..."
  peerFound,               // "Peer found, establishing connection..."
  peerConnected,           // "Connected to <peer>"
  relayConnected,          // "Connected via relay (encrypted)"
  connectionFailed,        // "Connection failed"
};

// A peer that presented a valid certificate of a device not trusted yet.
struct P2pTrustQuestion {
  QString deviceId;
  QString deviceName;
  QString fingerprint;
  QString certificate;
  // The peer it was asked for; an answer for an earlier peer is dropped.
  int peerEpoch = 0;
};

// A received text the protocol did not understand, shown as a chat line.
struct P2pChatLine {
  QString text;
  qint64 atMs = 0;
  bool fromMe = false;
};

}  // namespace ostrel
