#include "app/wifi_sync/sync_client.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "app/wifi_sync/wifi_peer_session.h"
#include "core/errors.h"

namespace ostrel {

namespace {

// An answer is small but for the vault list; nothing a peer sends back comes near this.
constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;
// A hello answers a hello: no larger than the one our server takes.
constexpr qint64 kMaxHelloAnswerBytes = qint64(kWifiSmallBodyCap);
constexpr std::string_view kNotReadyReply = "NOT_READY";
constexpr std::string_view kNotTrusted = "NOT_TRUSTED";

struct Answer {
  int status = 0;
  QByteArray body;
};

std::string trimmed(const QByteArray& body) { return body.trimmed().toStdString(); }

// A request body read in place from its parts; the payload's folder text,
// tens of MiB, is never copied into one buffer.
class PartsDevice : public QIODevice {
 public:
  explicit PartsDevice(std::vector<std::string> parts) : parts_(std::move(parts)) {
    for (const std::string& part : parts_) total_ += static_cast<qint64>(part.size());
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  bool isSequential() const override { return false; }
  qint64 size() const override { return total_; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    qint64 at = pos();
    qint64 done = 0;
    qint64 start = 0;
    for (const std::string& part : parts_) {
      const auto length = static_cast<qint64>(part.size());
      if (done < maxSize && at < start + length) {
        const qint64 n = std::min(maxSize - done, start + length - at);
        std::memcpy(data + done, part.data() + (at - start), static_cast<std::size_t>(n));
        done += n;
        at += n;
      }
      start += length;
    }
    return done;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::vector<std::string> parts_;
  qint64 total_ = 0;
};

std::unique_ptr<QIODevice> bytesDevice(QByteArray bytes) {
  auto device = std::make_unique<QBuffer>();
  device->setData(std::move(bytes));
  device->open(QIODevice::ReadOnly);
  return device;
}

}  // namespace

struct SyncClient::InFlight {
  bool cancelled = false;
  std::vector<QPointer<QNetworkReply>> replies;
  // The peer takes one payload at a time: the others wait their turn here,
  // each on a timer started when it comes.
  bool sendingPayload = false;
  std::deque<QPointer<QTimer>> payloadTurns;
  // The pauses under way, which a cancel ends at once.
  std::vector<QPointer<QTimer>> pauses;

  void nextPayload() {
    sendingPayload = false;
    while (!payloadTurns.empty()) {
      const QPointer<QTimer> turn = payloadTurns.front();
      payloadTurns.pop_front();
      // Gone with a command that no longer waits.
      if (!turn) continue;
      turn->start(0);
      return;
    }
  }
};

namespace {

// Holds the payload turn while it lives.
class PayloadTurn {
 public:
  explicit PayloadTurn(std::shared_ptr<SyncClient::InFlight> inFlight) : inFlight_(std::move(inFlight)) {
    inFlight_->sendingPayload = true;
  }
  ~PayloadTurn() { inFlight_->nextPayload(); }
  PayloadTurn(const PayloadTurn&) = delete;
  PayloadTurn& operator=(const PayloadTurn&) = delete;

