#pragma once

// Local sockets only this user can reach: a private folder (0700, ours, not
// a symbolic link) under the data root, else under XDG_RUNTIME_DIR, never in
// the shared temporary folder; the socket itself owner-only; a stale socket
// of ours replaced only when no live server answers on it; and every peer's
// user id checked (SO_PEERCRED). The host's instance hand-off and the App's
// browser bridge both listen this way.

#include <QLocalServer>
#include <QLocalSocket>
#include <QString>
#include <functional>
#include <optional>

#include <sys/types.h>

namespace ostrel::platform {

// Makes the folder (mode 0700) when missing. Accepts it only when it is a
// directory of ours, not a symbolic link; group or other rights on it are
// taken away. Says why not otherwise.
bool ensurePrivateFolder(const QString& folder, QString* why);

// <data root>/ostrel-vault/<dataFolder>/<socketName>, else
// $XDG_RUNTIME_DIR/ostrel-vault[/<runtimeFolder>]/<socketName>; none, with a
// reason, when no private folder can be had or the path is too long.
std::optional<QString> privateSocketPath(const std::function<QByteArray(const char*)>& environment,
                                         const QString& dataFolder, const QString& runtimeFolder,
                                         const QString& socketName, QString* why);

// Listens at the path with the socket made owner-only. Our own socket that
// no live server answers on is replaced; a live server, or anything that is
// not our socket, is left alone and the call fails with a reason. No Qt
// socket options: with them Qt binds elsewhere and renames over the path,
// silently replacing a live server's socket.
bool listenPrivately(QLocalServer& server, const QString& socketPath, QString* why);

// As listenPrivately, for a server that accepts on its own: the listening
// descriptor (non-blocking, close-on-exec; the caller closes it), or -1 with
// a reason. Qt's server closes itself and removes its socket file when one
// accept fails, even for want of descriptors; a caller of this one can wait
// and try again instead.
int listenPrivatelyOn(const QString& socketPath, QString* why);

// The connected peer's user id; none when the system cannot say.
std::optional<uid_t> peerUid(const QLocalSocket& socket);
std::optional<uid_t> peerUid(int descriptor);

}  // namespace ostrel::platform
