// One side of a local-network exchange, run by the tests inside a network
// namespace of the lab (tests/support/lan_lab.h). Driven by its arguments;
// prints what it saw as one JSON object per line on stdout, so the test in
// the other namespace can wait for exactly that.
//
//   wifi_peer listen --at 10.77.0.1:45789 [--answer-drip-ms N]
//       accepts connections; {"event":"accepted","from":…} and, when the
//       sender closes, {"event":"received","from":…,"bytes":…}; with
//       --answer-drip-ms, answers each at once with a head announcing a body
//       within the hello cap and then sends it a byte every N ms
//   wifi_peer connect --to 10.77.0.1:45789 [--from 10.77.0.3]
//                     [--send TEXT] [--send-zeros N] [--wait-ms N]
//       sends from that source address, then waits for the other end to
//       close ({"event":"closed","afterMs":…,"reply":…}) or the wait to end
//       ({"event":"open","afterMs":…})
//   wifi_peer trickle --to 10.77.0.1:45789 [--from 10.77.0.3]
//                     [--connections N] [--every-ms N] [--for-ms N] [--whole-head 1]
//                     [--body-length N]
//       opens N connections at once, sends a request line on each and then
//       one more header byte every so often, as a slow sender does (with
//       --whole-head, a whole head announcing 65,536 body bytes, or
//       --body-length of them, and then one
//       body byte every so often); at the
//       end {"event":"trickled","drips":[…],"stillOpen":N,"neverConnected":N}:
//       how many bytes each trickled before the other end closed it, and how
//       many were never closed or never connected; {"event":"trickling"}
//       once the first bytes went
//   wifi_peer strangers --to 10.77.0.1:45789 --at A1,A2,… --hello JSON [--ask 1]
//       from each address, a host that says hello (that body) and takes the
//       call-back it earns without a word, saying hello again the moment the
//       caller gives it up; with --ask 1 each also asks for the vault list
//       every second, as a device waiting for its peer does; with
//       --refuse-first N the first N connections the caller makes to each
//       (its probe, its hello) are closed at once, so that each has had a
//       turn, as in a flood that has gone on for a while.
//       {"event":"calledBack","from":…,"count":n} on each call-back taken
//   wifi_peer hellos --to 10.77.0.1:45789 --from 10.77.0.3 --count N
//                    [--every-ms N] --body JSON
//       says hello N times, one after another, each waiting for its answer
//       or its close; {"event":"hellos","answered":n,"tried":N}
//   wifi_peer drive --data DIR
//       one device (its own data folder, identity and trusted devices),
//       commanded by JSON lines on stdin: {"cmd":"trust",…identity},
//       {"cmd":"serve","address":…,"idleMs":…,"headMs":…,"legacyCertificate":bool,
//       "connectBack":bool}, {"cmd":"vaults","vaults":{…}},
//       {"cmd":"pair","host":…}, {"cmd":"listVaults"}; prints its identity
//       first, then what each command and each request to its server did.
//       After pairing, {"cmd":"exchanges"} starts the vault exchanges with
//       the peer, {"cmd":"approve","answer":bool} is the owner's answer to
//       the peer's next starts, {"cmd":"pullPassword","password":…} what
//       the user types for the vaults it pulls, and {"cmd":"sync","vaultId":…}
//       starts one. The link commands drive the program's own link as the
//       Wi-Fi screen does: {"cmd":"linkStart"} (interface, server),
//       {"cmd":"linkDiscover"}, {"cmd":"linkPair","host":…} (then the
//       exchanges) and {"cmd":"linkSync","vaultId":…}; `approve` answers
//       the exchange dialog in its window, {"cmd":"answerTrust","answer":…}
//       the trust dialog. {"cmd":"screenOpen"} shows the Wi-Fi screen
//       itself, {"cmd":"screenClick","name":…[,"vaultId":…]} clicks one of
//       its buttons (in that vault's row), {"cmd":"screenType","name":…,"text":…}
//       types into one of its fields, and what it shows is reported
//       (each first stage once prepared: {"event":"screenPrepared","stage":n}).
//       {"cmd":"breakTrustStore"} makes every later write of the trusted
//       devices fail, as a full or read-only disk would;
//       {"cmd":"trustedDevices"} reports how many devices are trusted.
//       {"cmd":"screenUntrust","all":bool} removes the first trusted device,
//       or all of them, in the Trusted devices screen shown over the Wi-Fi
//       screen, confirming its question; the screen's toasts are reported.

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "app/app/app_services.h"
#include "app/controllers/controller_keys.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/item_line_model.h"
#include "app/main_screen/item_lines_view.h"
#include "app/main_screen/items_tree.h"
#include "app/main_screen/main_screen.h"
#include "app/rights/trusted_devices_screen.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/wifi_sync/lan_network.h"
#include "app/wifi_sync/lan_peer_discovery.h"
#include "app/wifi_sync/sync_client.h"
#include "app/wifi_sync/sync_screen.h"
#include "app/wifi_sync/sync_server.h"
#include "app/wifi_sync/sync_stage1.h"
#include "app/wifi_sync/sync_stage2.h"
#include "app/wifi_sync/wifi_peer_session.h"
#include "app/wifi_sync/wifi_sync_link.h"
#include "app/wifi_sync/wifi_vault_sync_coordinator.h"
#include "core/app_dirs.h"
#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/sync/trust_manager.h"
#include "core/sync/vault_folder_serialization.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"
#include "platform/linux/avahi_mdns.h"
#include "platform/linux/in_memory_key_store.h"
#include "platform/linux/qsettings_preference_store.h"
#include "platform/linux/qt_network_info.h"

namespace {

void say(const QJsonObject& event) {
  std::fputs(QJsonDocument(event).toJson(QJsonDocument::Compact).constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int fail(const QString& message) {
  say({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("message"), message}});
  return 1;
}

// --name value pairs after the mode.
std::map<QString, QString> options(const QStringList& args) {
  std::map<QString, QString> result;
  for (qsizetype i = 2; i + 1 < args.size(); i += 2) result[args[i]] = args[i + 1];
  return result;
}

std::optional<std::pair<QHostAddress, quint16>> endpoint(const QString& text) {
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) return std::nullopt;
  const QHostAddress address(text.left(colon));
  bool ok = false;
  const uint port = text.mid(colon + 1).toUInt(&ok);
  if (address.isNull() || !ok || port > 65535) return std::nullopt;
  return std::make_pair(address, static_cast<quint16>(port));
}

int listenMode(const std::map<QString, QString>& opts) {
  const auto at = endpoint(opts.count(QStringLiteral("--at")) ? opts.at(QStringLiteral("--at")) : QString());
  if (!at) return fail(QStringLiteral("listen needs --at ADDRESS:PORT"));
  const auto drip = opts.find(QStringLiteral("--answer-drip-ms"));
  const int dripMs = drip == opts.end() ? 0 : drip->second.toInt();
  auto* server = new QTcpServer(qApp);
  if (!server->listen(at->first, at->second)) return fail(server->errorString());
  QObject::connect(server, &QTcpServer::newConnection, server, [server, dripMs] {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
      const QString from = socket->peerAddress().toString();
      say({{QStringLiteral("event"), QStringLiteral("accepted")}, {QStringLiteral("from"), from}});
      if (dripMs > 0) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 60000\r\n\r\n{");
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
        timer->start(dripMs);
      }
      auto received = std::make_shared<qint64>(0);
      QObject::connect(socket, &QTcpSocket::readyRead, socket,
                       [socket, received] { *received += socket->readAll().size(); });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, from, received] {
        say({{QStringLiteral("event"), QStringLiteral("received")},
             {QStringLiteral("from"), from},
             {QStringLiteral("bytes"), static_cast<double>(*received)}});
        socket->deleteLater();
      });
    }
  });
  say({{QStringLiteral("event"), QStringLiteral("listening")},
       {QStringLiteral("address"), server->serverAddress().toString()},
       {QStringLiteral("port"), server->serverPort()}});
  return QApplication::exec();
}

