/*
 * Finds a private place for a Unix socket and listens there. privateSocketPath tries the data
 * folder, then the runtime folder, and the path it returns is meant for listenPrivately or
 * listenPrivatelyOn. Both bind first; only when the address is taken do they check for a dead
 * socket of this user, remove it and bind once more. Reasons travel through why, which may be
 * null, and the descriptor variant also uses errno to pass the cause from step to step.
 */
#include "platform/linux/private_socket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel::platform {
namespace {

bool socketPathFits(const QString& path) {
  // Strictly less, to leave room for the terminating NUL: with Linux's 108-byte sun_path, 107
  // bytes fit and 108 do not. Encoded bytes count, not characters, so an accented letter may take
  // two.
  return size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un{}.sun_path);
}

std::optional<QString> socketIn(const QString& folder, const QString& socketName, QString* why) {
  if (!ensurePrivateFolder(folder, why)) return std::nullopt;
  const QString path = QDir(folder).filePath(socketName);
  if (!socketPathFits(path)) {
    if (why) *why = path + QStringLiteral(": too long for a socket");
    return std::nullopt;
  }
  return path;
}

bool bindOwnerOnly(QLocalServer& server, const QString& socketPath, QString* why) {
  if (!server.listen(socketPath)) {
    if (why) *why = server.errorString();
    return false;
  }
  if (::chmod(QFile::encodeName(socketPath).constData(), 0600) != 0) {
    // A socket whose mode could not be narrowed is not left listening.
    server.close();
    if (why) *why = socketPath + QStringLiteral(": cannot be made owner-only");
    return false;
  }
  return true;
}

// -1 with errno set when the path cannot be bound.
int bindOwnerOnlyOn(const QString& socketPath, QString* why) {
  const QByteArray path = QFile::encodeName(socketPath);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (size_t(path.size()) >= sizeof address.sun_path) {
    if (why) *why = socketPath + QStringLiteral(": too long for a socket");
    // Set by hand: a leftover EADDRINUSE would send listenPrivatelyOn into its stale-socket
    // branch.
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (why) *why = QString::fromLocal8Bit(strerror(errno));
    return -1;
  }
  const auto fail = [&](const QString& reason) {
    // Saved because close may change errno, which listenPrivatelyOn compares with EADDRINUSE.
    const int error = errno;
    ::close(fd);
    if (why) *why = socketPath + QStringLiteral(": ") + reason;
    errno = error;
    return -1;
  };
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail(QString::fromLocal8Bit(strerror(errno)));
  // Done between bind and listen: nobody can connect before listen, so the mode is narrowed before
  // the first peer can arrive.
  if (::chmod(path.constData(), 0600) != 0) {
    ::unlink(path.constData());
    return fail(QStringLiteral("cannot be made owner-only"));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    ::unlink(path.constData());
    return fail(QString::fromLocal8Bit(strerror(errno)));
  }
  return fd;
}

// Our own socket that no live server answers on; else why not.
bool isStaleOwnSocket(const QString& socketPath, QString* why) {
  struct stat info {};
  const QByteArray path = QFile::encodeName(socketPath);
  // lstat looks at the path itself, so a symbolic link is refused even when it leads to a socket
  // of ours.
  if (::lstat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
    if (why) *why = socketPath + QStringLiteral(": in use by something that is not our socket");
    return false;
  }
  QLocalSocket probe;
  probe.connectToServer(socketPath);
  // Connecting is the test: a file left by a dead process refuses, while a listening server's
  // backlog completes the connection even before it accepts. The wait is at most one second.
  if (probe.waitForConnected(1000)) {
    if (why) *why = QStringLiteral("another instance is listening");
    return false;
  }
  return true;
}

}  // namespace

