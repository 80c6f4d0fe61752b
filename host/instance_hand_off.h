#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include <sys/types.h>

#include "platform/linux/private_socket.h"

namespace ostrel::host {

// One running program per user: a second start hands its share file (or,
// without one, only the wish to come to the front) to the running instance
// over a local socket and ends. The socket lives in a private folder (0700,
// ours, no symbolic link) under the data root, else under XDG_RUNTIME_DIR,
// never in the shared temporary folder; it is owner-only, and every peer's
// user id is checked as well.

inline constexpr const char* kHandOffFolderName = "instance";
inline constexpr const char* kHandOffSocketName = "hand-off.sock";
// A path longer than this cannot be a file name (PATH_MAX with its newline).
inline constexpr qsizetype kMaxHandOffMessage = 4097;

using platform::ensurePrivateFolder;

// Where the hand-off socket goes for this environment; none, with a reason,
// when no private folder can be had.
std::optional<QString> handOffSocketPath(const std::function<QByteArray(const char*)>& environment, QString* why);
std::optional<QString> handOffSocketPath(QString* why);

// A path from the command line or from a peer that may be opened: absolute,
// a share file by its name, and a regular file.
bool isAcceptableSharePath(const QString& path);

enum class HandOffOutcome {
  delivered,   // a running instance took it
  noInstance,  // nobody listens: this process is the first
  refused,     // an instance answered, but did not take it
};

// Blocking: sends the path (empty: only come to the front) to the instance
// listening at socketPath and waits for its answer.
HandOffOutcome handOffToRunningInstance(const QString& socketPath, const QString& sharePath, int timeoutMs = 5000);

// The first instance's end.
class InstanceHandOffServer : public QObject {
  Q_OBJECT
 public:
  explicit InstanceHandOffServer(QObject* parent = nullptr);

  // Listens at socketPath. A socket of ours left by a crashed instance (no
  // live server answers on it) is replaced; anything else in the way is left
  // alone and the call fails with a reason.
  bool listen(const QString& socketPath, QString* why);
  QString socketPath() const { return server_.fullServerName(); }

  // The peer-identity test; the default accepts only this process's user.
  void setPeerCheckForTesting(std::function<bool(uid_t)> acceptsPeer) { acceptsPeer_ = std::move(acceptsPeer); }

 signals:
  // An acceptable share file path from another start of the program.
  void shareFileReceived(const QString& path);
  // Another start of the program asked this one to come to the front.
  void activationRequested();

 private:
  void accept();

  QLocalServer server_;
  std::function<bool(uid_t)> acceptsPeer_;
};

// The start of the program as far as other instances go: hands the share
// file (made absolute) to a running instance and gives the exit code this
// process ends with, or makes `server` listen and gives none. A process that
// cannot have a socket runs on alone (logged).
std::optional<int> claimInstance(InstanceHandOffServer& server, const QString& sharePath);

// The first share file among the program's arguments (after the program
// name), made absolute; empty when there is none.
QString shareFileFromArguments(const QStringList& arguments);

}  // namespace ostrel::host
