// PAM against a real account: the test creates a user with a known password
// (useradd, chpasswd) and checks it by name, which PAM allows only to root.
#include "platform/linux/pam_local_authentication.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "tests/support/system_command.h"

namespace ostrel::platform {
namespace {

constexpr const char* kUser = "ostrelpamtest";
constexpr const char* kPassword = "Correct horse 7";

using testing::runCommand;
using testing::runCommandOnce;

class PamLocalAuthenticationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      skipReason = "needs root to create a test user and to check its password by name";
      return;
    }
    const QString useradd = QStandardPaths::findExecutable("useradd", {"/usr/sbin", "/sbin"});
    const QString chpasswd = QStandardPaths::findExecutable("chpasswd", {"/usr/sbin", "/sbin"});
    if (useradd.isEmpty() || chpasswd.isEmpty()) {
      skipReason = "useradd or chpasswd is missing (package passwd)";
      return;
    }
    runCommandOnce(QStandardPaths::findExecutable("userdel", {"/usr/sbin", "/sbin"}), {kUser},
                   {});  // a leftover of an earlier run
    if (!runCommand(useradd, {"--no-create-home", "--shell", "/usr/sbin/nologin", kUser}) ||
        !runCommand(chpasswd, {}, QByteArray(kUser) + ":" + kPassword + "\n")) {
      skipReason = "could not create the test user";
      return;
    }
    created = true;
  }
  static void TearDownTestSuite() {
    if (created) runCommand(QStandardPaths::findExecutable("userdel", {"/usr/sbin", "/sbin"}), {kUser});
  }
  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
  }

  static inline std::string skipReason;
  static inline bool created = false;
};

TEST_F(PamLocalAuthenticationTest, TheUsersOwnPasswordPassesAndAnythingElseFails) {
  PamLocalAuthentication pam;
  EXPECT_TRUE(pam.isDeviceSupported());
  EXPECT_TRUE(pam.checkOwnerPassword(kUser, kPassword));
  struct Case {
    const char* user;
    std::string password;
  };
  for (const Case& c : {Case{kUser, "wrong"}, Case{kUser, std::string(kPassword) + " "}, Case{kUser, ""},
                        Case{kUser, std::string("Correct\0horse 7", 15)}, Case{"ostrelnosuchuser", kPassword}}) {
    EXPECT_FALSE(pam.checkOwnerPassword(c.user, c.password)) << c.user << " / " << c.password.size();
  }
}

// The child, run as the test user: an ordinary user checks their own password
// (pam_unix's setgid helper reads the shadow entry), and nobody else's.
TEST(DISABLED_PamChild, ChecksOwnPasswordOnly) {
  PamLocalAuthentication pam;
  EXPECT_EQ(PamLocalAuthentication::currentUserName(), kUser);
  EXPECT_TRUE(pam.isDeviceSupported());
  EXPECT_TRUE(pam.checkOwnerPassword("", kPassword));
  EXPECT_FALSE(pam.checkOwnerPassword("", "wrong"));
  EXPECT_FALSE(pam.checkOwnerPassword("root", kPassword));
}

TEST_F(PamLocalAuthenticationTest, AnOrdinaryUserChecksTheirOwnPassword) {
  const QString runuser = QStandardPaths::findExecutable("runuser", {"/usr/sbin", "/sbin", "/usr/bin"});
  if (runuser.isEmpty()) GTEST_SKIP() << "runuser is missing (package util-linux)";
  // The test user must reach the binary and its libraries: copy them where it can read.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                        QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
  const QString bin = QCoreApplication::applicationDirPath();
  ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), dir.path() + "/integration_tests"));
  for (const char* lib : {"/libostrel_app.so", "/libostrel_channels.so"})
    if (QFile::exists(bin + lib)) {
      ASSERT_TRUE(QFile::copy(bin + lib, dir.path() + lib));
    }
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LD_LIBRARY_PATH", dir.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.remove("XDG_RUNTIME_DIR");
  child.setProcessEnvironment(env);
  child.setWorkingDirectory(dir.path());
  child.start(runuser, {"-u", kUser, "--", dir.path() + "/integration_tests", "--gtest_also_run_disabled_tests",
                        "--gtest_filter=DISABLED_PamChild.ChecksOwnPasswordOnly"});
  ASSERT_TRUE(child.waitForFinished(120000));
  const QByteArray out = child.readAllStandardOutput();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << child.readAllStandardError().toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

TEST_F(PamLocalAuthenticationTest, AServiceWithoutItsOwnFileFallsBackToOther) {
  // No /etc/pam.d file of that name: PAM uses "other", which on Debian holds
  // the common stack and checks the password the same way.
  PamLocalAuthentication pam("ostrel-vault-no-such-service");
  EXPECT_TRUE(pam.checkOwnerPassword(kUser, kPassword));
  EXPECT_FALSE(pam.checkOwnerPassword(kUser, "wrong"));
}

}  // namespace
}  // namespace ostrel::platform