int connectMode(const std::map<QString, QString>& opts) {
  const auto get = [&](const char* name) {
    const auto it = opts.find(QString::fromLatin1(name));
    return it == opts.end() ? QString() : it->second;
  };
  const auto to = endpoint(get("--to"));
  if (!to) return fail(QStringLiteral("connect needs --to ADDRESS:PORT"));
  QTcpSocket socket;
  if (const QString from = get("--from"); !from.isEmpty() && !socket.bind(QHostAddress(from), 0))
    return fail(QStringLiteral("cannot send from ") + from + QStringLiteral(": ") + socket.errorString());
  socket.connectToHost(to->first, to->second);
  if (!socket.waitForConnected(10000)) return fail(socket.errorString());
  say({{QStringLiteral("event"), QStringLiteral("connected")},
       {QStringLiteral("local"), socket.localAddress().toString()}});

  QByteArray payload = get("--send").toUtf8().replace("\\r\\n", "\r\n");
  payload += QByteArray(get("--send-zeros").toLongLong(), '\0');
  QElapsedTimer clock;
  clock.start();
  // Writes as far as the other end reads; one that closes early ends it.
  for (qsizetype offset = 0; offset < payload.size() && socket.state() == QAbstractSocket::ConnectedState;) {
    const qint64 written =
        socket.write(payload.constData() + offset, std::min<qsizetype>(65536, payload.size() - offset));
    if (written < 0) break;
    offset += written;
    socket.waitForBytesWritten(1000);
  }

  const int waitMs = get("--wait-ms").isEmpty() ? 30000 : get("--wait-ms").toInt();
  QByteArray reply;
  while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < waitMs) {
    socket.waitForReadyRead(std::max<int>(1, std::min<int>(200, waitMs - static_cast<int>(clock.elapsed()))));
    reply += socket.readAll();
  }
  reply += socket.readAll();
  const bool closed = socket.state() != QAbstractSocket::ConnectedState;
  say({{QStringLiteral("event"), closed ? QStringLiteral("closed") : QStringLiteral("open")},
       {QStringLiteral("afterMs"), static_cast<double>(clock.elapsed())},
       {QStringLiteral("reply"), QString::fromUtf8(reply)}});
  return 0;
}

// Slow senders: --connections of them from each address of --from (a
// comma-separated list), each sending a head a byte every --every-ms for
// --for-ms; with --reconnect 1, one the server closes is replaced at once, so
// the senders keep every place they can get.
int trickleMode(const std::map<QString, QString>& opts) {
  const auto get = [&](const char* name, const QString& otherwise = {}) {
    const auto it = opts.find(QString::fromLatin1(name));
    return it == opts.end() ? otherwise : it->second;
  };
  const auto to = endpoint(get("--to"));
  if (!to) return fail(QStringLiteral("trickle needs --to ADDRESS:PORT"));
  QStringList froms = get("--from").split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (froms.isEmpty()) froms << QString();
  const int count = get("--connections", QStringLiteral("10")).toInt();
  const int everyMs = get("--every-ms", QStringLiteral("300")).toInt();
  const int forMs = get("--for-ms", QStringLiteral("8000")).toInt();
  const bool reconnect = get("--reconnect") == QStringLiteral("1");
  const QByteArray opening =
      get("--whole-head") == QStringLiteral("1")
          ? "POST /hello HTTP/1.1\r\nContent-Length: " + get("--body-length", QStringLiteral("65536")).toUtf8() +
                "\r\n\r\n{"
          : QByteArray("POST /hello HTTP/1.1\r\nX-Slow: ");

  struct Slow {
    QString from;
    std::unique_ptr<QTcpSocket> socket;
    bool connected = false;
    bool closed = false;  // by the other end
    int drips = 0;        // bytes trickled while it was open
  };
  std::vector<Slow> slow(static_cast<std::size_t>(std::max(count, 0)) * static_cast<std::size_t>(froms.size()));
  int reconnects = 0;
  bool ending = false;
  std::function<bool(Slow&)> start = [&](Slow& s) {
    // The one it replaces may be inside its own signal: it goes later.
    if (s.socket) s.socket.release()->deleteLater();
    s.socket = std::make_unique<QTcpSocket>();
    s.connected = false;
    s.closed = false;
    if (!s.from.isEmpty() && !s.socket->bind(QHostAddress(s.from), 0)) return false;
    QTcpSocket* socket = s.socket.get();
    Slow* entry = &s;
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, entry, &opening] {
      entry->connected = true;
      socket->write(opening);
    });
    const auto closed = [entry, socket, reconnect, &ending, &reconnects, &start] {
      if (entry->socket.get() != socket || entry->closed) return;
      entry->closed = entry->connected;
      if (!reconnect || ending) return;
      ++reconnects;
      QTimer::singleShot(0, qApp, [entry, &start] { start(*entry); });
    };
    QObject::connect(socket, &QTcpSocket::disconnected, socket, closed);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, closed);
    socket->connectToHost(to->first, to->second);
    return true;
  };
  for (std::size_t i = 0; i < slow.size(); ++i) {
    slow[i].from = froms[static_cast<qsizetype>(i % static_cast<std::size_t>(froms.size()))];
    if (!start(slow[i])) return fail(QStringLiteral("cannot send from ") + slow[i].from);
  }
  QTimer drip;
  bool told = false;
  QObject::connect(&drip, &QTimer::timeout, &drip, [&slow, &told] {
    int open = 0;
    for (Slow& s : slow)
      if (s.socket->state() == QAbstractSocket::ConnectedState) {
        s.socket->write("a");
        ++s.drips;
        ++open;
      }
    // Once, when the first bytes have gone: the test may go on meanwhile.
    if (!std::exchange(told, true))
      say({{QStringLiteral("event"), QStringLiteral("trickling")}, {QStringLiteral("open"), open}});
  });
  drip.start(everyMs);
  QTimer end;
  end.setSingleShot(true);
  QObject::connect(&end, &QTimer::timeout, qApp, [&ending] {
    ending = true;
    QCoreApplication::quit();
  });
  end.start(forMs);
  QApplication::exec();
  QJsonArray drips;
  int stillOpen = 0;
  int neverConnected = 0;
  for (const Slow& s : slow) {
    drips.append(s.drips);
    stillOpen += s.connected && !s.closed ? 1 : 0;
    neverConnected += s.connected ? 0 : 1;
  }
  say({{QStringLiteral("event"), QStringLiteral("trickled")},
       {QStringLiteral("drips"), drips},
       {QStringLiteral("stillOpen"), stillOpen},
       {QStringLiteral("neverConnected"), neverConnected},
       {QStringLiteral("reconnects"), reconnects}});
  return 0;
}

