#include "host/instance_hand_off.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>
#include <cstdio>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "host/share_import_bridge.h"

namespace ostrel::host {
namespace {

constexpr const char* kAccepted = "ok\n";
constexpr const char* kRefused = "refused\n";
// How long a peer may take to say what it wants.
constexpr int kPeerTimeoutMs = 5000;

bool socketPathFits(const QString& path) {
  return size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un{}.sun_path);
}

std::optional<QString> socketIn(const QString& folder, QString* why) {
  if (!ensurePrivateFolder(folder, why)) return std::nullopt;
  const QString path = QDir(folder).filePath(QString::fromLatin1(kHandOffSocketName));
  if (!socketPathFits(path)) {
    if (why) *why = path + QStringLiteral(": too long for a socket");
    return std::nullopt;
  }
  return path;
}

std::optional<uid_t> peerUid(const QLocalSocket& socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    return std::nullopt;
  return credentials.uid;
}

}  // namespace

bool ensurePrivateFolder(const QString& folder, QString* why) {
  const QByteArray path = QFile::encodeName(folder);
  auto fail = [&](const QString& reason) {
    if (why) *why = folder + QStringLiteral(": ") + reason;
    return false;
  };
  if (!QDir().mkpath(QFileInfo(folder).path())) return fail(QStringLiteral("cannot make its parent folder"));
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return fail(QString::fromLocal8Bit(strerror(errno)));
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0) return fail(QString::fromLocal8Bit(strerror(errno)));
  if (!S_ISDIR(info.st_mode)) return fail(QStringLiteral("not a folder"));
  if (info.st_uid != ::geteuid()) return fail(QStringLiteral("owned by another user"));
  if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
    return fail(QStringLiteral("cannot be made private"));
  return true;
}

std::optional<QString> handOffSocketPath(const std::function<QByteArray(const char*)>& environment, QString* why) {
  QString reasons;
  QString dataHome = QString::fromLocal8Bit(environment("XDG_DATA_HOME")).trimmed();
  if (dataHome.isEmpty()) {
    const QString home = QString::fromLocal8Bit(environment("HOME")).trimmed();
    if (!home.isEmpty()) dataHome = home + QStringLiteral("/.local/share");
  }
  if (QDir::isAbsolutePath(dataHome)) {
    const QString folder = dataHome + QStringLiteral("/ostrel-vault/") + QString::fromLatin1(kHandOffFolderName);
    QString reason;
    if (auto path = socketIn(folder, &reason)) return path;
    reasons += reason + u'\n';
  }
  const QString runtime = QString::fromLocal8Bit(environment("XDG_RUNTIME_DIR")).trimmed();
  if (QDir::isAbsolutePath(runtime)) {
    QString reason;
    if (auto path = socketIn(runtime + QStringLiteral("/ostrel-vault"), &reason)) return path;
    reasons += reason + u'\n';
  }
  if (why) *why = reasons.isEmpty() ? QStringLiteral("no data or runtime folder is set") : reasons.trimmed();
  return std::nullopt;
}

std::optional<QString> handOffSocketPath(QString* why) {
  return handOffSocketPath([](const char* name) { return qgetenv(name); }, why);
}

bool isAcceptableSharePath(const QString& path) {
  if (!QDir::isAbsolutePath(path) || !isShareFilePath(path)) return false;
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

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
  if (bindOwnerOnly(socketPath, why)) return true;
  if (server_.serverError() != QAbstractSocket::AddressInUseError) return false;
  // Something is there. Only our own socket that no live server answers on
  // is removed; a live instance, or a file that is not ours, is left alone.
  struct stat info {};
  const QByteArray path = QFile::encodeName(socketPath);
  if (::lstat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
    if (why) *why = socketPath + QStringLiteral(": in use by something that is not our socket");
    return false;
  }
  {
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    if (probe.waitForConnected(1000)) {
      if (why) *why = QStringLiteral("another instance is listening");
      return false;
    }
  }
  QLocalServer::removeServer(socketPath);
  return bindOwnerOnly(socketPath, why);
}

bool InstanceHandOffServer::bindOwnerOnly(const QString& socketPath, QString* why) {
  if (!server_.listen(socketPath)) {
    if (why) *why = server_.errorString();
    return false;
  }
  if (::chmod(QFile::encodeName(socketPath).constData(), 0600) != 0) {
    server_.close();
    if (why) *why = socketPath + QStringLiteral(": cannot be made owner-only");
    return false;
  }
  return true;
}

void InstanceHandOffServer::accept() {
  while (QLocalSocket* peer = server_.nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    const std::optional<uid_t> uid = peerUid(*peer);
    if (!uid || !acceptsPeer_(*uid)) {
      qWarning("ostrel-vault: refused a hand-off from another user");
      peer->abort();
      peer->deleteLater();
      continue;
    }
    QTimer::singleShot(kPeerTimeoutMs, peer, [peer] { peer->abort(); });
    auto buffer = std::make_shared<QByteArray>();
    connect(peer, &QLocalSocket::readyRead, this, [this, peer, buffer] {
      *buffer += peer->read(kMaxHandOffMessage + 1 - buffer->size());
      const qsizetype end = buffer->indexOf('\n');
      if (end < 0) {
        if (buffer->size() > kMaxHandOffMessage) peer->abort();
        return;
      }
      const QString path = QString::fromUtf8(buffer->left(end));
      buffer->clear();
      disconnect(peer, &QLocalSocket::readyRead, this, nullptr);
      const bool activateOnly = path.isEmpty();
      const bool accepted = activateOnly || isAcceptableSharePath(path);
      peer->write(accepted ? kAccepted : kRefused);
      peer->disconnectFromServer();
      if (!accepted) return;
      if (!activateOnly) emit shareFileReceived(path);
      emit activationRequested();
    });
  }
}

QString shareFileFromArguments(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (isShareFilePath(arguments[i])) return QFileInfo(arguments[i]).absoluteFilePath();
  }
  return {};
}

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
    if (server.listen(*socketPath, &why)) return std::nullopt;
  }
  qWarning("ostrel-vault: cannot listen for other starts: %s", qPrintable(why));
  return std::nullopt;
}

}  // namespace ostrel::host