 private:
  std::shared_ptr<SyncClient::InFlight> inFlight_;
};

}  // namespace

SyncClient::SyncClient(QString host, std::shared_ptr<WifiPeerSession> session, quint16 port)
    : inFlight_(std::make_shared<InFlight>()), host_(std::move(host)), session_(std::move(session)), port_(port) {}

void SyncClient::cancel() {
  inFlight_->cancelled = true;
  // A copy: an abort finishes the reply, whose command then leaves the list.
  const std::vector<QPointer<QNetworkReply>> replies = inFlight_->replies;
  for (const QPointer<QNetworkReply>& reply : replies)
    if (reply) reply->abort();
  for (const QPointer<QTimer>& pause : inFlight_->pauses)
    if (pause) pause->start(0);
}

bool SyncClient::cancelled() const { return inFlight_->cancelled; }

QCoro::Task<> SyncClient::pause(std::chrono::milliseconds duration) {
  const std::shared_ptr<InFlight> inFlight = inFlight_;
  if (inFlight->cancelled) co_return;
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(duration);
  inFlight->pauses.push_back(&timer);
  co_await timer;
  std::erase_if(inFlight->pauses, [&timer](const QPointer<QTimer>& p) { return !p || p == &timer; });
}

namespace {

// Aborts the reply, once, when what it announces or holds passes the cap.
void refuseOver(QNetworkReply* reply, bool& tooLarge, qint64 maxAnswer, qint64 size) {
  if (size <= maxAnswer || tooLarge) return;
  tooLarge = true;
  reply->abort();
}

// One POST on a connection of its own. The connection limit runs until the
// request starts to leave; after that a reply quiet for kReadTimeout is
// aborted, and with a whole limit, one not wholly in by then from the start.
// The answer is read whatever its status.
// An answer over maxAnswer is refused by its Content-Length, before its
// body, and one without a length is never buffered past the cap.
QCoro::Task<Answer> post(std::shared_ptr<SyncClient::InFlight> inFlight, QString host, quint16 port, std::string route,
                         std::unique_ptr<QIODevice> body, QString contentType, std::chrono::milliseconds connectLimit,
                         std::optional<std::chrono::milliseconds> wholeLimit, qint64 maxAnswer) {
  const std::string where = host.toStdString() + ":" + std::to_string(port) + "/" + route;
  if (inFlight->cancelled) throw WifiTransportError("Cancelled: " + where);
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(host);
  url.setPort(port);
  url.setPath(QLatin1Char('/') + QString::fromStdString(route));
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
  request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
  request.setRawHeader("Connection", "close");
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setTransferTimeout(static_cast<int>(SyncClient::kReadTimeout.count()));

  auto network = std::make_unique<QNetworkAccessManager>();
  // A proxy from the environment must never see the local transfer.
  network->setProxy(QNetworkProxy::NoProxy);
  // The body outlives the reply: both go before this frame ends.
  QPointer<QNetworkReply> reply = network->post(request, body.get());
  // The network is read no further ahead than one byte over the cap.
  reply->setReadBufferSize(maxAnswer + 1);

  QTimer connecting;
  connecting.setSingleShot(true);
  auto timedOut = std::make_shared<bool>(false);
  auto tooLarge = std::make_shared<bool>(false);
  QObject::connect(&connecting, &QTimer::timeout, reply, [reply, timedOut] {
    *timedOut = true;
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::uploadProgress, &connecting, [&connecting](qint64 sent, qint64) {
    if (sent > 0) connecting.stop();
  });
  QObject::connect(reply, &QNetworkReply::requestSent, &connecting, &QTimer::stop);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &connecting, &QTimer::stop);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge, maxAnswer] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) refuseOver(reply, *tooLarge, maxAnswer, length.toLongLong());
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [reply, tooLarge, maxAnswer](qint64 received, qint64 total) {
                     refuseOver(reply, *tooLarge, maxAnswer, std::max(received, total));
                   });
  QObject::connect(reply, &QNetworkReply::readyRead, reply,
                   [reply, tooLarge, maxAnswer] { refuseOver(reply, *tooLarge, maxAnswer, reply->bytesAvailable()); });
  connecting.start(connectLimit);
  // The bytes of a reply restart its read limit; this one they never do.
  QTimer whole;
  whole.setSingleShot(true);
  auto tooSlow = std::make_shared<bool>(false);
  QObject::connect(&whole, &QTimer::timeout, reply, [reply, tooSlow] {
    *tooSlow = true;
    reply->abort();
  });
  if (wholeLimit) whole.start(*wholeLimit);
  inFlight->replies.push_back(reply);