// Strangers that each keep a place in the contact queue: hello, a call-back
// held silent until the caller gives it up, and hello again.
int strangersMode(const std::map<QString, QString>& opts) {
  const auto get = [&](const char* name) {
    const auto it = opts.find(QString::fromLatin1(name));
    return it == opts.end() ? QString() : it->second;
  };
  const auto to = endpoint(get("--to"));
  const QStringList addresses = get("--at").split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (!to || addresses.isEmpty()) return fail(QStringLiteral("strangers needs --to ADDRESS:PORT and --at A1,A2,…"));
  const QByteArray hello = get("--hello").toUtf8();
  const bool ask = get("--ask") == QStringLiteral("1");
  const int refuseFirst = get("--refuse-first").toInt();
  // One short request from that address; the answer is read and dropped.
  const auto post = [to](const QString& from, const char* route, const QByteArray& body) {
    auto* socket = new QTcpSocket(qApp);
    if (!socket->bind(QHostAddress(from), 0)) {
      socket->deleteLater();
      return;
    }
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, route, body] {
      socket->write(QByteArray("POST /") + route + " HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    QTimer::singleShot(10000, socket, &QObject::deleteLater);
    socket->connectToHost(to->first, to->second);
  };
  auto calls = std::make_shared<int>(0);
  for (const QString& from : addresses) {
    auto* server = new QTcpServer(qApp);
    if (!server->listen(QHostAddress(from), to->second))
      return fail(from + QStringLiteral(": ") + server->errorString());
    auto refusing = std::make_shared<int>(refuseFirst);
    QObject::connect(server, &QTcpServer::newConnection, server, [server, from, calls, post, hello, refusing] {
      while (QTcpSocket* socket = server->nextPendingConnection()) {
        if (*refusing > 0) {
          --*refusing;
          socket->abort();
          socket->deleteLater();
          post(from, "hello", hello);
          continue;
        }
        say({{QStringLiteral("event"), QStringLiteral("calledBack")},
             {QStringLiteral("from"), from},
             {QStringLiteral("count"), ++*calls}});
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, from, post, hello] {
          socket->deleteLater();
          post(from, "hello", hello);
        });
      }
    });
    post(from, "hello", hello);
  }
  auto* asking = new QTimer(qApp);
  QObject::connect(asking, &QTimer::timeout, qApp, [addresses, post, ask] {
    if (ask)
      for (const QString& from : addresses) post(from, "listVaults", "{}");
  });
  asking->start(1000);
  say({{QStringLiteral("event"), QStringLiteral("strangersStarted")}, {QStringLiteral("hosts"), addresses.size()}});
  return QApplication::exec();
}

// One host saying hello again and again: how many of its hellos are answered.
int hellosMode(const std::map<QString, QString>& opts) {
  const auto get = [&](const char* name, const QString& otherwise = {}) {
    const auto it = opts.find(QString::fromLatin1(name));
    return it == opts.end() ? otherwise : it->second;
  };
  const auto to = endpoint(get("--to"));
  if (!to) return fail(QStringLiteral("hellos needs --to ADDRESS:PORT"));
  const QByteArray body = get("--body").toUtf8();
  const QByteArray request =
      "POST /hello HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
      "\r\n\r\n" + body;
  const int count = get("--count", QStringLiteral("50")).toInt();
  const int everyMs = get("--every-ms", QStringLiteral("100")).toInt();
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    QTcpSocket socket;
    if (!socket.bind(QHostAddress(get("--from")), 0)) return fail(QStringLiteral("cannot send from ") + get("--from"));
    socket.connectToHost(to->first, to->second);
    QByteArray reply;
    if (socket.waitForConnected(5000)) {
      socket.write(request);
      QElapsedTimer clock;
      clock.start();
      while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 10000) {
        socket.waitForReadyRead(200);
        reply += socket.readAll();
      }
      reply += socket.readAll();
    }
    answered += reply.startsWith("HTTP/1.1 200") ? 1 : 0;
    QThread::msleep(static_cast<unsigned long>(everyMs));
  }
  say({{QStringLiteral("event"), QStringLiteral("hellos")},
       {QStringLiteral("answered"), answered},
       {QStringLiteral("tried"), count}});
  return 0;
}

// A line of /proc/self/status in KiB ("VmHWM:" is the peak).
long statusKib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return 0;
}

// ---- drive: one device of the local-network sync, commanded on stdin ----

// Keeps what it holds for the run: the device's identity needs a key store
// that lasts as long as the program.
class LastingKeyStore : public ostrel::platform::InMemoryKeyStore {
 public:
  bool keepsEntriesAfterExit() const override { return true; }
};

QString text(const QJsonObject& o, const char* key) { return o.value(QString::fromLatin1(key)).toString(); }
std::string str(const QJsonObject& o, const char* key) { return text(o, key).toStdString(); }

class Device {
 public:
  explicit Device(const QString& dataDir) : dir_(dataDir.toStdString()) {
    using namespace ostrel;
    std::filesystem::create_directories(dir_ / "Vaults");
    // Its staging and cache inside its own data folder, as the app's start-up sets them.
    setAppDirectories({dir_ / "support", dir_ / "cache"});
    AppServices::Options options;
    const std::filesystem::path dir = dir_;
    options.vaultsDirectory = [dir] { return dir / "Vaults"; };
    options.syncStorageDir = [storage = syncStorage_] { return *storage; };
    auto prefs =
        std::make_shared<platform::QSettingsPreferenceStore>(QString::fromStdString((dir_ / "prefs.ini").string()));
    services_ = std::make_unique<AppServices>(AppServices::Stores{prefs, std::make_shared<LastingKeyStore>(), false},
                                              std::move(options));
    services_->settings().loadRecord();
    const SharedIdentity own = services_->trustManager().getIdentityForSharing(*services_->settings().settings());
    session_ = std::make_shared<WifiPeerSession>(own, services_->trustManager().getDeviceIdentity());
  }

  void identity() {
    const ostrel::WifiHello& hello = session_->ownHello();
    say({{QStringLiteral("event"), QStringLiteral("identity")},
         {QStringLiteral("deviceId"), QString::fromStdString(hello.deviceId)},
         {QStringLiteral("deviceName"), QString::fromStdString(hello.deviceName)},
         {QStringLiteral("certificate"), QString::fromStdString(hello.certificate)},
         {QStringLiteral("fingerprint"), QString::fromStdString(hello.fingerprint)}});
  }

