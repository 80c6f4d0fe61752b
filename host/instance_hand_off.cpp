/*
 * Lets a second start pass its share file to the instance already running, over a local socket.
 * The starting side sends one UTF-8 line with the path, or an empty line to ask only for
 * activation, and waits for a one-line answer. The running side checks the peer's user, reads that
 * line, answers and emits its signals. claimInstance joins both: it tries to hand off first and
 * listens only when nobody answers.
 */
#include "host/instance_hand_off.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>
#include <cstdio>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "host/share_import_bridge.h"

namespace ostrel::host {
namespace {

constexpr const char* kAccepted = "ok\n";
constexpr const char* kRefused = "refused\n";
// How long a peer may take to say what it wants.
constexpr int kPeerTimeoutMs = 5000;

}  // namespace

std::optional<QString> handOffSocketPath(const std::function<QByteArray(const char*)>& environment, QString* why) {
  return platform::privateSocketPath(environment, QString::fromLatin1(kHandOffFolderName), QString(),
                                     QString::fromLatin1(kHandOffSocketName), why);
}

std::optional<QString> handOffSocketPath(QString* why) {
  return handOffSocketPath([](const char* name) { return qgetenv(name); }, why);
}

// Relative paths are refused because they would be resolved against this process's working
// directory, not the sender's. stat follows links, so a link to a regular file passes.
bool isAcceptableSharePath(const QString& path) {
  if (!QDir::isAbsolutePath(path) || !isShareFilePath(path)) return false;
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// The timeout applies to each wait separately, so the whole exchange may take longer. Once
// connected, every failure counts as refused, not as noInstance, since something is listening
// there.
HandOffOutcome handOffToRunningInstance(const QString& socketPath, const QString& sharePath, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(timeoutMs)) return HandOffOutcome::noInstance;
  socket.write(sharePath.toUtf8() + '\n');
  if (!socket.waitForBytesWritten(timeoutMs)) return HandOffOutcome::refused;
  QByteArray answer;
  while (!answer.contains('\n') && answer.size() < 64) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs)) break;
    answer += socket.readAll();
  }
  // The answer must match exactly: one cut off before its newline is a refusal.
  return answer == kAccepted ? HandOffOutcome::delivered : HandOffOutcome::refused;
}

InstanceHandOffServer::InstanceHandOffServer(QObject* parent)
    : QObject(parent), acceptsPeer_([](uid_t uid) { return uid == ::geteuid(); }) {
  // No socket options: with them Qt binds elsewhere and renames over the
  // path, silently replacing a live instance's socket. A plain bind fails on
  // an existing path; the private folder guards the socket until it is made
  // owner-only below.
  connect(&server_, &QLocalServer::newConnection, this, &InstanceHandOffServer::accept);
}

bool InstanceHandOffServer::listen(const QString& socketPath, QString* why) {
  return platform::listenPrivately(server_, socketPath, why);
}

void InstanceHandOffServer::accept() {
  while (QLocalSocket* peer = server_.nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    const std::optional<uid_t> uid = platform::peerUid(*peer);
    // A peer whose user cannot be determined is turned away like a foreign one.
    if (!uid || !acceptsPeer_(*uid)) {
      qWarning("ostrel-vault: refused a hand-off from another user");
      peer->abort();
      peer->deleteLater();
      continue;
    }
    // The peer is the timer's context, so the timer dies with it and never touches a deleted
    // socket.
    QTimer::singleShot(kPeerTimeoutMs, peer, [peer] { peer->abort(); });
    auto buffer = std::make_shared<QByteArray>();
    // The line may arrive in pieces, so the buffer is shared between calls. One byte more than the
    // limit may be read, which is how an overlong message shows itself.
    connect(peer, &QLocalSocket::readyRead, this, [this, peer, buffer] {
      *buffer += peer->read(kMaxHandOffMessage + 1 - buffer->size());
      const qsizetype end = buffer->indexOf('\n');
      if (end < 0) {
        if (buffer->size() > kMaxHandOffMessage) peer->abort();
        return;
      }
      const QString path = QString::fromUtf8(buffer->left(end));
      buffer->clear();
      // One request per connection: later bytes are not read.
      disconnect(peer, &QLocalSocket::readyRead, this, nullptr);
      const bool activateOnly = path.isEmpty();
      const bool accepted = activateOnly || isAcceptableSharePath(path);
      peer->write(accepted ? kAccepted : kRefused);
      // Closes only after the pending answer has been written.
      peer->disconnectFromServer();
      if (!accepted) return;
      // The file is announced before the activation.
      if (!activateOnly) emit shareFileReceived(path);
      emit activationRequested();
    });
  }
}

QString shareFileFromArguments(const QStringList& arguments) {
  // Starts at 1 to skip the program's own name. The path is made absolute here, where the working
  // directory is the one the user meant.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (isShareFilePath(arguments[i])) return QFileInfo(arguments[i]).absoluteFilePath();
  }
  return {};
}

// Gives 0 when the running instance took the request, 1 when it refused, and nothing when this
// process should carry on itself, even if it could not listen.
std::optional<int> claimInstance(InstanceHandOffServer& server, const QString& sharePath) {
  QString why;
  const std::optional<QString> socketPath = handOffSocketPath(&why);
  if (!socketPath) {
    qWarning("ostrel-vault: no hand-off socket, other starts will not reach this one: %s", qPrintable(why));
    return std::nullopt;
  }
  // Two starts at once: the one that loses the race to listen finds the
  // other's server on its next try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    switch (handOffToRunningInstance(*socketPath, sharePath)) {
      case HandOffOutcome::delivered:
        return 0;
      case HandOffOutcome::refused:
        std::fprintf(stderr, "ostrel-vault: the running instance did not take %s\n", qPrintable(sharePath));
        return 1;
      case HandOffOutcome::noInstance:
        break;
    }
    // A failed listen leads to another hand-off attempt, three rounds in all.
    if (server.listen(*socketPath, &why)) return std::nullopt;
  }
  qWarning("ostrel-vault: cannot listen for other starts: %s", qPrintable(why));
  return std::nullopt;
}

}  // namespace ostrel::host

#include "moc_instance_hand_off.cpp"
