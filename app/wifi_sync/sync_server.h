#pragma once

// The server end of the Wi-Fi transfer: one per process (AppServices owns
// it), bound to the address this device announces, handing each request to
// the Wi-Fi screen attached last. Requests are read by our own bounded
// HTTP/1.1 reader: Content-Length is checked against the route's cap before
// any body byte is read, and a sender that goes quiet is dropped.
//
// A sender that trickles is dropped too: a connection has the head's
// deadline from the moment it is taken, and the body adds time by its
// announced size to that same deadline. Until a peer is confirmed, the
// connections held at once are capped per remote address and in all, so
// that no host of the network can take this process's files or time.
//
// Only "hello" is answered before a peer is confirmed; every other route is
// answered only to the confirmed peer's address, inside its sealed channel.
// Anything else is closed without a body.
//
// Nothing is reserved for a body ahead of its bytes. A payload's envelope,
// which comes first, is opened before a byte of the folder after it is
// read; the peer has one payload arriving at a time; and the body bytes
// held over all connections are capped.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/sync/lan_interfaces.h"
#include "core/sync/wifi_sync_protocol.h"

class QTcpServer;

namespace ostrel {

class WifiPeerSession;

// What one Wi-Fi screen serves.
struct SyncServerRoutes {
  std::shared_ptr<WifiPeerSession> session;
  // True for a host this screen's owner declined: its commands are told so
  // rather than to wait, and its hello never starts a pairing.
  std::function<bool(const QString& remoteAddress)> declined;
  std::function<std::map<std::string, std::string>()> listVaults;
  // Called after "OK" was written.
  std::function<void(WifiSyncStartFields)> vaultSyncStart;
  std::function<void(WifiSyncPayloadFields)> vaultSyncPayload;
  std::function<void(WifiSyncResultFields)> vaultSyncResult;
  std::function<void(WifiSyncCancelFields)> vaultSyncCancel;
  // Called after the empty answer was written, with the peer's reason
  // (empty when it gave none).
  std::function<void(std::string reason)> stopSync;
};

class SyncServer : public QObject {
  Q_OBJECT
 public:
  struct Options {
    quint16 port = kWifiSyncPort;
    // A connection that sends nothing for this long is closed.
    std::chrono::milliseconds idleTimeout{15000};
    // The request line and headers must have arrived this long after the
    // connection was taken, however the bytes trickle.
    std::chrono::milliseconds headDeadline{10000};
    // From the end of the head, the body has as long again plus one second
    // for each of these many bytes it announced (a payload's, until its
    // envelope is open, no more than an envelope's).
    std::size_t bodyBytesPerSecond = 64 * 1024;
    // Body bytes taken and not yet handed on, over every connection: one
    // payload and a small body on every other place.
    std::size_t maxHeldBodyBytes = kWifiPayloadBodyCap + 64 * kWifiSmallBodyCap;
    // Before a peer is confirmed: connections held at once from one remote
    // address, and from all of them. When all places are taken, a newcomer
    // holding fewer than the address holding most takes the place of that
    // address's oldest connection whose head is still arriving; otherwise
    // it is closed unread.
    int maxConnectionsPerAddress = 8;
    int maxConnections = 64;
    // Once a peer is confirmed: its connections held at once (its real use
    // is a handful of parallel commands), far below the descriptor limit.
    int maxPeerConnections = 16;
    // After an accept failed for want of descriptors, accepting resumes this
    // much later.
    std::chrono::milliseconds acceptRetry{1000};
  };

  explicit SyncServer(Options options, QObject* parent = nullptr);
  SyncServer() : SyncServer(Options{}) {}
  ~SyncServer() override;

  // Listens on that address (again, when it listened on another); false when
  // the port cannot be bound.
  bool listen(const QHostAddress& address);
  void stop();
  bool isListening() const;
  quint16 port() const;

  // The routes of the screen that now gets requests; detach with the token
  // it returns. Attaching again replaces that screen's routes.
  int attach(SyncServerRoutes routes);
  void detach(int token);

  // Called once, for the first "hello" from another address while it is set
  // and the attached session has no peer yet, then cleared. A declined
  // host's hello leaves it set. While it is spent (the screen is busy with
  // the address it was called for), every other address that says hello is
  // kept, once (up to kMaxPendingContacts): setting it again calls it for
  // the first of them, soon after, so that a host that keeps saying hello
  // cannot keep the contact from the others. The expected address goes
  // first; then a host that has had fewer call-backs end without a peer
  // (one that holds its call-back and says hello again goes behind every
  // newcomer); then a device that asked for more than hello meanwhile and
  // was told to wait; then the order they came in. When every place is
  // taken, the one that would be called last leaves for a newcomer ranked
  // before it. Clearing it forgets them.
  void setOnFirstConnection(std::function<void(const QString& remoteAddress)> callback);
  static constexpr std::size_t kMaxPendingContacts = 16;
  // The address this device's owner typed or scanned: when it says hello or
  // asks while the contact is busy, it is called back before anyone else.
  // Forgotten with the contact.
  void setExpectedContact(const QString& remoteAddress);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace ostrel