  void trust(const QJsonObject& peer) {
    services_->trustManager().trustDevice(str(peer, "deviceId"), str(peer, "deviceName"), str(peer, "certificate"),
                                          str(peer, "fingerprint"));
    say({{QStringLiteral("event"), QStringLiteral("trusted")}, {QStringLiteral("deviceId"), text(peer, "deviceId")}});
  }

  // Later trusts cannot be written: the folder they go to lies under a file.
  void reportTrustedDevices() {
    say({{QStringLiteral("event"), QStringLiteral("trustedDevices")},
         {QStringLiteral("count"), static_cast<int>(services_->trustManager().getTrustedDevices().size())}});
  }

  void breakTrustStore() {
    const std::filesystem::path blocker = dir_ / "not-a-folder";
    std::ofstream(blocker) << "x";
    *syncStorage_ = blocker / "sync";
    say({{QStringLiteral("event"), QStringLiteral("trustStoreBroken")}});
  }

  void serve(const QJsonObject& command) {
    using namespace ostrel;
    SyncServer::Options options;
    if (command.contains(QStringLiteral("idleMs")))
      options.idleTimeout = std::chrono::milliseconds(command.value(QStringLiteral("idleMs")).toInt());
    if (command.contains(QStringLiteral("headMs")))
      options.headDeadline = std::chrono::milliseconds(command.value(QStringLiteral("headMs")).toInt());
    if (command.value(QStringLiteral("legacyCertificate")).toBool()) {
      // This device as a build of the older identity format presents it.
      const WifiHello& own = session_->ownHello();
      const std::string legacy = base64Encode(
          asBytes(toJsonText(json::object{{"version", "1.0"}, {"deviceId", own.deviceId}, {"publicKey", "AAAA"}})));
      session_ = std::make_shared<WifiPeerSession>(
          SharedIdentity{own.deviceId, own.deviceName, legacy, DeviceIdentity::shortFingerprint(legacy)},
          services_->trustManager().getDeviceIdentity());
    }
    connectBack_ = command.value(QStringLiteral("connectBack")).toBool(true);
    server_ = std::make_unique<SyncServer>(options);
    if (!server_->listen(QHostAddress(text(command, "address")))) {
      fail(QStringLiteral("cannot listen on ") + text(command, "address"));
      return;
    }
    SyncServerRoutes routes;
    routes.session = session_;
    routes.listVaults = [this] {
      say({{QStringLiteral("event"), QStringLiteral("served")},
           {QStringLiteral("route"), QStringLiteral("listVaults")}});
      return coordinator_ || !vaultsSet_ ? ownVaults() : vaults_;
    };
    // The exchanges are handed on as the Wi-Fi screen does, after the "OK".
    routes.vaultSyncStart = [this](WifiSyncStartFields fields) {
      say({{QStringLiteral("event"), QStringLiteral("served")},
           {QStringLiteral("route"), QStringLiteral("vaultSyncStart")},
           {QStringLiteral("vaultId"), QString::fromStdString(fields.vaultId)},
           {QStringLiteral("requestId"), QString::fromStdString(fields.requestId)}});
      if (coordinator_) coordinator_->handlePeerSyncStart(std::move(fields), context_.get());
    };
    routes.vaultSyncPayload = [this](WifiSyncPayloadFields fields) {
      say({{QStringLiteral("event"), QStringLiteral("served")},
           {QStringLiteral("route"), QStringLiteral("vaultSyncPayload")},
           {QStringLiteral("vaultId"), QString::fromStdString(fields.vaultId)},
           {QStringLiteral("bytes"), static_cast<double>(fields.serVault.size())}});
      if (coordinator_) coordinator_->handlePeerPayload(std::move(fields));
    };
    routes.vaultSyncResult = [this](WifiSyncResultFields fields) {
      say({{QStringLiteral("event"), QStringLiteral("served")},
           {QStringLiteral("route"), QStringLiteral("vaultSyncResult")},
           {QStringLiteral("success"), fields.success}});
      if (coordinator_) coordinator_->handlePeerResult(fields);
    };
    routes.vaultSyncCancel = [this](WifiSyncCancelFields fields) {
      say({{QStringLiteral("event"), QStringLiteral("served")},
           {QStringLiteral("route"), QStringLiteral("vaultSyncCancel")}});
      if (coordinator_) coordinator_->handlePeerCancel(fields);
    };
    routes.stopSync = [](const std::string&) {
      say({{QStringLiteral("event"), QStringLiteral("served")}, {QStringLiteral("route"), QStringLiteral("stopSync")}});
    };
    token_ = server_->attach(std::move(routes));
    // The contacted device connects back to whoever said hello first, as the
    // Wi-Fi screen does; the device that made contact is already pairing.
    server_->setOnFirstConnection([this](const QString& remote) {
      say({{QStringLiteral("event"), QStringLiteral("firstConnection")}, {QStringLiteral("from"), remote}});
      if (connectBack_ && pairingWith_.isEmpty()) pair(this, remote);
    });
    say({{QStringLiteral("event"), QStringLiteral("serving")},
         {QStringLiteral("address"), text(command, "address")},
         {QStringLiteral("port"), server_->port()}});
  }

  void setVaults(const QJsonObject& command) {
    vaults_.clear();
    const QJsonObject list = command.value(QStringLiteral("vaults")).toObject();
    for (auto it = list.begin(); it != list.end(); ++it)
      vaults_[it.key().toStdString()] = it.value().toString().toStdString();
    vaultsSet_ = true;
    say({{QStringLiteral("event"), QStringLiteral("vaultsSet")}});
  }

  void setConnectBack(bool on) { connectBack_ = on; }

  // Opens a vault of the data folder, as the user does before a sync.
  void open(const QJsonObject& command) {
    using namespace ostrel;
    const std::filesystem::path folder = dir_ / "Vaults" / str(command, "folder");
    try {
      auto vault = std::make_unique<Vault>();
      vault->open(folder, std::nullopt, str(command, "password"));
      const QString id = QString::fromStdString(vault->id());
      services_->controller().openVaultList().openVault(std::move(vault));
      services_->controller().vaultList().update();
      openFolders_[id.toStdString()] = folder;
      say({{QStringLiteral("event"), QStringLiteral("opened")}, {QStringLiteral("vaultId"), id}});
    } catch (const std::exception& e) {
      fail(QStringLiteral("cannot open: ") + QString::fromUtf8(e.what()));
    }
  }

  // The pushing side's whole part: the folder read and serialised, sealed,
  // sent, read and opened by the peer, which answers "OK".
  static QCoro::Task<> sendVault(Device* self, std::string vaultId) {
    using namespace ostrel;
    const auto folder = self->openFolders_.find(vaultId);
    if (folder == self->openFolders_.end() || !self->session_->peerHost()) {
      fail(QStringLiteral("no such open vault or no peer"));
      co_return;
    }
    QElapsedTimer clock;
    clock.start();
    try {
      std::string serialized = serializeVaultFolder(folder->second);
      const double bytes = static_cast<double>(serialized.size());
      SyncClient client(*self->session_->peerHost(), self->session_, self->port_);
      const bool ok =
          co_await client.vaultSyncPayload(WifiVaultSyncMode::push, "bench-" + std::to_string(++self->sent_),
                                           std::move(serialized), vaultId, std::nullopt);
      say({{QStringLiteral("event"), QStringLiteral("sent")},
           {QStringLiteral("ok"), ok},
           {QStringLiteral("bytes"), bytes},
           {QStringLiteral("ms"), static_cast<double>(clock.nsecsElapsed()) / 1e6}});
    } catch (const WifiTransportError& e) {
      say({{QStringLiteral("event"), QStringLiteral("sent")},
           {QStringLiteral("ok"), false},
           {QStringLiteral("message"), QString::fromUtf8(e.what())}});
    }
  }

