// Unlocking a vault whose remembered password is in a gnome-keyring that has
// been stopped (SIGSTOP: its bus name stays, calls to it go unanswered until
// the D-Bus timeout). The window says what it waits for and lets the user
// give up; a keyring that comes back ends the wait by itself. GDBus keeps one
// session-bus connection per process, so the checks run in a child of this
// binary (the DISABLED_ case) on a private bus that the parent sets up.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <filesystem>

#include "app/app/app_services.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/vaults/vault_unlock.h"
#include "core/crypto/encryption.h"
#include "core/vault/vault_password_store.h"
#include "platform/linux/libsecret_key_store.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::waitUntil;
namespace fs = std::filesystem;

constexpr const char* kKeyringPassword = "integration-keyring-pass";
// Far below the D-Bus timeout (25 s) that a stopped keyring's call runs into.
constexpr int kPromptlyMs = 10000;

// No service directories: nothing is activated behind the test's back.
QString writeBusConfig(const QString& dir) {
  const QString path = dir + "/bus.conf";
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                 .arg(dir)
                 .toUtf8());
  return path;
}

TEST(StoppedKeyringUnlockTest, TheWaitIsSaidCanBeCancelledAndEndsWhenTheKeyringComesBack) {
  for (const char* tool : {"dbus-run-session", "dbus-daemon", "gnome-keyring-daemon"}) {
    if (QStandardPaths::findExecutable(tool).isEmpty())
      GTEST_SKIP() << tool << " is not installed (packages dbus-daemon, gnome-keyring)";
  }
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QDir(home.path()).mkpath("run");
  QFile::setPermissions(home.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString config = writeBusConfig(home.path());
  ASSERT_FALSE(config.isEmpty());

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A fresh keyring every run: an old login keyring with another password stays locked.
  env.insert("HOME", home.path());
  env.insert("XDG_DATA_HOME", home.path() + "/data");
  env.insert("XDG_CONFIG_HOME", home.path() + "/config");
  env.insert("XDG_RUNTIME_DIR", home.path() + "/run");
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "GTEST_FILTER"}) env.remove(name);
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start("dbus-run-session",
              {"--config-file=" + config, "--", "sh", "-c",
               QStringLiteral("printf %s '%1' | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
                              "&& exec \"$@\"")
                   .arg(kKeyringPassword),
               "sh", QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
               "--gtest_filter=StoppedKeyringChild.DISABLED_UnlockWhileStopped"});
  const bool ended = child.waitForFinished(180000);
  if (!ended) child.kill();
  child.waitForFinished();
  const std::string output = child.readAll().toStdString();
  ASSERT_TRUE(ended) << "the child ran too long\n" << output;
  EXPECT_EQ(child.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// ---- The body the child runs. ----

// Lets the keyring go on whatever happens to the test.
struct Stopped {
  explicit Stopped(qint64 pid) : pid_(pid) { ::kill(pid_t(pid_), SIGSTOP); }
  ~Stopped() { resume(); }
  void resume() {
    if (pid_ > 0) ::kill(pid_t(pid_), SIGCONT);
    pid_ = 0;
  }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;

 private:
  qint64 pid_;
};

TEST(StoppedKeyringChild, DISABLED_UnlockWhileStopped) {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  ASSERT_NE(bus, nullptr);
  // gnome-keyring-daemon returns before it owns its name.
  ASSERT_TRUE(waitUntil([&] { return bus->isServiceRegistered("org.freedesktop.secrets").value(); }, 60000));
  const qint64 keyring = bus->servicePid("org.freedesktop.secrets").value();
  ASSERT_GT(keyring, 0);

  testing::TestServices services({}, std::make_shared<platform::LibsecretKeyStore>());
  const Argon2idParams saved = vaultArgon2idWriteParams();
  setVaultArgon2idWriteParams({8, 1, 1});
  QTemporaryDir root;
  Vault made;
  made.create(fs::path(root.path().toStdString()) / "Tax.ostrel", "pw");
  const VaultDescription description{made.path(), made.id()};
  made.close();
  setVaultArgon2idWriteParams(saved);
  VaultPasswordStore remembered(services->keyStore(), services->preferences());
  remembered.setRememberEnabled(description.vaultId, true);
  remembered.savePassword(description.vaultId, "pw");
  testing::UiTestWindow w;

  const auto waitDialog = [&]() -> QWidget* {
    ModalLayer* layer = w.topDialog();
    if (layer == nullptr || layer->isClosing() || layer->panel()->objectName() != "keyStoreWaitDialog") return nullptr;
    return layer->panel();
  };

  // Given up by the user: the road ends at once, and nothing is told as a failure.
  {
    Stopped stopped(keyring);
    auto first = capture(unlockVault(w.rootPage, description));
    ASSERT_TRUE(waitUntil([&] { return waitDialog() != nullptr || first->done; }, kPromptlyMs))
        << "nothing said that secure storage is awaited";
    ASSERT_NE(waitDialog(), nullptr) << "the unlock ended while the keyring was stopped";
    auto* message = waitDialog()->findChild<QLabel*>("keyStoreWaitMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QString::fromUtf8("Waiting for secure storage…"));
    auto* cancel = waitDialog()->findChild<QPushButton*>("keyStoreWaitCancel");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(waitUntil([&] { return first->done; }, kPromptlyMs)) << "the cancel did not end the unlock";
    EXPECT_EQ(first->value.status, UnlockStatus::cancelled);
    EXPECT_TRUE(unlockNoticeText(appTextsOrEnglish(w.rootPage), first->value).isEmpty());

    // Asked again while still stopped: said again; the keyring coming back ends it.
    auto second = capture(unlockVault(w.rootPage, description));
    ASSERT_TRUE(waitUntil([&] { return waitDialog() != nullptr || second->done; }, kPromptlyMs));
    ASSERT_NE(waitDialog(), nullptr);
    stopped.resume();
    ASSERT_TRUE(waitUntil([&] { return second->done; }, kPromptlyMs)) << "the keyring came back, the unlock waits on";
    EXPECT_EQ(second->value.status, UnlockStatus::opened);
    EXPECT_TRUE(waitUntil([&] { return waitDialog() == nullptr; }, kPromptlyMs)) << "the wait is still said";
  }
}

}  // namespace
}  // namespace ostrel
