// The Secret Service key store against a real gnome-keyring on a private D-Bus
// session. GDBus keeps one session-bus connection per process, so each bus
// set-up runs its checks in a child process of this same binary (the
// DISABLED_ cases below, which only the parent starts).
#include "platform/linux/libsecret_key_store.h"

#include <gtest/gtest.h>
// Qt defines "signals" as a keyword; GDBus uses it as a field name.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <optional>
#include <thread>

#include "platform/linux/secure_key_store_factory.h"
#include "tests/support/qt_wait.h"

namespace ostrel::platform {
namespace {

// Goes between single quotes in a shell command below, so it must not contain one itself.
constexpr const char* kKeyringPassword = "integration-keyring-pass";

// A bus without service directories: nothing is activated behind the test's
// back, so "no provider" really means none, and a locked keyring cannot find a
// prompter.
QString writeBusConfig(const QString& dir) {
  const QString path = dir + "/bus.conf";
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig>\n"
                            "  <type>session</type>\n"
                            "  <listen>unix:dir=%1</listen>\n"
                            "  <auth>EXTERNAL</auth>\n"
                            "  <policy context=\"default\">\n"
                            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                            "    <allow eavesdrop=\"true\"/>\n"
                            "    <allow own=\"*\"/>\n"
                            "  </policy>\n"
                            "</busconfig>\n")
                 .arg(dir)
                 .toUtf8());
  return path;
}

struct ChildRun {
  // Stays -1 when the child times out or crashes, so such a run can never pass for exit code 0.
  int exitCode = -1;
  QString output;
};

// Each test starts this binary again, as a child with a filter that picks one LibsecretChild case,
// three times under dbus-run-session and once without a bus. The verdict is read from the child's
// exit code and output; the temporary home keeps the user's own keyring out of it.
class LibsecretKeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"dbus-run-session", "dbus-daemon", "gnome-keyring-daemon"}) {
      if (QStandardPaths::findExecutable(tool).isEmpty())
        GTEST_SKIP() << tool << " is not installed (packages dbus-daemon, gnome-keyring)";
    }
    ASSERT_TRUE(home_.isValid());
    QDir(home_.path()).mkpath("run");
    QFile::setPermissions(home_.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QProcessEnvironment childEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fresh keyring every run: an old login keyring with another password stays locked.
    env.insert("HOME", home_.path());
    env.insert("XDG_DATA_HOME", home_.path() + "/data");
    env.insert("XDG_CONFIG_HOME", home_.path() + "/config");
    env.insert("XDG_RUNTIME_DIR", home_.path() + "/run");
    // Without the displays no prompt can open on the user's screen, and without the address the
    // child cannot land on the user's bus; dbus-run-session or the NoBus test sets a new one.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "GTEST_FILTER"})
      env.remove(name);
    return env;
  }

  ChildRun run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ChildRun result;
    // The limit is twice the 60 s the keyring child waits for the bus name, so that wait can fail
    // with its own message first.
    if (!process.waitForFinished(120000)) {
      process.kill();
      process.waitForFinished();
      result.output = "child timed out\n" + QString::fromUtf8(process.readAll());
      return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAll());
    return result;
  }

  // The program comes first and its flags after it, which suits dbus-run-session as well as a
  // direct start. The case is disabled in ordinary runs, so the filter alone would not run it:
  // NoBus needs both the flag and LibsecretChild.DISABLED_NoBus.
  static QStringList childArguments(const char* scenario) {
    return {QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_also_run_disabled_tests"),
            QStringLiteral("--gtest_filter=LibsecretChild.DISABLED_%1").arg(scenario)};
  }

  static void expectPassed(const ChildRun& child) {
    EXPECT_EQ(child.exitCode, 0) << child.output.toStdString();
    // A filter that matches nothing also exits with 0, so the output has to show that one test
    // really ran and passed.
    EXPECT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << child.output.toStdString();
  }

  QTemporaryDir home_;
};

TEST_F(LibsecretKeyStoreTest, StoresReadsAndDeletesInGnomeKeyring) {
  const QString config = writeBusConfig(home_.path());
  ASSERT_FALSE(config.isEmpty());
  // The shell feeds the password to the keyring daemon without a trailing newline, then replaces
  // itself with the child. The last "sh" becomes $0, so that the child's program and flags arrive
  // as "$@"; without it the program path would be swallowed as $0.
  QStringList args{"--config-file=" + config,
                   "--",
                   "sh",
                   "-c",
                   QStringLiteral("printf %s '%1' | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
                                  "&& exec \"$@\"")
                       .arg(kKeyringPassword),
                   "sh"};
  args += childArguments("KeyringRoundTrip");
  expectPassed(run("dbus-run-session", args, childEnvironment()));
}

TEST_F(LibsecretKeyStoreTest, BusWithoutSecretServiceGivesInMemoryStore) {
  const QString config = writeBusConfig(home_.path());
  ASSERT_FALSE(config.isEmpty());
  QStringList args{"--config-file=" + config, "--"};
  args += childArguments("NoProvider");
  expectPassed(run("dbus-run-session", args, childEnvironment()));
}