  // hello, the trust check, then the sealed channel; what the Wi-Fi
  // screen's first stage does once its owner trusted the peer.
  static QCoro::Task<> pair(Device* self, QString host) {
    using namespace ostrel;
    self->pairingWith_ = host;
    try {
      SyncClient client(host, self->session_, self->port_);
      const WifiHello hello = co_await client.hello();
      const TrustValidationResult check =
          self->services_->trustManager().validatePeerCertificate(hello.certificate, hello.deviceId, hello.fingerprint);
      if (check.kind != TrustValidationResult::Kind::trusted) {
        say({{QStringLiteral("event"), QStringLiteral("notTrusted")},
             {QStringLiteral("host"), host},
             {QStringLiteral("deviceId"), QString::fromStdString(hello.deviceId)}});
        co_return;
      }
      self->session_->setPeer(host, hello);
      const std::optional<TrustedDevice> record = self->services_->trustManager().getTrustedDevice(hello.deviceId);
      const bool established = record && self->session_->establish(*record);
      if (established) {
        self->client_ = std::make_shared<SyncClient>(host, self->session_, self->port_);
        self->peerName_ = QString::fromStdString(record->deviceName);
      }
      say({{QStringLiteral("event"), established ? QStringLiteral("paired") : QStringLiteral("notEstablished")},
           {QStringLiteral("host"), host},
           {QStringLiteral("deviceId"), QString::fromStdString(hello.deviceId)}});
    } catch (const WifiTransportError& e) {
      say({{QStringLiteral("event"), QStringLiteral("transportError")},
           {QStringLiteral("host"), host},
           {QStringLiteral("message"), QString::fromUtf8(e.what())}});
    }
  }

  static QCoro::Task<> listVaults(Device* self) {
    using namespace ostrel;
    if (!self->session_->peerHost()) {
      fail(QStringLiteral("no peer"));
      co_return;
    }
    try {
      SyncClient client(*self->session_->peerHost(), self->session_, self->port_);
      const std::map<std::string, std::string> vaults = co_await client.listVaults();
      QJsonObject list;
      for (const auto& [id, name] : vaults) list.insert(QString::fromStdString(id), QString::fromStdString(name));
      say({{QStringLiteral("event"), QStringLiteral("vaults")}, {QStringLiteral("vaults"), list}});
    } catch (const WifiPeerNotReadyError&) {
      say({{QStringLiteral("event"), QStringLiteral("notReady")}});
    } catch (const WifiTransportError& e) {
      say({{QStringLiteral("event"), QStringLiteral("transportError")},
           {QStringLiteral("message"), QString::fromUtf8(e.what())}});
    }
  }

  // ---- the search for the other device, as the Wi-Fi screen runs it ----

  std::shared_ptr<ostrel::platform::Mdns> mdns() {
    if (!mdns_) mdns_ = std::make_shared<ostrel::platform::AvahiMdns>();
    return mdns_;
  }

  void announce(const QJsonObject& command) {
    advertiser_ = std::make_unique<ostrel::LanMdnsAdvertiser>(mdns());
    advertiser_->start(text(command, "name"));
    say({{QStringLiteral("event"), QStringLiteral("announcing")},
         {QStringLiteral("running"), advertiser_->isRunning()}});
  }

  // The mDNS way alone.
  static QCoro::Task<> browse(Device* self, int limitMs) {
    using namespace ostrel;
    QElapsedTimer clock;
    clock.start();
    LanMdnsBrowser browser(self->mdns());
    LanAddressSet own = listLocalLanIpv4Addresses(*self->network_);
    const std::optional<QString> host = co_await browser.findPeerIp(std::move(own), std::chrono::milliseconds(limitMs));
    say({{QStringLiteral("event"), QStringLiteral("browsed")},
         {QStringLiteral("host"), host.value_or(QString())},
         {QStringLiteral("ms"), static_cast<double>(clock.nsecsElapsed()) / 1e6}});
  }

  // The whole search over the detected interface; without mDNS only the
  // gateway probe and the port scan can find the peer.
  static QCoro::Task<> discover(Device* self, bool withMdns) {
    using namespace ostrel;
    const std::optional<LanInterfaceInfo> info = detectLanInterface(*self->network_);
    if (!info) {
      fail(QStringLiteral("no usable interface"));
      co_return;
    }
    QElapsedTimer clock;
    clock.start();
    LanPeerDiscovery discovery(self->network_, withMdns ? self->mdns() : nullptr, self->session_);
    LanInterfaceInfo interface = *info;
    const std::optional<LanPeerProbeResult> found = co_await discovery.discover(std::move(interface));
    say({{QStringLiteral("event"), QStringLiteral("discovered")},
         {QStringLiteral("interface"), QString::fromStdString(info->address)},
         {QStringLiteral("host"), found ? found->host : QString()},
         {QStringLiteral("deviceId"), found ? QString::fromStdString(found->hello.deviceId) : QString()},
         {QStringLiteral("ms"), static_cast<double>(clock.nsecsElapsed()) / 1e6}});
  }