bool ensurePrivateFolder(const QString& folder, QString* why) {
  const QByteArray path = QFile::encodeName(folder);
  auto fail = [&](const QString& reason) {
    if (why) *why = folder + QStringLiteral(": ") + reason;
    return false;
  };
  // mkpath makes only the parents, with ordinary rights; the last level is left to mkdir so that
  // it is private from the start.
  if (!QDir().mkpath(QFileInfo(folder).path())) return fail(QStringLiteral("cannot make its parent folder"));
  // An existing entry is no failure yet: the checks below decide whether it will do.
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return fail(QString::fromLocal8Bit(strerror(errno)));
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0) return fail(QString::fromLocal8Bit(strerror(errno)));
  if (!S_ISDIR(info.st_mode)) return fail(QStringLiteral("not a folder"));
  if (info.st_uid != ::geteuid()) return fail(QStringLiteral("owned by another user"));
  // Any group or other bit triggers the chmod: 0755 & 077 is 055, so the folder becomes 0700,
  // while 0700 & 077 is 0 and nothing is changed.
  if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
    return fail(QStringLiteral("cannot be made private"));
  return true;
}

std::optional<QString> privateSocketPath(const std::function<QByteArray(const char*)>& environment,
                                         const QString& dataFolder, const QString& runtimeFolder,
                                         const QString& socketName, QString* why) {
  // Gathers one line for each refusal, so that the caller learns why every place failed and not
  // only the last.
  QString reasons;
  QString dataHome = QString::fromLocal8Bit(environment("XDG_DATA_HOME")).trimmed();
  if (dataHome.isEmpty()) {
    const QString home = QString::fromLocal8Bit(environment("HOME")).trimmed();
    if (!home.isEmpty()) dataHome = home + QStringLiteral("/.local/share");
  }
  // With XDG_DATA_HOME unset and HOME=/home/u, dataHome is /home/u/.local/share. A relative
  // XDG_DATA_HOME does not fall back to HOME; it skips this candidate altogether.
  if (QDir::isAbsolutePath(dataHome)) {
    QString reason;
    if (auto path = socketIn(dataHome + QStringLiteral("/ostrel-vault/") + dataFolder, socketName, &reason))
      return path;
    reasons += reason + u'\n';
  }
  const QString runtime = QString::fromLocal8Bit(environment("XDG_RUNTIME_DIR")).trimmed();
  if (QDir::isAbsolutePath(runtime)) {
    QString folder = runtime + QStringLiteral("/ostrel-vault");
    if (!runtimeFolder.isEmpty()) {
      // Both levels private: the inner one alone could sit in a folder others write.
      QString reason;
      if (!ensurePrivateFolder(folder, &reason)) reasons += reason + u'\n';
      folder += u'/' + runtimeFolder;
    }
    QString reason;
    if (auto path = socketIn(folder, socketName, &reason)) return path;
    reasons += reason + u'\n';
  }
  if (why) *why = reasons.isEmpty() ? QStringLiteral("no data or runtime folder is set") : reasons.trimmed();
  return std::nullopt;
}

bool listenPrivately(QLocalServer& server, const QString& socketPath, QString* why) {
  if (bindOwnerOnly(server, socketPath, why)) return true;
  // Any other error ends here with the reason from bindOwnerOnly. When a stale socket is replaced,
  // why still holds the first attempt's reason although the call succeeds, so read it only after a
  // failure.
  if (server.serverError() != QAbstractSocket::AddressInUseError) return false;
  if (!isStaleOwnSocket(socketPath, why)) return false;
  QLocalServer::removeServer(socketPath);
  return bindOwnerOnly(server, socketPath, why);
}

int listenPrivatelyOn(const QString& socketPath, QString* why) {
  const int fd = bindOwnerOnlyOn(socketPath, why);
  // errno must still be the one from the failed bind, so put no other call between these two
  // lines.
  if (fd >= 0 || errno != EADDRINUSE) return fd;
  if (!isStaleOwnSocket(socketPath, why)) return -1;
  ::unlink(QFile::encodeName(socketPath).constData());
  return bindOwnerOnlyOn(socketPath, why);
}

std::optional<uid_t> peerUid(const QLocalSocket& socket) { return peerUid(int(socket.socketDescriptor())); }

std::optional<uid_t> peerUid(int descriptor) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // The kernel fills this in from the time the connection was made; the peer does not send it.
  if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

}  // namespace ostrel::platform
