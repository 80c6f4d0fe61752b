// One side of a local-network exchange, run by the tests inside a network
// namespace of the lab (tests/support/lan_lab.h). Driven by its arguments;
// prints what it saw as one JSON object per line on stdout, so the test in
// the other namespace can wait for exactly that.
//
//   wifi_peer listen --at 10.77.0.1:45789
//       accepts connections; {"event":"accepted","from":…} and, when the
//       sender closes, {"event":"received","from":…,"bytes":…}
//   wifi_peer connect --to 10.77.0.1:45789 [--from 10.77.0.3]
//                     [--send TEXT] [--send-zeros N] [--wait-ms N]
//       sends from that source address, then waits for the other end to
//       close ({"event":"closed","afterMs":…,"reply":…}) or the wait to end
//       ({"event":"open","afterMs":…})

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <map>
#include <optional>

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
  auto* server = new QTcpServer(qApp);
  if (!server->listen(at->first, at->second)) return fail(server->errorString());
  QObject::connect(server, &QTcpServer::newConnection, server, [server] {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
      const QString from = socket->peerAddress().toString();
      say({{QStringLiteral("event"), QStringLiteral("accepted")}, {QStringLiteral("from"), from}});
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

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  const QString mode = args.value(1);
  const auto opts = options(args);
  if (mode == QStringLiteral("listen")) return listenMode(opts);
  if (mode == QStringLiteral("connect")) return connectMode(opts);
  return fail(QStringLiteral("unknown mode: ") + mode);
}
