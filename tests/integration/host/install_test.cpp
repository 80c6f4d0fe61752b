// `cmake --install` into a scratch prefix: the program loads its App from
// the installed place, and the desktop learns the share-file type.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace ostrel {
namespace {

// An exit code of -1 also stands for a program ended by a signal, so a check for 0 catches a
// crash.
struct Ran {
  int exitCode = -1;
  QString output;
};

// With an empty environment the child inherits that of the test.
Ran run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {}) {
  QProcess p;
  if (!environment.isEmpty()) p.setProcessEnvironment(environment);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, arguments);
  if (!p.waitForFinished(120000)) {
    p.kill();
    // Waits until the killed process is gone. Its exit status then reads as a crash, which turns a
    // run over 120 seconds into -1.
    p.waitForFinished();
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

TEST(ProgramInstall, RegistersTheShareFileTypeAndLoadsTheAppFromItsInstalledPlace) {
  QTemporaryDir prefix;
  // Installing this way builds nothing, so the build directory must already be complete.
  const Ran installed = run(OSTREL_CMAKE, {"--install", OSTREL_BUILD_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(installed.exitCode, 0) << installed.output.toStdString();
  const QDir root(prefix.path());
  for (const char* file :
       {"bin/ostrel-vault", "lib/ostrel-vault/libostrel_app.so", "lib/ostrel-vault/libostrel_channels.so",
        "share/applications/ostrel-vault.desktop", "share/mime/packages/ostrel-vault-share.xml"})
    EXPECT_TRUE(QFile::exists(root.filePath(file))) << file;

  // The installed program finds its App (a secondary engine returns at once after loading it).
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  // Otherwise the loader could find the libraries through the test's own search path and hide a
  // wrong path in the installed program.
  environment.remove("LD_LIBRARY_PATH");
  const Ran started = run(root.filePath("bin/ostrel-vault"), {"multi_window"}, environment);
  EXPECT_EQ(started.exitCode, 0) << started.output.toStdString();

  QFile desktop(root.filePath("share/applications/ostrel-vault.desktop"));
  ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
  const QString entry = QString::fromUtf8(desktop.readAll());
  // The newlines on both sides pin a whole line, so a longer key or an extra type does not match.
  EXPECT_TRUE(entry.contains("\nMimeType=application/vnd.ostrel.vault.share;\n"));
  EXPECT_TRUE(entry.contains("\nExec=ostrel-vault %f\n"));
  if (const QString validate = QStandardPaths::findExecutable("desktop-file-validate"); !validate.isEmpty()) {
    const Ran checked = run(validate, {desktop.fileName()});
    EXPECT_EQ(checked.exitCode, 0) << checked.output.toStdString();
  }

  const QString update = QStandardPaths::findExecutable("update-mime-database");
  // The checks above have run by now; only the MIME database part is skipped.
  if (update.isEmpty()) GTEST_SKIP() << "update-mime-database is missing (package shared-mime-info)";
  const Ran updated = run(update, {root.filePath("share/mime")});
  ASSERT_EQ(updated.exitCode, 0) << updated.output.toStdString();
  QFile globs(root.filePath("share/mime/globs2"));
  ASSERT_TRUE(globs.open(QIODevice::ReadOnly));
  // A globs2 line reads weight:type:pattern, such as 50:type:*.ext. Starting at the colon accepts
  // whatever weight is set.
  EXPECT_TRUE(globs.readAll().contains(":application/vnd.ostrel.vault.share:*.ostrelshare"));
}

}  // namespace
}  // namespace ostrel
