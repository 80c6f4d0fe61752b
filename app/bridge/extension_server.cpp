#include "app/bridge/extension_server.h"

#include <QPointer>
#include <algorithm>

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

}  // namespace

ExtensionServer::ExtensionServer(ExtensionServerDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  if (!deps_.acceptsPeer) deps_.acceptsPeer = [](uid_t uid) { return uid == ::geteuid(); };
  connect(&server_, &QLocalServer::newConnection, this, &ExtensionServer::accept);
}

ExtensionServer::~ExtensionServer() {
  // Sessions read the dependencies held here: they go first.
  for (const QPointer<ExtensionSession>& session : sessions_) delete session.data();
}

QCoro::Task<> ExtensionServer::start() {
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
  starting_ = false;
  QString why;
  const std::optional<QString> path = deps_.socketPath(&why);
  if (!path) throw Error("no private folder for the bridge socket: " + why.toStdString());
  socketPath_ = *path;
  if (!platform::listenPrivately(server_, socketPath_, &why)) throw Error(why.toStdString());
  running_ = true;
  emit runningChanged();
}

void ExtensionServer::stop() {
  running_ = false;
  const std::vector<QPointer<ExtensionSession>> sessions = sessions_;
  for (const QPointer<ExtensionSession>& session : sessions)
    if (session) session->close();
  sessions_.clear();
  server_.close();
  deps_.pairings->flush();
  emit runningChanged();
}

void ExtensionServer::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    const std::optional<uid_t> uid = platform::peerUid(*socket);
    if (!uid || !deps_.acceptsPeer(*uid)) {
      serverLog("refused a connection from another user");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    std::erase_if(sessions_, [](const QPointer<ExtensionSession>& s) { return s.isNull(); });
    if (!running_ || int(sessions_.size()) >= kMaxExtensionSessions) {
      serverLog("refused a connection: too many open");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto* session = new ExtensionSession(socket, deps_, this);
    sessions_.emplace_back(session);
    connect(session, &ExtensionSession::ended, session, &QObject::deleteLater);
  }
}

}  // namespace ostrel

#include "moc_extension_server.cpp"