  // The peer's vault list, then one coordinator for the exchanges with it.
  static QCoro::Task<> exchanges(Device* self) {
    using namespace ostrel;
    if (!self->client_ || self->coordinator_) {
      fail(QStringLiteral("exchanges need a paired peer, once"));
      co_return;
    }
    std::map<std::string, std::string> remote;
    try {
      remote = co_await self->client_->listVaults();
    } catch (const WifiTransportError& e) {
      fail(QStringLiteral("cannot list the peer's vaults: ") + QString::fromUtf8(e.what()));
      co_return;
    }
    WifiVaultSyncCallbacks callbacks;
    callbacks.onStatusChanged = [](const std::string& vaultId, VaultSyncStatus status) {
      say({{QStringLiteral("event"), QStringLiteral("status")},
           {QStringLiteral("vaultId"), QString::fromStdString(vaultId)},
           {QStringLiteral("status"), static_cast<int>(status)}});
    };
    callbacks.onSyncFinished = [](const std::string& vaultId, bool success) {
      say({{QStringLiteral("event"), QStringLiteral("finished")},
           {QStringLiteral("vaultId"), QString::fromStdString(vaultId)},
           {QStringLiteral("success"), success}});
    };
    callbacks.onVaultListsChanged = [] { say({{QStringLiteral("event"), QStringLiteral("listsChanged")}}); };
    callbacks.onError = [](const QString& failure) {
      say({{QStringLiteral("event"), QStringLiteral("syncError")}, {QStringLiteral("message"), failure}});
    };
    WifiVaultSyncDependencies d;
    d.services = self->services_.get();
    d.peer = self->client_;
    std::shared_ptr<WifiPeerSession> session = self->session_;
    d.wrapTransferKey = [session](ByteView key) { return session->wrapTransferKey(key); };
    d.unwrapTransferKey = [session](const std::string& wrapped) { return session->unwrapTransferKey(wrapped); };
    d.peerName = self->peerName_;
    d.approveStart = [self](VaultSyncRequestQuestion question) -> QCoro::Task<bool> {
      say({{QStringLiteral("event"), QStringLiteral("asked")},
           {QStringLiteral("vaultId"), question.vaultId},
           {QStringLiteral("peerName"), question.peerName},
           {QStringLiteral("approved"), self->approve_}});
      co_return self->approve_;
    };
    // What the pull's password dialog would give: the password the driver set.
    d.askVaultPassword = [self](QString vaultName) -> QCoro::Task<std::optional<QString>> {
      say({{QStringLiteral("event"), QStringLiteral("passwordAsked")}, {QStringLiteral("vaultName"), vaultName}});
      co_return self->pullPassword_;
    };
    self->context_ = std::make_unique<QWidget>();
    QJsonObject list;
    for (const auto& [id, name] : remote) list.insert(QString::fromStdString(id), QString::fromStdString(name));
    self->coordinator_ =
        std::make_unique<WifiVaultSyncCoordinator>(std::move(remote), std::move(callbacks), std::move(d));
    say({{QStringLiteral("event"), QStringLiteral("exchanges")}, {QStringLiteral("vaults"), list}});
  }

  static QCoro::Task<> sync(Device* self, std::string vaultId) {
    if (!self->coordinator_) {
      fail(QStringLiteral("no exchanges yet"));
      co_return;
    }
    say({{QStringLiteral("event"), QStringLiteral("syncing")},
         {QStringLiteral("vaultId"), QString::fromStdString(vaultId)},
         {QStringLiteral("mode"), static_cast<int>(self->coordinator_->modeForVault(vaultId))}});
    co_await self->coordinator_->startSync(std::move(vaultId), self->context_.get());
  }

  void setApprove(bool answer) {
    approve_ = answer;
    say({{QStringLiteral("event"), QStringLiteral("approveSet")}, {QStringLiteral("answer"), answer}});
  }

  void setTrustAnswer(bool answer) {
    trustAnswer_ = answer;
    say({{QStringLiteral("event"), QStringLiteral("trustAnswerSet")}});
  }

  void setPullPassword(QString password) {
    pullPassword_ = std::move(password);
    say({{QStringLiteral("event"), QStringLiteral("pullPasswordSet")}});
  }

  // ---- the program's own link, as the Wi-Fi screen drives it ----

  // A shown window with an overlay host, where the screen's dialogs open;
  // the owner answers the exchange dialog there as `approve` says.
  QWidget* window() {
    if (window_) return window_.get();
    window_ = std::make_unique<QWidget>();
    window_->resize(720, 900);
    ostrel::OverlayHost::ensure(window_.get());
    window_->show();
    auto* owner = new QTimer(window_.get());
    QObject::connect(owner, &QTimer::timeout, window_.get(), [this] {
      const auto visible = [this](const QString& name) {
        auto* button = window_->findChild<QPushButton*>(name);
        return button && button->isVisible() ? button : nullptr;
      };
      if (trustAnswer_) {
        if (QPushButton* button =
                visible(*trustAnswer_ ? QStringLiteral("trustAccept") : QStringLiteral("trustDecline"))) {
          say({{QStringLiteral("event"), QStringLiteral("trustAsked")}, {QStringLiteral("accepted"), *trustAnswer_}});
          button->click();
        }
      }
      const QString name =
          approve_ ? QStringLiteral("vaultSyncRequestApprove") : QStringLiteral("vaultSyncRequestReject");
      if (QPushButton* button = visible(name)) {
        say({{QStringLiteral("event"), QStringLiteral("asked")}, {QStringLiteral("approved"), approve_}});
        button->click();
      }
      for (const char* confirm : {"trustedDeviceRemoveDialogConfirm", "trustedDevicesRemoveAllDialogConfirm"})
        if (QPushButton* button = confirmRemoval_ ? visible(QString::fromLatin1(confirm)) : nullptr) button->click();
    });
    owner->start(50);
    return window_.get();
  }

  // ---- the Wi-Fi screen itself, embedded in the window and driven by its
  // buttons; what it shows is reported as it changes ----
  void screenOpen() {
    QWidget* host = window();
    services_->attachTo(host);
    ostrel::SyncScreen::Options options;
    options.embedded = true;
    screen_ = new ostrel::SyncScreen(std::move(options), host);
    screen_->setGeometry(host->rect());
    screen_->show();
    auto* watch = new QTimer(screen_);
    QObject::connect(watch, &QTimer::timeout, screen_, [this] { reportScreen(); });
    watch->start(50);
  }

  // ---- the items section, as the owner looks at it during a sync: the
  // titles its tree lists under each vault are reported as they change ----
  void mainOpen() {
    QWidget* host = window();
    ostrel::AppLocalizations::install(host, QStringLiteral("en"));
    services_->attachTo(host);
    auto* navigator = new ostrel::Navigator();
    auto* main = new ostrel::MainScreen(host);
    navigator->setRootPage(main);
    ostrel::OverlayHost::ensure(host)->insert(navigator, ostrel::OverlayLayer::Pages);
    auto* watch = new QTimer(main);
    QObject::connect(watch, &QTimer::timeout, main, [this] { reportTree(); });
    watch->start(50);
  }

  void reportTree() {
    auto* tree = dynamic_cast<ostrel::ItemsTree*>(services_->controllerKeys().itemsTreeKey()->currentState());
    if (tree == nullptr || !tree->itemsList()->lineModel()->listing()) return;
    const ostrel::ItemListing& listing = *tree->itemsList()->lineModel()->listing();
    QStringList titles;
    for (std::size_t i = 0; i < listing.size(); ++i)
      for (const std::uint32_t child : listing[i].children) titles << QString::fromStdString(listing.row(child).title);
    titles.sort();
    if (titles == shownTitles_) return;
    shownTitles_ = titles;
    say({{QStringLiteral("event"), QStringLiteral("tree")}, {QStringLiteral("titles"), titles.join(u',')}});
  }

  // The owner switches to another section and back: stage 1 is left and
  // entered again.
  void screenLeave() {
    if (!screen_) {
      fail(QStringLiteral("no screen"));
      return;
    }
    screen_->hide();
    screen_->show();
    say({{QStringLiteral("event"), QStringLiteral("screenReturned")}});
  }

