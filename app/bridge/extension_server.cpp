/*
 * Listens on a private local socket and gives each connection that passes the peer check its own
 * ExtensionSession. The notifier wakes accept(), which hands descriptors to take(), or calls
 * pause() when they run out until retry_ tries again. Sessions keep a reference to the
 * dependencies held here, so they must be destroyed before the server's members.
 */
#include "app/bridge/extension_server.h"

#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

#include "app/bridge/extension_activity_log.h"
#include "app/bridge/extension_pairing_store.h"
#include "app/bridge/extension_session.h"
#include "core/errors.h"
#include "core/log.h"
#include "platform/linux/private_socket.h"

namespace ostrel {
namespace {

void serverLog(const std::string& message) { log::warn("bridge", "[ExtensionServer] " + message); }

// At most this many connections are taken per wake-up, so that a flood
// cannot hold the event loop.
constexpr int kAcceptsPerWake = 64;

// Shortages that may pass: EMFILE is this process's limit, ENFILE the system's, the other two a
// want of memory.
bool isShortOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

ExtensionServer::ExtensionServer(ExtensionServerDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  // take() calls this unchecked, hence the default. appLocked, noVaultOpen and socketPath are also
  // called unchecked but get no default: the caller must set them.
  if (!deps_.acceptsPeer) deps_.acceptsPeer = [](uid_t uid) { return uid == ::geteuid(); };
  retry_.setSingleShot(true);
  connect(&retry_, &QTimer::timeout, this, [this] {
    if (notifier_ == nullptr) return;
    notifier_->setEnabled(true);
    accept();
  });
}

// Left to QObject's deletion of children, the sessions would go only after deps_ was destroyed.
ExtensionServer::~ExtensionServer() {
  // Sessions read the dependencies held here: they go first.
  for (const QPointer<ExtensionSession>& session : sessions_) delete session.data();
  closeListener();
}

void ExtensionServer::closeListener() {
  retry_.stop();
  // The notifier goes before the descriptor is closed, since the number could be reused while
  // still watched.
  delete notifier_;
  notifier_ = nullptr;
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  paused_ = false;
}

QCoro::Task<> ExtensionServer::start() {
  // starting_ covers the wait below, where a second call would otherwise open a second listener.
  // That call returns at once, without waiting for the first.
  if (running_ || starting_) co_return;
  starting_ = true;
  QPointer<ExtensionServer> self(this);
  try {
    deps_.pairings->load();
    co_await deps_.activity->load();
  } catch (...) {
    if (self) starting_ = false;
    throw;
  }
  if (!self) co_return;
  // Nothing below waits, and a throw from here on leaves the server ready for another start().
  starting_ = false;
  QString why;
  const std::optional<QString> path = deps_.socketPath(&why);
  if (!path) throw Error("no private folder for the bridge socket: " + why.toStdString());
  socketPath_ = *path;
  listener_ = platform::listenPrivatelyOn(socketPath_, &why);
  if (listener_ < 0) throw Error(why.toStdString());
  notifier_ = new QSocketNotifier(qintptr(listener_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &ExtensionServer::accept);
  running_ = true;
  emit runningChanged();
}

void ExtensionServer::stop() {
  running_ = false;
  // A copy, so that the loop holds even if a receiver of ended() changes sessions_.
  const std::vector<QPointer<ExtensionSession>> sessions = sessions_;
  for (const QPointer<ExtensionSession>& session : sessions)
    if (session) session->close();
  sessions_.clear();
  closeListener();
  deps_.pairings->flush();
  emit runningChanged();
}

void ExtensionServer::accept() {
  // listener_ is checked on each turn because a receiver of runningChanged() may call stop(). With
  // 70 connections waiting, one wake takes 64 and the notifier fires again for the other 6.
  for (int taken = 0; listener_ >= 0 && taken < kAcceptsPerWake; ++taken) {
    const int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (descriptor >= 0) {
      if (std::exchange(paused_, false)) {
        serverLog("accepting again");
        emit runningChanged();
      }
      take(descriptor);
      continue;
    }
    const int error = errno;
    // An interrupted call or a client that gave up says nothing about the next connection. It
    // still counts as a turn.
    if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
    if (isShortOfDescriptors(error)) {
      pause(error);
    } else if (error == EAGAIN || error == EWOULDBLOCK) {
      // Nothing more waits (the caller may have given up while paused).
      if (std::exchange(paused_, false)) {
        serverLog("accepting again");
        emit runningChanged();
      }
    } else {
      // The connection's own failure: the listener stays.
      serverLog(std::string("accept failed: ") + std::strerror(error));
    }
    return;
  }
}

void ExtensionServer::pause(int error) {
  // The waiting connection stays queued; the notifier would only fire again at once.
  notifier_->setEnabled(false);
  retry_.start(deps_.acceptRetryMs);
  // Only the first failure of a shortage is logged and signalled; later ones just restart the
  // timer.
  if (std::exchange(paused_, true)) return;
  serverLog(std::string("cannot accept a connection (") + std::strerror(error) + "); trying again every " +
            std::to_string(deps_.acceptRetryMs) + " ms");
  emit runningChanged();
}

void ExtensionServer::take(int descriptor) {
  const std::optional<uid_t> uid = platform::peerUid(descriptor);
  if (!uid || !deps_.acceptsPeer(*uid)) {
    serverLog("refused a connection from another user");
    ::close(descriptor);
    return;
  }
  // Ended sessions count until they are deleted. With 16 still there, the next connection is
  // closed.
  std::erase_if(sessions_, [](const QPointer<ExtensionSession>& s) { return s.isNull(); });
  if (!running_ || int(sessions_.size()) >= kMaxExtensionSessions) {
    serverLog("refused a connection: too many open");
    ::close(descriptor);
    return;
  }
  auto* socket = new QLocalSocket(this);
  // The socket owns the descriptor only once this succeeds; on every earlier way out it is closed
  // by hand.
  if (!socket->setSocketDescriptor(qintptr(descriptor), QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
    serverLog("cannot take a connection: " + socket->errorString().toStdString());
    ::close(descriptor);
    delete socket;
    return;
  }
  auto* session = new ExtensionSession(socket, deps_, this);
  sessions_.emplace_back(session);
  // ended() is emitted from inside the session's close(), so the session cannot be deleted on the
  // spot.
  connect(session, &ExtensionSession::ended, session, &QObject::deleteLater);
}

}  // namespace ostrel

#include "moc_extension_server.cpp"
