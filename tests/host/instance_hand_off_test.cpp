/*
 * Runs both ends of the single-instance hand-off over real Unix sockets in a temporary folder: a
 * later start sends a share file path, and the listening server announces the file and asks for
 * the front. The server needs the test thread's event loop, so clients run on a worker thread or
 * in a forked child while the test spins that loop. The tests cover which paths and peers are
 * accepted, when a socket left on disk may be replaced, and the file modes that keep other users
 * out. The last ones check how the folder, the socket path and the program arguments are chosen.
 */
#include "host/instance_hand_off.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <cstring>
#include <map>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/qt_wait.h"

namespace ostrel::host {
namespace {

using ostrel::testing::waitUntil;

// Serves as both user and group id by number, so no account has to be looked up.
constexpr uid_t kNobody = 65534;

// Uses lstat so that a symbolic link reports its own mode and not its target's. If the call fails,
// the test fails and the zeroed struct gives mode 0.
mode_t modeOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
  return info.st_mode;
}

void touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// The client end runs on a worker: it blocks, and the server needs this thread's loop.
HandOffOutcome handOff(const QString& socketPath, const QString& sharePath) {
  // The client's limit of 3000 is well under the 10000 of the wait below, so a server that never
  // answers should end as an outcome. It matters because result() blocks while the worker is still
  // running.
  QFuture<HandOffOutcome> outcome =
      QtConcurrent::run([socketPath, sharePath] { return handOffToRunningInstance(socketPath, sharePath, 3000); });
  EXPECT_TRUE(waitUntil([&] { return outcome.isFinished(); }, 10000));
  return outcome.result();
}

// A socket file whose server is gone, as a crashed instance leaves it.
void leaveStaleSocket(const QString& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  // Copies no terminating zero; the zeroed struct supplies it, so the path has to be shorter than
  // sun_path.
  std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ::close(fd);
  // Closing the descriptor does not remove the name from disk. What stays is a socket file that
  // refuses connections.
  ASSERT_TRUE(S_ISSOCK(modeOf(path)));
}

// The folder is declared first and so removed last, after the server whose socket lies inside it.
class InstanceHandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(ensurePrivateFolder(dir.filePath("run"), nullptr));
    socketPath = dir.filePath("run/hand-off.sock");
    // Mixed case on purpose: the suffix has to match whatever its case.
    sharePath = dir.filePath("Card.OstrelShare");
    touch(sharePath);
    QObject::connect(&server, &InstanceHandOffServer::shareFileReceived, [this](const QString& p) { received << p; });
    QObject::connect(&server, &InstanceHandOffServer::activationRequested, [this] { ++activations; });
  }

  QTemporaryDir dir;
  QString socketPath;
  QString sharePath;
  InstanceHandOffServer server;
  QStringList received;
  int activations = 0;
};

TEST_F(InstanceHandOffTest, SecondStartHandsItsShareFileToTheFirstAndAsksItToTheFront) {
  ASSERT_TRUE(server.listen(socketPath, nullptr));
  EXPECT_EQ(handOff(socketPath, sharePath), HandOffOutcome::delivered);
  // Only the activation is waited for, so the file must have been announced by the time it is
  // counted.
  ASSERT_TRUE(waitUntil([&] { return activations == 1; }));
  EXPECT_EQ(received, QStringList{sharePath});

  // Without a share file the running instance only comes to the front.
  EXPECT_EQ(handOff(socketPath, QString()), HandOffOutcome::delivered);
  ASSERT_TRUE(waitUntil([&] { return activations == 2; }));
  EXPECT_EQ(received.size(), 1);
}

