#pragma once

// The signalling server of the tests (tests/peers/signaling_server.js on the
// real npm socket.io server), started on 127.0.0.1 with a free port and
// stopped with the object. Node and the pinned node_modules (scripts/fetch-test-peers)
// must be there; skipReason() says what is missing.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <map>
#include <memory>
#include <string>

#include "tests/support/qt_wait.h"

namespace ostrel::testing {

inline QString testPeersDir() { return QStringLiteral(OSTREL_TEST_PEERS_DIR); }

struct SignalingTestServerOptions {
  // PEM files: the server then speaks https and wss.
  QString tlsKey;
  QString tlsCert;
  int pingIntervalMs = 0;
  int pingTimeoutMs = 0;
  int port = 0;
  // A hostile server: "session_created" carries this in place of the code.
  QString sessionCreatedCode;
  // The answers to this many first "create_session" are never sent.
  int dropSessionCreated = 0;
};

class SignalingTestServer {
 public:
  using Options = SignalingTestServerOptions;

  // Empty when the server can run here, else why not.
  static std::string skipReason() {
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
      return "node is not installed (package nodejs)";
    if (!QFileInfo::exists(testPeersDir() + QStringLiteral("/node_modules/socket.io/package.json")))
      return "tests/peers/node_modules is missing (run scripts/fetch-test-peers)";
    return {};
  }

  explicit SignalingTestServer(Options options = {}) : options_(std::move(options)) {}
  ~SignalingTestServer() { stop(); }

  // Starts it and waits until it listens; false when it did not.
  bool start() {
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("PORT"), QString::number(options_.port));
    if (!options_.tlsKey.isEmpty()) {
      env.insert(QStringLiteral("TLS_KEY"), options_.tlsKey);
      env.insert(QStringLiteral("TLS_CERT"), options_.tlsCert);
    }
    if (options_.pingIntervalMs > 0)
      env.insert(QStringLiteral("PING_INTERVAL_MS"), QString::number(options_.pingIntervalMs));
    if (!options_.sessionCreatedCode.isEmpty())
      env.insert(QStringLiteral("SESSION_CREATED_CODE"), options_.sessionCreatedCode);
    if (options_.dropSessionCreated > 0)
      env.insert(QStringLiteral("DROP_SESSION_CREATED"), QString::number(options_.dropSessionCreated));
    if (options_.pingTimeoutMs > 0)
      env.insert(QStringLiteral("PING_TIMEOUT_MS"), QString::number(options_.pingTimeoutMs));
    process_->setProcessEnvironment(env);
    process_->setWorkingDirectory(testPeersDir());
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->start(QStringLiteral("node"), {testPeersDir() + QStringLiteral("/signaling_server.js")});
    if (!process_->waitForStarted(10000)) return false;
    QByteArray out;
    const bool listening = waitUntil(
        [&] {
          out += process_->readAllStandardOutput();
          return out.contains('\n') || process_->state() == QProcess::NotRunning;
        },
        20000);
    const int at = out.indexOf("listening ");
    if (!listening || at < 0) return false;
    port_ = out.mid(at + 10, out.indexOf('\n', at) - at - 10).trimmed().toInt();
    return port_ > 0;
  }

  void stop() {
    if (!process_) return;
    process_->terminate();
    if (!process_->waitForFinished(5000)) {
      process_->kill();
      process_->waitForFinished(5000);
    }
    process_.reset();
  }

  int port() const { return port_; }
  qint64 processId() const { return process_ ? process_->processId() : 0; }
  // "ws://127.0.0.1:<port>" (or wss).
  QString url() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(options_.tlsKey.isEmpty() ? "ws" : "wss").arg(port_);
  }

 private:
  Options options_;
  std::unique_ptr<QProcess> process_;
  int port_ = 0;
};

// A self-signed certificate for 127.0.0.1 made with the openssl tool, in
// `dir` as key.pem and cert.pem (the name tells two apart); false without the tool.
inline bool makeSelfSignedCertificate(const QString& dir, const QString& name = QStringLiteral("server")) {
  QProcess p;
  p.start(QStringLiteral("openssl"),
          {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
           "/CN=" + name, "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir + "/key.pem", "-out",
           dir + "/cert.pem"});
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace ostrel::testing
