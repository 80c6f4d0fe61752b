#pragma once

// Runs the system tools that integration tests use to set up a test user.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

namespace ostrel::testing {

// True when the program ran and exited with 0; `input` goes to its stdin.
inline bool runCommandOnce(const QString& program, const QStringList& args, const QByteArray& input = {}) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted()) return false;
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// useradd, chpasswd and userdel refuse while another test holds the lock on
// /etc/passwd: try again for a while.
inline bool runCommand(const QString& program, const QStringList& args, const QByteArray& input = {}) {
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (runCommandOnce(program, args, input)) return true;
    QThread::msleep(250);
  }
  return false;
}

}  // namespace ostrel::testing