TEST_F(InstanceHandOffTest, RefusesPathsThatAreNotAbsoluteRegularShareFiles) {
  ASSERT_TRUE(server.listen(socketPath, nullptr));
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.ostrelshare"));
  touch(dir.filePath("notes.txt"));
  ASSERT_TRUE(QFile::link(dir.filePath("notes.txt"), dir.filePath("link.ostrelshare")));
  // In turn: a relative path, a missing file, a folder with the right suffix, a regular file with
  // the wrong one, and control characters.
  for (const QString& path : {QString("Card.OstrelShare"), dir.filePath("missing.ostrelshare"),
                              dir.filePath("folder.ostrelshare"), dir.filePath("notes.txt"), QString("\x01\x02")}) {
    EXPECT_EQ(handOff(socketPath, path), HandOffOutcome::refused) << path.toStdString();
  }
  // A link to a regular file is still a regular file once followed; its name decides.
  EXPECT_EQ(handOff(socketPath, dir.filePath("link.ostrelshare")), HandOffOutcome::delivered);
  // A count of exactly 1 also shows that the five refusals did not bring the window to the front.
  ASSERT_TRUE(waitUntil([&] { return activations == 1; }));
  EXPECT_EQ(received, QStringList{dir.filePath("link.ostrelshare")});
}

TEST_F(InstanceHandOffTest, NobodyListeningMeansThisIsTheFirstInstance) {
  // No file at all and a socket file without a listener must look the same to the client, or a
  // crash would keep the next start from becoming the first instance.
  EXPECT_EQ(handOff(socketPath, sharePath), HandOffOutcome::noInstance);
  leaveStaleSocket(socketPath);
  EXPECT_EQ(handOff(socketPath, sharePath), HandOffOutcome::noInstance);
}

TEST_F(InstanceHandOffTest, ReplacesTheStaleSocketOfACrashedInstance) {
  // Binding to a name that exists fails, even when nobody listens on it, so listen() has to clear
  // the old file first.
  leaveStaleSocket(socketPath);
  QString why;
  ASSERT_TRUE(server.listen(socketPath, &why)) << why.toStdString();
  EXPECT_EQ(handOff(socketPath, sharePath), HandOffOutcome::delivered);
}

TEST_F(InstanceHandOffTest, NeverTakesOverALiveInstanceOrAFileThatIsNotASocket) {
  ASSERT_TRUE(server.listen(socketPath, nullptr));
  InstanceHandOffServer second;
  QString why;
  EXPECT_FALSE(second.listen(socketPath, &why));
  EXPECT_TRUE(why.contains("another instance")) << why.toStdString();
  EXPECT_EQ(handOff(socketPath, sharePath), HandOffOutcome::delivered) << "the first keeps its socket";

  const QString plain = dir.filePath("run/plain");
  // An ordinary file in the socket's place is not a leftover to clear: listen() fails and the file
  // stays.
  touch(plain);
  EXPECT_FALSE(second.listen(plain, &why));
  EXPECT_TRUE(QFile::exists(plain));
}

TEST_F(InstanceHandOffTest, TheSocketIsOwnerOnlyInsideAPrivateFolder) {
  ASSERT_TRUE(server.listen(socketPath, nullptr));
  const mode_t socket = modeOf(socketPath);
  EXPECT_TRUE(S_ISSOCK(socket));
  // The mask keeps the group and other bits: 0600 gives 0, while 0755 would give 055 and fail.
  EXPECT_EQ(socket & 077, 0u) << std::oct << socket;
  EXPECT_EQ(modeOf(dir.filePath("run")) & 0777, 0700u);
}

TEST_F(InstanceHandOffTest, DropsAPeerThatIsNotThisUser) {
  ASSERT_TRUE(server.listen(socketPath, nullptr));
  std::vector<uid_t> seen;
  // Turning down our own uid plays the foreign peer, so this case needs neither root nor a second
  // user.
  server.setPeerCheckForTesting([&](uid_t uid) {
    seen.push_back(uid);
    return false;
  });
  EXPECT_EQ(handOff(socketPath, sharePath), HandOffOutcome::refused);
  EXPECT_EQ(seen, std::vector<uid_t>{::geteuid()}) << "the peer's uid comes from the kernel";
  // Gives a signal that should not come the chance to arrive before the counts are checked.
  ostrel::testing::processPendingEvents();
  EXPECT_TRUE(received.isEmpty());
  EXPECT_EQ(activations, 0);
}