TEST_F(LibsecretKeyStoreTest, AbandonedCallsToASilentServiceEndAtOnce) {
  const QString config = writeBusConfig(home_.path());
  ASSERT_FALSE(config.isEmpty());
  QStringList args{"--config-file=" + config, "--"};
  args += childArguments("SilentServiceCallsAreAbandoned");
  expectPassed(run("dbus-run-session", args, childEnvironment()));
}

TEST_F(LibsecretKeyStoreTest, NoSessionBusGivesInMemoryStore) {
  QProcessEnvironment env = childEnvironment();
  // The address has to be set, to a socket that does not exist: left unset, GDBus would go on to
  // look in other places for a bus.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.path() + "/no-such-bus");
  QStringList args = childArguments("NoBus");
  const QString program = args.takeFirst();
  expectPassed(run(program, args, env));
}

// ---- Bodies run by the child processes above. ----

const SecretSchema kForeignSchema = {
    "org.example.Other",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

// Writes under another schema name but with the same attribute names, service and account, as
// another program could. The wipe check uses it to put entries next to the store's own.
void storeForeign(const char* service, const char* account, const char* secret) {
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&kForeignSchema, SECRET_COLLECTION_DEFAULT, "foreign", secret, nullptr, &error,
                                         "service", service, "account", account, nullptr))
      << (error ? error->message : "");
}

bool foreignExists(const char* service, const char* account) {
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(&kForeignSchema, nullptr, &error, "service", service, "account", account, nullptr);
  if (error) g_error_free(error);
  const bool exists = found != nullptr;
  secret_password_free(found);
  return exists;
}

void lockDefaultCollection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "");
  // The list borrows the collection, so freeing it leaves the reference to be dropped on its own
  // below; the locked list comes back with references of its own, hence the full free.
  GList* objects = g_list_append(nullptr, collection);
  GList* locked = nullptr;
  secret_service_lock_sync(service, objects, nullptr, &locked, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  EXPECT_EQ(g_list_length(locked), 1u);
  g_list_free_full(locked, g_object_unref);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
}

// gnome-keyring-daemon returns before it owns its bus name: on a busy machine
// the child starts first and finds no provider unless it waits for the name.
bool waitForBusName(const char* name, int timeoutMs) {
  GError* error = nullptr;
  // This is the connection shared by the whole process, so the reference is dropped at the end but
  // the connection is not closed.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_error_free(error);
    return false;
  }
  bool owned = false;
  const QDeadlineTimer deadline(timeoutMs);
  while (!owned && !deadline.hasExpired()) {
    // Asks the bus daemon, not the service, so the question is answered even while nobody owns the
    // name. A failed call ends the wait as not owned.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
    if (reply == nullptr) {
      g_clear_error(&error);
      break;
    }
    gboolean hasOwner = FALSE;
    g_variant_get(reply, "(b)", &hasOwner);
    g_variant_unref(reply);
    owned = hasOwner != FALSE;
    if (!owned) g_usleep(20 * 1000);
  }
  g_object_unref(bus);
  return owned;
}

// Runs with the keyring already unlocked by the shell command. The steps build on each other in
// one keyring, and the locking comes last because reads and removals fail from then on.
TEST(LibsecretChild, DISABLED_KeyringRoundTrip) {
  ASSERT_TRUE(waitForBusName("org.freedesktop.secrets", 60000)) << "gnome-keyring-daemon never took its bus name";
  SecureKeyStoreChoice choice = openSecureKeyStore();
  ASSERT_FALSE(choice.inMemory) << choice.reason;
  SecureKeyStore& store = *choice.store;
  EXPECT_TRUE(store.keepsEntriesAfterExit());

  EXPECT_TRUE(store.read("vault_password_a").isAbsent());
  ASSERT_TRUE(store.write("vault_password_a", "first pässword").ok());
  auto found = store.read("vault_password_a");
  ASSERT_TRUE(found.isFound()) << found.reason();
  EXPECT_EQ(found.value(), "first pässword");

  ASSERT_TRUE(store.write("vault_password_a", "second").ok());
  EXPECT_EQ(store.read("vault_password_a").value(), "second");
  // Shares the beginning vault_password_ with the first key, so the lookup of that bare beginning
  // has two entries it must not match.
  ASSERT_TRUE(store.write("vault_password_tip_a", "tip").ok());

  // Keys are matched exactly, never as prefixes.
  EXPECT_TRUE(store.read("vault_password_").isAbsent());

  ASSERT_TRUE(store.remove("vault_password_a").ok());
  EXPECT_TRUE(store.read("vault_password_a").isAbsent());
  EXPECT_TRUE(store.read("vault_password_tip_a").isFound());
  EXPECT_TRUE(store.remove("vault_password_a").ok()) << "deleting a missing entry is no failure";

  // The wipe takes every entry of our service, whoever wrote it, and nothing else.
  storeForeign(kKeyStoreServiceName, "written_elsewhere", "x");
  // Same account as one of the store's own keys used above but another service: it must survive,
  // which shows that the wipe goes by service.
  storeForeign("org.example.other", "vault_password_a", "keep me");
  ASSERT_TRUE(store.write("key_b", "wrapped").ok());
  ASSERT_TRUE(store.deleteAll().ok());
  EXPECT_TRUE(store.read("vault_password_tip_a").isAbsent());
  EXPECT_TRUE(store.read("key_b").isAbsent());
  EXPECT_FALSE(foreignExists(kKeyStoreServiceName, "written_elsewhere"));
  EXPECT_TRUE(foreignExists("org.example.other", "vault_password_a"));

  // A locked keyring answers, but cannot give the entry: "unavailable", not "absent".
  ASSERT_TRUE(store.write("key_c", "wrapped").ok());
  lockDefaultCollection();
  auto locked = store.read("key_c");
  EXPECT_TRUE(locked.isUnavailable()) << "status " << static_cast<int>(locked.status());
  EXPECT_TRUE(locked.value().empty());
  // Failures have to be reported here, as the entry is still in the keyring.
  EXPECT_FALSE(store.remove("key_c").ok());
  EXPECT_FALSE(store.deleteAll().ok());
}

