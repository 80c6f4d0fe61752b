#pragma once

// One connection of the browser bridge (see extension_server.h).

#include <QCoro/QCoroTask>
#include <QLocalSocket>
#include <QObject>
#include <QTimer>
#include <array>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/bridge/extension_protocol.h"
#include "core/crypto/secure_bytes.h"
#include "core/utils/json_access.h"

namespace ostrel {

struct ExtensionServerDependencies;

// Nonces seen on one connection are held up to this many; beyond it the
// session ends and the extension greets again.
inline constexpr std::size_t kMaxSeenNonces = 65536;
// While more than this waits to be sent to the extension, the session reads
// nothing more from it: a client that never reads cannot make answers pile up.
inline constexpr qint64 kMaxUnsentExtensionBytes = 1024 * 1024;

class ExtensionSession : public QObject {
  Q_OBJECT
 public:
  // Takes the socket as its child.
  ExtensionSession(QLocalSocket* socket, const ExtensionServerDependencies& deps, QObject* parent = nullptr);
  ~ExtensionSession() override;

  // Ends the session: what is written goes out, then the socket closes.
  void close();

 signals:
  void ended();

 private:
  void onBytes();
  void onBytesWritten();
  QCoro::Task<> handleFrame(json::object frame);
  QCoro::Task<> handleHello(json::object frame);
  QCoro::Task<> handlePair(json::object frame);
  QCoro::Task<> handleEncrypted(json::object frame);
  void writeOuter(const json::object& message);
  void writeEncrypted(const json::object& message);
  void writeError(std::string_view code, std::string_view message);
  void unbind();
  void touchIdle();

  QLocalSocket* socket_;
  const ExtensionServerDependencies& deps_;
  bridge::ExtensionFrameDecoder decoder_;
  std::optional<std::string> pairingId_;
  std::optional<SecureBytes> sessionKey_;
  std::optional<std::string> clientNonce_;
  std::optional<std::string> serverNonce_;
  std::unordered_set<std::string> seenNonces_;
  QTimer idle_;
  int pairsWaiting_ = 0;
  bool greeted_ = false;
  // Reading waits until the unsent answers drain.
  bool heldForOutput_ = false;
  bool ended_ = false;
};

}  // namespace ostrel