TEST_F(InstanceHandOffTest, DropsAPeerThatNeverEndsItsMessage) {
  ASSERT_TRUE(server.listen(socketPath, nullptr));
  auto flood = QtConcurrent::run([this] {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(3000)) return false;
    // Twice the limit and no newline, which is what ends a message, so the server can only stop by
    // its size rule.
    socket.write(QByteArray(2 * kMaxHandOffMessage, 'a'));
    // The server may hang up during this wait already. waitForDisconnected() then returns false,
    // which is why the state is checked as well.
    socket.waitForBytesWritten(3000);
    // The server hangs up instead of reading on.
    return socket.waitForDisconnected(5000) || socket.state() == QLocalSocket::UnconnectedState;
  });
  ASSERT_TRUE(waitUntil([&] { return flood.isFinished(); }, 10000));
  EXPECT_TRUE(flood.result());
  EXPECT_TRUE(received.isEmpty());
}

// Another user on this machine: the private folder keeps them from the
// socket, and a peer that gets through anyway is dropped by its uid. Needs
// root, to act as another user.
TEST_F(InstanceHandOffTest, AnotherUserCannotHandOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_TRUE(server.listen(socketPath, nullptr));
  // QTemporaryDir makes its folder 0700. Left so, it would stop the child by itself and prove
  // nothing about the "run" folder inside.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QByteArray socketName = QFile::encodeName(socketPath);
  const QByteArray message = sharePath.toUtf8() + '\n';
  // The child's exit: 2 when connecting was refused, 0 when the server said
  // "ok", 1 when it said anything else or hung up.
  auto runAsNobody = [&]() -> int {
    const pid_t child = ::fork();
    if (child == 0) {
      // The group goes first, because after setuid the process has no right to change it. Exit 9
      // keeps a failure here apart from the three results above.
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(9);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, socketName.constData(), size_t(socketName.size()));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
      if (::write(fd, message.constData(), size_t(message.size())) != message.size()) ::_exit(1);
      char answer[16] = {};
      // Blocks until the server answers or hangs up; a hang-up reads 0 bytes and ends as exit 1.
      // The byte held back keeps the text zero-terminated for strcmp.
      const ssize_t n = ::read(fd, answer, sizeof answer - 1);
      ::_exit(n > 0 && std::strcmp(answer, "ok\n") == 0 ? 0 : 1);
    }
    int status = 0;
    // Polls with WNOHANG because the server runs on this thread: a blocking wait would starve it
    // while the child waits for its answer.
    EXPECT_TRUE(waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(runAsNobody(), 2) << "the 0700 folder keeps other users out";

  // Open the way on purpose: the uid check still drops the peer.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath("run")).constData(), 0755), 0);
  // Connecting needs search permission on the folder and write permission on the socket, so both
  // are opened before the second try.
  ASSERT_EQ(::chmod(socketName.constData(), 0777), 0);
  EXPECT_EQ(runAsNobody(), 1);
  ostrel::testing::processPendingEvents();
  EXPECT_TRUE(received.isEmpty());
  EXPECT_EQ(activations, 0);
}

TEST(InstanceHandOffFolder, AcceptsOnlyAPrivateFolderOfOurs) {
  QTemporaryDir dir;
  // Neither "a" nor "a/b" exists yet, so the missing parents have to be made too.
  const QString made = dir.filePath("a/b/instance");
  ASSERT_TRUE(ensurePrivateFolder(made, nullptr));
  EXPECT_EQ(modeOf(made) & 0777, 0700u);

  const QString loose = dir.filePath("loose");
  ASSERT_EQ(::mkdir(QFile::encodeName(loose).constData(), 0777), 0);
  // The umask cuts the mode given to mkdir, so chmod sets the full 0777 that the call below has to
  // tighten.
  ASSERT_EQ(::chmod(QFile::encodeName(loose).constData(), 0777), 0);
  ASSERT_TRUE(ensurePrivateFolder(loose, nullptr));
  EXPECT_EQ(modeOf(loose) & 0777, 0700u) << "group and other rights are taken away";

  QString why;
  // The target is a folder that was just accepted, so the refusal can only be about the link.
  ASSERT_TRUE(QFile::link(made, dir.filePath("link")));
  EXPECT_FALSE(ensurePrivateFolder(dir.filePath("link"), &why)) << "a symbolic link is never followed";
  touch(dir.filePath("file"));
  EXPECT_FALSE(ensurePrivateFolder(dir.filePath("file"), &why));
  if (::geteuid() == 0) {
    const QString foreign = dir.filePath("foreign");
    ASSERT_EQ(::mkdir(QFile::encodeName(foreign).constData(), 0700), 0);
    // The mode is already a correct 0700, which leaves the owner as the one thing wrong.
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), kNobody, kNobody), 0);
    EXPECT_FALSE(ensurePrivateFolder(foreign, &why));
    EXPECT_TRUE(why.contains("another user")) << why.toStdString();
  }
}