// Checks the reason as well, because the two callers reach the same fallback by different causes.
// The store still has to work within the process: write, read back, wipe.
void expectInMemoryFallback(const SecureKeyStoreChoice& choice, const char* reasonPart) {
  ASSERT_TRUE(choice.inMemory);
  EXPECT_NE(choice.reason.find(reasonPart), std::string::npos) << choice.reason;
  SecureKeyStore& store = *choice.store;
  EXPECT_FALSE(store.keepsEntriesAfterExit());
  EXPECT_TRUE(store.read("k").isAbsent());
  ASSERT_TRUE(store.write("k", "v").ok());
  EXPECT_EQ(store.read("k").value(), "v");
  ASSERT_TRUE(store.deleteAll().ok());
  EXPECT_TRUE(store.read("k").isAbsent());
}

// Owns the Secret Service's name and takes every call without answering.
class SilentSecrets : public QDBusVirtualObject {
 public:
  std::atomic<int> calls = 0;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage&, const QDBusConnection&) override {
    ++calls;
    // True with no reply sent keeps the caller waiting; false would make QtDBus answer with an
    // error and end the call at once.
    return true;
  }
};

// A call out at a service that never answers would wait for its D-Bus
// timeout (25 s) and hold the program's end back; abandoned, it ends at once
// as a failure, and so do later calls.
TEST(LibsecretChild, DISABLED_SilentServiceCallsAreAbandoned) {
  SilentSecrets silent;
  QDBusConnection owner =
      QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), "silent-secrets");
  ASSERT_TRUE(owner.isConnected());
  // SubPath puts the whole tree under this object, so calls to paths below the root land in
  // handleMessage too.
  ASSERT_TRUE(owner.registerVirtualObject("/", &silent, QDBusConnection::SubPath));
  ASSERT_TRUE(owner.registerService("org.freedesktop.secrets"));

  LibsecretKeyStore store;
  std::atomic<bool> done = false;
  std::optional<KeyStoreRead> read;
  // The read blocks, so it gets a thread of its own while this one waits for the call to arrive
  // and then abandons it.
  std::thread reading([&] {
    read = store.read("vault_password_a");
    done = true;
  });
  // Abandoning must wait until the call is out; done earlier, it would test a call refused at the
  // start rather than one cut off midway.
  ASSERT_TRUE(ostrel::testing::waitUntil([&] { return silent.calls.load() > 0; }, 20000))
      << "the read never reached the service";
  store.abandonCalls();
  // 5 s is well short of the 25 s timeout, so an end within it comes from the abandoning.
  const bool ended = ostrel::testing::waitUntil([&] { return done.load(); }, 5000);
  reading.join();
  EXPECT_TRUE(ended) << "the read waited for its D-Bus timeout";
  ASSERT_TRUE(read.has_value());
  // Unavailable rather than absent: a cut-off read says nothing about whether the entry exists.
  EXPECT_TRUE(read->isUnavailable());
  EXPECT_TRUE(read->value().empty());
  EXPECT_FALSE(store.write("vault_password_a", "secret").ok());
  EXPECT_FALSE(store.deleteAll().ok());
  owner.unregisterService("org.freedesktop.secrets");
  QDBusConnection::disconnectFromBus("silent-secrets");
}

TEST(LibsecretChild, DISABLED_NoProvider) { expectInMemoryFallback(openSecureKeyStore(), "no Secret Service"); }

// Here the connection itself fails, so the reason names the bus and not the service.
TEST(LibsecretChild, DISABLED_NoBus) { expectInMemoryFallback(openSecureKeyStore(), "no session bus"); }

}  // namespace
}  // namespace ostrel::platform