  if (!reply->isFinished()) co_await qCoro(reply.data(), &QNetworkReply::finished);
  connecting.stop();
  whole.stop();
  std::erase_if(inFlight->replies, [&reply](const QPointer<QNetworkReply>& r) { return !r || r == reply; });

  Answer answer;
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.body = reply->readAll();
  const QNetworkReply::NetworkError error = reply->error();
  const QString errorText = reply->errorString();
  reply->deleteLater();
  network.reset();

  if (inFlight->cancelled) throw WifiTransportError("Cancelled: " + where);
  if (*timedOut)
    throw WifiTransportError("Could not connect to " + where + " within " + std::to_string(connectLimit.count()) +
                             " ms");
  if (*tooLarge) throw WifiTransportError("Answer too large from " + where);
  if (*tooSlow)
    throw WifiTransportError("No whole answer from " + where + " within " + std::to_string(wholeLimit->count()) +
                             " ms");
  if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
    throw WifiTransportError("No answer from " + where);
  // No status: the connection failed or was closed without an answer.
  if (answer.status == 0) throw WifiTransportError(errorText.toStdString());
  co_return answer;
}

const QString kJsonContentType = QStringLiteral("application/json");

std::unique_ptr<QIODevice> jsonBody(const json::object& object) {
  return bytesDevice(QByteArray::fromStdString(toJsonText(object)));
}

}  // namespace

QCoro::Task<WifiHello> SyncClient::hello(std::chrono::milliseconds connectLimit) {
  std::unique_ptr<QIODevice> body = jsonBody(toJson(session_->ownHello()));
  std::string route(wifi_route::hello);
  const Answer answer = co_await post(inFlight_, host_, port_, std::move(route), std::move(body), kJsonContentType,
                                      connectLimit, kHelloLimit, kMaxHelloAnswerBytes);
  std::optional<WifiHello> hello;
  try {
    const json::value value = parseJson(std::string_view(answer.body.constData(), answer.body.size()));
    if (answer.status == 200 && value.is_object()) hello = parseWifiHello(value.as_object());
  } catch (const Error&) {
  }
  if (!hello) throw WifiTransportError("No Ostrel Vault device answers at " + host_.toStdString());
  co_return std::move(*hello);
}

QCoro::Task<QByteArray> SyncClient::sendSealed(json::object inner, std::chrono::milliseconds connectLimit,
                                               std::optional<WifiPayloadToSend> payload,
                                               std::optional<std::chrono::milliseconds> wholeLimit) {
  const std::string route = wifiCommandRoute(inner).value_or(std::string());
  const std::optional<json::object> sealed = session_->seal(inner);
  if (!sealed) throw WifiTransportError("No trusted channel to " + host_.toStdString());
  std::unique_ptr<QIODevice> body;
  QString type = kJsonContentType;
  if (payload) {
    std::vector<std::string> parts;
    parts.push_back(wifiPayloadBodyHead(toJsonText(*sealed)));
    parts.push_back(std::move(payload->folder));
    parts.emplace_back(reinterpret_cast<const char*>(payload->tag.data()), payload->tag.size());
    body = std::make_unique<PartsDevice>(std::move(parts));
    type = QStringLiteral("application/octet-stream");
  } else {
    body = jsonBody(*sealed);
  }
  const Answer answer =
      co_await post(inFlight_, host_, port_, route, std::move(body), type, connectLimit, wholeLimit, kMaxAnswerBytes);
  if (answer.status == 409 && trimmed(answer.body) == kNotReadyReply)
    throw WifiPeerNotReadyError("The other device has not confirmed this one yet");
  if (answer.status == 403 && trimmed(answer.body) == kNotTrusted)
    throw WifiPeerDeclinedError("The other device's owner declined this one");
  if (answer.status != 200)
    throw WifiTransportError("HTTP " + std::to_string(answer.status) + " from " + host_.toStdString());
  co_return answer.body;
}