  // The owner removes the first trusted device, or all of them, in the
  // Trusted devices screen opened over the Wi-Fi screen.
  static QCoro::Task<> screenUntrust(Device* self, bool all) {
    using namespace ostrel;
    QWidget* host = self->window();
    auto* trusted = new TrustedDevicesScreen(appTextsOrEnglish(host), std::nullopt,
                                             ScreenNavTrail::hub(QStringLiteral("Settings")), host);
    const QPointer<TrustedDevicesScreen> guard(trusted);
    trusted->setGeometry(host->rect());
    trusted->show();
    trusted->raise();
    QCoro::Task<> loading = trusted->load();
    co_await std::move(loading);
    if (!guard) co_return;
    self->confirmRemoval_ = true;
    if (all || trusted->devices().empty()) {
      QCoro::Task<> removing = trusted->removeAllDevices();
      co_await std::move(removing);
    } else {
      QCoro::Task<> removing = trusted->removeDevice(trusted->devices().front().deviceId);
      co_await std::move(removing);
    }
    self->confirmRemoval_ = false;
    say({{QStringLiteral("event"), QStringLiteral("untrusted")},
         {QStringLiteral("left"), static_cast<int>(self->services_->trustManager().getTrustedDevices().size())}});
    if (guard) guard->deleteLater();
  }

  void reportScreen() {
    for (QLabel* toast : window_->findChildren<QLabel*>(QStringLiteral("ostrelToastMessage"))) {
      if (!toast->isVisibleTo(window_.get()) || toastsSeen_.contains(toast->text())) continue;
      toastsSeen_.insert(toast->text());
      say({{QStringLiteral("event"), QStringLiteral("toast")}, {QStringLiteral("text"), toast->text()}});
    }
    // Each first stage is reported once it knows its interface: one shown again
    // after a pairing ended is a new one, and a search pressed before it is
    // prepared only asks for Wi-Fi.
    ostrel::WifiSyncStage1* stage1 = screen_->stage1();
    if (stage1 && stage1->isPrepared() && stage1 != preparedStage_) {
      preparedStage_ = stage1;
      say({{QStringLiteral("event"), QStringLiteral("screenPrepared")}, {QStringLiteral("stage"), ++preparedStages_}});
    }
    ostrel::WifiSyncStage2* stage2 = screen_->stage2();
    if (screenPaired_ && !stage2) {
      screenPaired_ = false;
      say({{QStringLiteral("event"), QStringLiteral("screenUnpaired")}});
    }
    if (stage2 && stage2->isVisible() && !screenPaired_) {
      screenPaired_ = true;
      say({{QStringLiteral("event"), QStringLiteral("screenPaired")},
           {QStringLiteral("host"), screen_->peerHost().value_or(QString())}});
    }
    if (!stage2) return;
    for (auto* footer : stage2->findChildren<QLabel*>(QStringLiteral("wifiVaultFooter"))) {
      const QString row = footer->parentWidget() ? footer->parentWidget()->objectName() : QString();
      if (screenFooters_[row] == footer->text()) continue;
      screenFooters_[row] = footer->text();
      say({{QStringLiteral("event"), QStringLiteral("screenFooter")},
           {QStringLiteral("row"), row},
           {QStringLiteral("text"), footer->text()}});
    }
  }

  void screenType(const QString& name, const QString& text) {
    auto* field = window_ ? window_->findChild<QLineEdit*>(name) : nullptr;
    if (field) field->setText(text);
    say({{QStringLiteral("event"), QStringLiteral("screenTyped")},
         {QStringLiteral("name"), name},
         {QStringLiteral("typed"), field != nullptr}});
  }

  void screenClick(const QString& name, const std::string& vaultId) {
    QWidget* within = window_.get();
    if (!vaultId.empty() && screen_ && screen_->stage2()) within = screen_->stage2()->row(vaultId);
    auto* button = within ? within->findChild<QPushButton*>(name) : nullptr;
    const bool clickable = button && button->isVisible() && button->isEnabled();
    if (clickable) button->click();
    say({{QStringLiteral("event"), QStringLiteral("screenClicked")},
         {QStringLiteral("name"), name},
         {QStringLiteral("clicked"), clickable}});
  }

  static QCoro::Task<> linkStart(Device* self) {
    using namespace ostrel;
    self->link_ = self->services_->newWifiSyncLink();
    std::shared_ptr<WifiSyncLink> link = self->link_;
    const std::optional<LanInterfaceInfo> interface = co_await link->detectInterface();
    if (!interface) {
      fail(QStringLiteral("the link found no usable interface"));
      co_return;
    }
    self->linkInterface_ = *interface;
    WifiSyncScreenHandlers handlers;
    handlers.onFirstConnection = [](const QString& remote) {
      say({{QStringLiteral("event"), QStringLiteral("firstConnection")}, {QStringLiteral("host"), remote}});
    };
    handlers.onStopSync = [](bool) { say({{QStringLiteral("event"), QStringLiteral("peerStopped")}}); };
    handlers.context = [self] { return self->window(); };
    link->attach(*interface, std::move(handlers));
    say({{QStringLiteral("event"), QStringLiteral("linkReady")},
         {QStringLiteral("address"), QString::fromStdString(interface->address)}});
  }

  static QCoro::Task<> linkDiscover(Device* self) {
    std::shared_ptr<ostrel::WifiSyncLink> link = self->link_;
    ostrel::LanInterfaceInfo interface = self->linkInterface_;
    const std::optional<QString> host = co_await link->discover(std::move(interface));
    say({{QStringLiteral("event"), QStringLiteral("linkDiscovered")},
         {QStringLiteral("host"), host.value_or(QString())}});
  }

  // Pairs, then starts the exchanges with the peer's list, as stage 1 hands
  // over to stage 2.
  static QCoro::Task<> linkPair(Device* self, QString host) {
    using namespace ostrel;
    std::shared_ptr<WifiSyncLink> link = self->link_;
    std::function<void()> onWaiting = [] { say({{QStringLiteral("event"), QStringLiteral("waitingForPeer")}}); };
    WifiPairResult result = co_await link->pair(host, self->window(), std::move(onWaiting));
    QJsonObject vaults;
    for (const auto& [id, name] : result.vaults)
      vaults.insert(QString::fromStdString(id), QString::fromStdString(name));
    say({{QStringLiteral("event"), QStringLiteral("linkPaired")},
         {QStringLiteral("outcome"), static_cast<int>(result.outcome)},
         {QStringLiteral("failure"), result.failure},
         {QStringLiteral("vaults"), vaults}});
    if (result.outcome != WifiPairResult::Outcome::paired) co_return;
    link->clearFirstConnection();
    WifiExchangeCallbacks callbacks;
    callbacks.onSyncFinished = [](const std::string& vaultId, bool success) {
      say({{QStringLiteral("event"), QStringLiteral("finished")},
           {QStringLiteral("vaultId"), QString::fromStdString(vaultId)},
           {QStringLiteral("success"), success}});
    };
    link->startExchanges(std::move(result.vaults), std::move(callbacks));
  }

  static QCoro::Task<> linkSync(Device* self, std::string vaultId) {
    std::shared_ptr<ostrel::WifiSyncLink> link = self->link_;
    say({{QStringLiteral("event"), QStringLiteral("syncing")},
         {QStringLiteral("canSync"), link->canSyncVault(vaultId)}});
    co_await link->startSync(std::move(vaultId), self->window());
  }