TEST(InstanceHandOffFolder, SocketGoesUnderTheDataRootElseTheRuntimeFolderNeverTmp) {
  QTemporaryDir dir;
  auto environment = [&](std::map<std::string, QByteArray> values) {
    return [values](const char* name) {
      auto it = values.find(name);
      return it == values.end() ? QByteArray() : it->second;
    };
  };
  const QByteArray data = QFile::encodeName(dir.filePath("data"));
  const QByteArray home = QFile::encodeName(dir.filePath("home"));
  const QByteArray runtime = QFile::encodeName(dir.filePath("runtime"));
  // The spaces around the value are trimmed, and XDG_DATA_HOME wins over HOME.
  EXPECT_EQ(handOffSocketPath(environment({{"XDG_DATA_HOME", " " + data + " "}, {"HOME", home}}), nullptr),
            dir.filePath("data/ostrel-vault/instance/hand-off.sock"));
  EXPECT_EQ(handOffSocketPath(environment({{"HOME", home}}), nullptr),
            dir.filePath("home/.local/share/ostrel-vault/instance/hand-off.sock"));
  // A path too long for a socket name moves to the runtime folder.
  const QByteArray deep = data + "/" + QByteArray(120, 'd');
  // The 120 letters alone exceed the 108 bytes Linux has for a socket name. The runtime path has
  // no "instance" folder.
  EXPECT_EQ(handOffSocketPath(environment({{"XDG_DATA_HOME", deep}, {"XDG_RUNTIME_DIR", runtime}}), nullptr),
            dir.filePath("runtime/ostrel-vault/hand-off.sock"));
  QString why;
  // A relative data root is not used, and with no HOME or runtime folder set there is no path at
  // all, only a reason.
  EXPECT_FALSE(handOffSocketPath(environment({{"XDG_DATA_HOME", "relative"}}), &why).has_value());
  EXPECT_FALSE(why.isEmpty());
}

TEST(InstanceHandOffArguments, TakesTheFirstShareFileMadeAbsolute) {
  const QString cwd = QDir::currentPath();
  // "notes.txt" lacks the suffix, so "a.OSTRELSHARE" is the first match and "/b.ostrelshare" is
  // ignored. The result is joined to the current folder, with its case kept.
  EXPECT_EQ(shareFileFromArguments({"ostrel-vault", "notes.txt", "a.OSTRELSHARE", "/b.ostrelshare"}),
            QDir(cwd).filePath("a.OSTRELSHARE"));
  EXPECT_EQ(shareFileFromArguments({"x.ostrelshare"}), QString()) << "the program's own name is not an argument";
  EXPECT_EQ(shareFileFromArguments({"ostrel-vault", "multi_window"}), QString());
}

}  // namespace
}  // namespace ostrel::host