QCoro::Task<bool> SyncClient::hasDeclinedThisDevice() {
  std::string route(wifi_route::listVaults);
  try {
    // A short question of its own: a whole deadline as the hello has.
    QCoro::Task<Answer> posting = post(inFlight_, host_, port_, std::move(route), bytesDevice(QByteArray("{}")),
                                       kJsonContentType, kConnectLimit, kHelloLimit, kMaxHelloAnswerBytes);
    const Answer answer = co_await std::move(posting);
    co_return answer.status == 403 && trimmed(answer.body) == kNotTrusted;
  } catch (const std::exception&) {
    co_return false;
  }
}

QCoro::Task<std::map<std::string, std::string>> SyncClient::listVaults() {
  json::object inner = wifiCommand(wifi_route::listVaults);
  const QByteArray body = co_await sendSealed(std::move(inner), kConnectLimit, std::nullopt, kListVaultsLimit);
  std::optional<std::map<std::string, std::string>> vaults;
  try {
    const json::value value = parseJson(std::string_view(body.constData(), body.size()));
    if (value.is_object()) {
      const OpenedEnvelope opened = session_->open(value.as_object());
      if (opened.message && wifiCommandRoute(*opened.message) == wifi_route::listVaults)
        if (const json::value* list = opened.message->if_contains("vaults"); list && list->is_object())
          vaults = parseWifiVaultList(list->as_object());
    }
  } catch (const Error&) {
  }
  if (!vaults) throw WifiTransportError("Invalid vault list from " + host_.toStdString());
  co_return std::move(*vaults);
}

QCoro::Task<bool> SyncClient::vaultSyncStart(WifiVaultSyncMode mode, std::string requestId, std::string vaultId) {
  // Temporaries never live across a co_await: g++ 12 destroys them twice.
  json::object inner = toJson(WifiSyncStartFields{std::move(requestId), std::move(vaultId), mode});
  const QByteArray body = co_await sendSealed(std::move(inner), kConnectLimit);
  co_return trimmed(body) == "OK";
}

QCoro::Task<bool> SyncClient::vaultSyncPayload(WifiVaultSyncMode mode, std::string requestId, std::string serVault,
                                               std::string vaultId, std::optional<std::string> wrappedTransferKey) {
  WifiPayloadToSend payload = prepareWifiPayload(WifiSyncPayloadFields{
      std::move(requestId), std::move(vaultId), mode, std::move(serVault), wrappedTransferKey.value_or(std::string())});
  json::object inner = std::move(payload.inner);
  const std::shared_ptr<InFlight> inFlight = inFlight_;
  while (inFlight->sendingPayload) {
    // Restarted at 0 when its turn comes; should it run out first, the
    // loop asks again.
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(std::chrono::hours(1));
    inFlight->payloadTurns.push_back(&turn);
    co_await turn;
  }
  const PayloadTurn holding(inFlight);
  const QByteArray body = co_await sendSealed(std::move(inner), kPayloadConnectLimit, std::move(payload));
  co_return trimmed(body) == "OK";
}

QCoro::Task<> SyncClient::vaultSyncResult(std::string requestId, bool success, std::string vaultId,
                                          std::optional<std::string> error) {
  json::object inner =
      toJson(WifiSyncResultFields{std::move(requestId), std::move(vaultId), success, std::move(error)});
  co_await sendSealed(std::move(inner), kConnectLimit);
}

QCoro::Task<> SyncClient::vaultSyncCancel(std::string requestId, std::string vaultId) {
  json::object inner = toJson(WifiSyncCancelFields{std::move(requestId), std::move(vaultId)});
  try {
    co_await sendSealed(std::move(inner), kConnectLimit);
  } catch (const Error&) {
  }
}

QCoro::Task<> SyncClient::stopSync(std::string reason) {
  json::object inner = wifiCommand(wifi_route::stopSync);
  if (!reason.empty()) inner["reason"] = reason;
  try {
    co_await sendSealed(std::move(inner), kConnectLimit);
  } catch (const Error&) {
  }
}

}  // namespace ostrel