  ~Device() {
    if (coordinator_) coordinator_->dispose();
    coordinator_.reset();
    if (server_) server_->detach(token_);
    server_.reset();
    link_.reset();
    window_.reset();
    services_->controller().openVaultList().closeVaults();
  }

 private:
  std::filesystem::path dir_;
  // Where the identity and the trusted devices are kept; breakTrustStore moves it.
  std::shared_ptr<std::filesystem::path> syncStorage_ = std::make_shared<std::filesystem::path>(dir_);
  std::unique_ptr<ostrel::AppServices> services_;
  std::shared_ptr<ostrel::WifiPeerSession> session_;
  std::unique_ptr<ostrel::SyncServer> server_;
  int token_ = 0;
  int sent_ = 0;
  std::map<std::string, std::filesystem::path> openFolders_;
  quint16 port_ = ostrel::kWifiSyncPort;
  bool connectBack_ = true;
  std::map<std::string, std::string> vaults_;
  std::shared_ptr<ostrel::platform::NetworkInfo> network_ = std::make_shared<ostrel::platform::QtNetworkInfo>();
  std::shared_ptr<ostrel::platform::Mdns> mdns_;
  std::unique_ptr<ostrel::LanMdnsAdvertiser> advertiser_;
  bool vaultsSet_ = false;
  std::shared_ptr<ostrel::SyncClient> client_;
  QString peerName_;
  QString pairingWith_;
  std::unique_ptr<QWidget> context_;  // hidden; where a real screen's dialogs would open
  std::unique_ptr<ostrel::WifiVaultSyncCoordinator> coordinator_;
  bool approve_ = false;
  std::optional<QString> pullPassword_;
  std::optional<bool> trustAnswer_;  // the owner's answer in the trust dialog; none: unanswered
  std::shared_ptr<ostrel::WifiSyncLink> link_;
  ostrel::LanInterfaceInfo linkInterface_;
  std::unique_ptr<QWidget> window_;
  ostrel::SyncScreen* screen_ = nullptr;  // the window's child
  QPointer<ostrel::WifiSyncStage1> preparedStage_;
  int preparedStages_ = 0;
  QStringList shownTitles_;
  bool screenPaired_ = false;
  std::map<QString, QString> screenFooters_;
  std::set<QString> toastsSeen_;
  bool confirmRemoval_ = false;  // the owner confirms the Trusted devices screen's question

  std::map<std::string, std::string> ownVaults() const {
    std::map<std::string, std::string> vaults;
    for (const auto& [id, name] : services_->controller().vaultList().idsToNames()) vaults[id] = name;
    return vaults;
  }
};

int driveMode(const std::map<QString, QString>& opts) {
  const auto data = opts.find(QStringLiteral("--data"));
  if (data == opts.end()) return fail(QStringLiteral("drive needs --data DIR"));
  ostrel::setVaultArgon2idWriteParams({8, 1, 1});
  Device device(data->second);
  device.identity();
  QByteArray buffer;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
    char chunk[65536];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      input.setEnabled(false);
      QApplication::quit();
      return;
    }
    buffer.append(chunk, n);
    for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
      const QJsonObject command = QJsonDocument::fromJson(buffer.left(end)).object();
      buffer.remove(0, end + 1);
      const QString name = text(command, "cmd");
      if (name == QStringLiteral("trust")) {
        device.trust(command);
      } else if (name == QStringLiteral("serve")) {
        device.serve(command);
      } else if (name == QStringLiteral("vaults")) {
        device.setVaults(command);
      } else if (name == QStringLiteral("pair")) {
        Device::pair(&device, text(command, "host"));
      } else if (name == QStringLiteral("listVaults")) {
        Device::listVaults(&device);
      } else if (name == QStringLiteral("open")) {
        device.open(command);
      } else if (name == QStringLiteral("sendVault")) {
        Device::sendVault(&device, str(command, "vaultId"));
      } else if (name == QStringLiteral("announce")) {
        device.announce(command);
      } else if (name == QStringLiteral("browse")) {
        Device::browse(&device, command.value(QStringLiteral("limitMs")).toInt(15000));
      } else if (name == QStringLiteral("discover")) {
        Device::discover(&device, command.value(QStringLiteral("mdns")).toBool(true));
      } else if (name == QStringLiteral("exchanges")) {
        Device::exchanges(&device);
      } else if (name == QStringLiteral("approve")) {
        device.setApprove(command.value(QStringLiteral("answer")).toBool());
      } else if (name == QStringLiteral("answerTrust")) {
        device.setTrustAnswer(command.value(QStringLiteral("answer")).toBool());
      } else if (name == QStringLiteral("pullPassword")) {
        device.setPullPassword(command.value(QStringLiteral("password")).toString());
      } else if (name == QStringLiteral("screenOpen")) {
        device.screenOpen();
      } else if (name == QStringLiteral("screenLeave")) {
        device.screenLeave();
      } else if (name == QStringLiteral("mainOpen")) {
        device.mainOpen();
      } else if (name == QStringLiteral("screenType")) {
        device.screenType(text(command, "name"), text(command, "text"));
      } else if (name == QStringLiteral("breakTrustStore")) {
        device.breakTrustStore();
      } else if (name == QStringLiteral("screenUntrust")) {
        Device::screenUntrust(&device, command.value(QStringLiteral("all")).toBool());
      } else if (name == QStringLiteral("trustedDevices")) {
        device.reportTrustedDevices();
      } else if (name == QStringLiteral("screenClick")) {
        device.screenClick(text(command, "name"), str(command, "vaultId"));
      } else if (name == QStringLiteral("linkStart")) {
        Device::linkStart(&device);
      } else if (name == QStringLiteral("linkDiscover")) {
        Device::linkDiscover(&device);
      } else if (name == QStringLiteral("linkPair")) {
        Device::linkPair(&device, text(command, "host"));
      } else if (name == QStringLiteral("linkSync")) {
        Device::linkSync(&device, str(command, "vaultId"));
      } else if (name == QStringLiteral("sync")) {
        Device::sync(&device, str(command, "vaultId"));
      } else if (name == QStringLiteral("memory")) {
        say({{QStringLiteral("event"), QStringLiteral("memory")},
             {QStringLiteral("peakKib"), static_cast<double>(statusKib("VmHWM:"))},
             {QStringLiteral("rssKib"), static_cast<double>(statusKib("VmRSS:"))}});
      } else if (name == QStringLiteral("resetPeak")) {
        // Starts a new peak (Linux 4.0+).
        std::ofstream("/proc/self/clear_refs") << "5";
      } else {
        fail(QStringLiteral("unknown command: ") + name);
      }
    }
  });
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  const QString mode = args.value(1);
  const auto opts = options(args);
  if (mode == QStringLiteral("listen")) return listenMode(opts);
  if (mode == QStringLiteral("connect")) return connectMode(opts);
  if (mode == QStringLiteral("trickle")) return trickleMode(opts);
  if (mode == QStringLiteral("strangers")) return strangersMode(opts);
  if (mode == QStringLiteral("hellos")) return hellosMode(opts);
  if (mode == QStringLiteral("drive")) return driveMode(opts);
  return fail(QStringLiteral("unknown mode: ") + mode);
}
