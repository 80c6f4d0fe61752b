#pragma once

// s3rver behind the signature-verifying front of tests/peers/s3_server.js,
// on 127.0.0.1 with free ports, stopped with the object. skipReason() says
// what is missing when it cannot run here. control() sends the front one of
// its control lines (injected failures and stalls, connection counts).

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"

namespace ostrel::testing {

class S3TestServer {
 public:
  static std::string skipReason() {
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
      return "node is not installed (package nodejs)";
    if (!QFileInfo::exists(testPeersDir() + QStringLiteral("/node_modules/s3rver/package.json")))
      return "tests/peers/node_modules/s3rver is missing (run scripts/fetch-test-peers)";
    return {};
  }

  ~S3TestServer() { stop(); }

  // bucket: made at start; empty for none.
  bool start(const QString& bucket = QStringLiteral("vault-bucket")) {
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("S3_DIR"), dir_.path());
    env.insert(QStringLiteral("S3_BUCKET"), bucket);
    process_->setProcessEnvironment(env);
    process_->setWorkingDirectory(testPeersDir());
    // Refusals and server errors show in the test's own output.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QStringLiteral("node"), {testPeersDir() + QStringLiteral("/s3_server.js")});
    if (!process_->waitForStarted(10000)) return false;
    QByteArray out;
    const bool listening = waitUntil(
        [&] {
          out += process_->readAllStandardOutput();
          return out.contains('\n') || process_->state() == QProcess::NotRunning;
        },
        30000);
    const int at = out.indexOf("listening ");
    if (!listening || at < 0) return false;
    port_ = out.mid(at + 10, out.indexOf('\n', at) - at - 10).trimmed().toInt();
    return port_ > 0;
  }

  // "fail 503 4 ^HEAD .*/key$", "stats": the front's one-line answer.
  QString control(const QString& line) {
    if (!process_) return {};
    process_->write((line + QLatin1Char('\n')).toUtf8());
    QByteArray out;
    waitUntil(
        [&] {
          out += process_->readAllStandardOutput();
          return out.contains('\n') || process_->state() == QProcess::NotRunning;
        },
        10000);
    return QString::fromUtf8(out).trimmed();
  }

  // Connections the front accepted so far.
  int connections() {
    const QStringList parts = control(QStringLiteral("stats")).split(QLatin1Char(' '));
    return parts.size() >= 2 ? parts[1].toInt() : -1;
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

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<QProcess> process_;
  int port_ = 0;
};

}  // namespace ostrel::testing
