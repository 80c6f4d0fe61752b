/*
 * Speaks the bridge protocol on one connection: onBytes() feeds the decoder and passes each whole
 * frame to handleFrame(), which picks a handler by "op". A hello sets the two nonces and, for a
 * known extension, binds its pairing and session key. A pair frame needs those nonces and binds a
 * new key once the user accepts; an enc frame needs a bound key. Handlers are coroutines that may
 * resume after the session has ended or been destroyed, so they check for that before using
 * members again. Every reply leaves through writeOuter(), which drops it once the session has
 * ended.
 */
#include "app/bridge/extension_session.h"

#include <QPointer>
#include <QUuid>
#include <exception>
#include <string>

#include "app/bridge/extension_activity_log.h"
#include "app/bridge/extension_pair_coordinator.h"
#include "app/bridge/extension_pairing_store.h"
#include "app/bridge/extension_server.h"
#include "core/bridge/extension_crypto.h"
#include "core/bridge/extension_protocol.h"
#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

constexpr std::size_t kServerNonceSize = 32;
constexpr qint64 kReadChunk = 64 * 1024;

void sessionLog(const std::string& message) { log::warn("bridge", "[ExtensionSession] " + message); }

// The text under the key, none when absent; FormatError for another kind.
std::optional<std::string> optionalText(const json::object& frame, std::string_view key) {
  // Absent and null differ: a key that is there with a JSON null throws like a number would.
  const json::value* value = frame.if_contains(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw FormatError("\"" + std::string(key) + "\" is not a text");
  return std::string(value->get_string());
}

std::string defaultLabel(const std::string& browser) {
  if (browser == "chrome") return "Chrome";
  if (browser == "firefox") return "Firefox";
  if (browser == "edge") return "Edge";
  if (browser == "safari") return "Safari";
  if (browser == "brave") return "Brave";
  return "Browser";
}

json::object outer(std::string_view op) { return {{"v", 1}, {"op", op}}; }

// Without a reason the user said no; a reason names a check that failed before the user was asked.
json::object declined(std::optional<std::string_view> reason) {
  json::object ack = outer("pair_ack");
  ack["status"] = "declined";
  if (reason) ack["reason"] = *reason;
  return ack;
}

}  // namespace

ExtensionSession::ExtensionSession(QLocalSocket* socket, const ExtensionServerDependencies& deps, QObject* parent)
    : QObject(parent), socket_(socket), deps_(deps) {
  // The server made the socket as its own child; from here it is destroyed with the session.
  socket_->setParent(this);
  // Unread bytes stay in the kernel rather than here while reading waits.
  socket_->setReadBufferSize(kReadChunk);
  connect(socket_, &QLocalSocket::readyRead, this, &ExtensionSession::onBytes);
  connect(socket_, &QLocalSocket::bytesWritten, this, &ExtensionSession::onBytesWritten);
  connect(socket_, &QLocalSocket::disconnected, this, &ExtensionSession::close);
  connect(socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
    // A peer that hangs up also raises disconnected, which closes the session without a log line.
    if (error == QLocalSocket::PeerClosedError) return;
    sessionLog("error: " + socket_->errorString().toStdString());
    close();
  });
  idle_.setSingleShot(true);
  connect(&idle_, &QTimer::timeout, this, [this] {
    if (pairsWaiting_ > 0) {
      // The timer is single-shot, so it has to be started again to look once more after a full
      // period.
      touchIdle();
      return;
    }
    sessionLog("closing an idle connection");
    close();
  });
  idle_.start(deps_.greetingTimeoutMs);
}

ExtensionSession::~ExtensionSession() = default;

// ended_ is set first because disconnecting can emit disconnected at once, which calls close()
// again.
void ExtensionSession::close() {
  if (ended_) return;
  ended_ = true;
  idle_.stop();
  sessionKey_.reset();
  socket_->flush();
  socket_->disconnectFromServer();
  emit ended();
}

// By default a greeted session gets 15 minutes and any other 30 seconds. onBytes() calls this for
// whole frames only, so the bytes of an unfinished one do not extend the time.
void ExtensionSession::touchIdle() { idle_.start(greeted_ ? deps_.idleTimeoutMs : deps_.greetingTimeoutMs); }

void ExtensionSession::onBytes() {
  if (ended_ || heldForOutput_) return;
  QPointer<ExtensionSession> self(this);
  try {
    // A handler may close or even destroy the session during its first step, so both are checked
    // on each turn.
    while (self && !ended_) {
      if (socket_->bytesToWrite() > kMaxUnsentExtensionBytes) {
        // What stays unread (here and in the socket) waits; the client's
        // writes block once the kernel's buffer is full.
        heldForOutput_ = true;
        return;
      }
      // Frames already in the decoder are served before more is read, as one read may bring
      // several.
      if (std::optional<json::object> frame = decoder_.readFrame()) {
        // Not awaited: the task runs at once up to its first wait, then goes on by itself while
        // this loop takes the next frame.
        handleFrame(std::move(*frame));
        // After the handler's first step: a hello has marked the session greeted.
        if (self && !ended_) touchIdle();
        continue;
      }
      if (socket_->bytesAvailable() <= 0) return;
      const QByteArray bytes = socket_->read(kReadChunk);
      decoder_.add(std::string_view(bytes.constData(), size_t(bytes.size())));
    }
  } catch (const std::exception& e) {
    if (!self) return;
    sessionLog(std::string("framing error: ") + e.what());
    // Past a framing error the start of the next frame is unknown, so the session ends. The error
    // must be written before close(), after which writes are dropped.
    writeError("internal", "framing error");
    close();
  }
}

void ExtensionSession::onBytesWritten() {
  // Reading stops above 1 MiB unsent and resumes at 512 KiB or less, so it does not flip on and
  // off around one mark.
  if (!heldForOutput_ || ended_ || socket_->bytesToWrite() > kMaxUnsentExtensionBytes / 2) return;
  heldForOutput_ = false;
  // Called by hand because bytes that already arrived, or frames already in the decoder, raise no
  // new readyRead.
  onBytes();
}

QCoro::Task<> ExtensionSession::handleFrame(json::object frame) {
  QPointer<ExtensionSession> self(this);
  const json::value* op = frame.if_contains("op");
  // An op that is there but not a text is dropped without an answer.
  if (op && !op->is_string()) co_return;
  // A frame without "op" gets here with an empty name and is answered "Unknown outer op: null";
  // one with "op": null was dropped above.
  const std::string name = op ? std::string(op->get_string()) : std::string();
  try {
    // Each handler's task is named before it is awaited: GCC 12 destroys the
    // temporaries of a co_await expression twice.
    if (name == "hello") {
      QCoro::Task<> handling = handleHello(std::move(frame));
      co_await std::move(handling);
    } else if (name == "pair") {
      QCoro::Task<> handling = handlePair(std::move(frame));
      co_await std::move(handling);
    } else if (name == "enc") {
      QCoro::Task<> handling = handleEncrypted(std::move(frame));
      co_await std::move(handling);
    } else {
      writeError("unsupported", "Unknown outer op: " + (op ? name : std::string("null")));
    }
  } catch (const std::exception& e) {
    if (!self) co_return;
    sessionLog(std::string("handler error: ") + e.what());
    // The cause goes to the log only. The session stays open, since the framing is still intact.
    writeError("internal", "internal error");
  }
}

QCoro::Task<> ExtensionSession::handleHello(json::object frame) {
  QPointer<ExtensionSession> self(this);
  const std::optional<std::string> ext = optionalText(frame, "ext");
  clientNonce_ = optionalText(frame, "clientNonce");
  // Each hello makes a new nonce; its 32 bytes become 44 base64 characters.
  serverNonce_ = base64Encode(generateRandomBytes(kServerNonceSize));
  greeted_ = true;
  // A copy, because another hello may replace the member while the key is read; this ack carries
  // the nonce made for this hello.
  const std::string serverNonce = *serverNonce_;
  // An id no browser gives is known to no pairing; it is not looked up.
  const std::string id = ext.value_or("");
  const bool wellFormed = bridge::isWellFormedExtensionId(id);
  if (!wellFormed) sessionLog("hello from an ill-formed extension id (" + std::to_string(id.size()) + " bytes)");
  const bridge::PairedExtension* pairing = wellFormed ? deps_.pairings->byExtensionId(id) : nullptr;
  bool paired = false;
  if (pairing) {
    // Copied because the record may leave the list during the wait, and the pointer with it.
    const std::string pairingId = pairing->pairingId;
    QCoro::Task<std::optional<SecureBytes>> reading = deps_.pairings->sessionKey(pairingId);
    std::optional<SecureBytes> key = co_await std::move(reading);
    if (!self || ended_) co_return;
    // The pairing may have been revoked while the key was read.
    if (key && deps_.pairings->byPairingId(pairingId)) {
      pairingId_ = pairingId;
      sessionKey_ = std::move(key);
      seenNonces_.clear();
      deps_.pairings->touch(pairingId);
      paired = true;
    }
  }
  // Asked after the wait, so the ack gives the state at the time of the answer. No open vault
  // counts as locked too.
  const bool locked = deps_.noVaultOpen() || deps_.appLocked();
  json::object ack = outer("hello_ack");
  ack["paired"] = paired;
  ack["locked"] = locked;
  ack["appName"] = "Ostrel Vault";
  ack["appVersion"] = "1";
  ack["edition"] = "vault";
  ack["serverNonce"] = serverNonce;
  writeOuter(ack);
}

// Checks what can be refused without the user first, then asks, stores the pairing and only then
// answers. Most refusals are a pair_ack with a reason; an exception ends in handleFrame() as a
// general error.
QCoro::Task<> ExtensionSession::handlePair(json::object frame) {
  QPointer<ExtensionSession> self(this);
  const std::string ext = optionalText(frame, "ext").value_or("");
  const std::string browser = utils::oneShortLine(optionalText(frame, "browser").value_or("unknown"));
  const std::optional<std::string> givenLabel = optionalText(frame, "label");
  const std::string shownLabel = givenLabel ? utils::oneShortLine(*givenLabel) : std::string();
  // A label of the extension's own wins. Without one, browser "edge" gives "Edge" and a browser
  // not in the list gives "Browser".
  const std::string label = !shownLabel.empty() ? shownLabel : defaultLabel(browser);
  const std::string publicKeyText = optionalText(frame, "extPubkey").value_or("");

  // Both nonces come from a hello on this same connection, and the code the user compares is
  // computed from them.
  if (!clientNonce_ || !serverNonce_) {
    writeOuter(declined("handshake_order"));
    co_return;
  }
  // Stored, listed and matched as the pairing's identity: never cut, refused.
  if (!bridge::isWellFormedExtensionId(ext)) {
    sessionLog("declined a pairing: ill-formed extension id (" + std::to_string(ext.size()) + " bytes)");
    writeOuter(declined("bad_extension_id"));
    co_return;
  }
  // Nobody can compare codes on a locked screen, and one question at a time.
  if (deps_.appLocked()) {
    writeOuter(declined("locked"));
    co_return;
  }
  // Nothing waits between this check and the request below, so no other session on this thread can
  // ask in between.
  if (deps_.coordinator->busy()) {
    writeOuter(declined("busy"));
    co_return;
  }
  const std::optional<Bytes> publicKey = bridge::decodeX25519PublicKey(publicKeyText);
  if (!publicKey) {
    writeOuter(declined("bad_pubkey"));
    co_return;
  }
  const std::optional<Bytes> clientNonce = base64Decode(*clientNonce_);
  const std::optional<Bytes> serverNonce = base64Decode(*serverNonce_);
  // The server's nonce was encoded here, so it is the client's that can fail. This is answered as
  // an internal error, not as a pair_ack.
  if (!clientNonce || !serverNonce) throw FormatError("a nonce is not base64");
  // Computed from the extension's public key and both nonces, values the extension holds too, so
  // it can show the same code.
  const std::string sas = bridge::computeSasFingerprint(*publicKey, *clientNonce, *serverNonce);

  // What the answer needs outlives this connection: a connection that ends
  // while the dialog is open still gets its pairing stored when the user
  // accepts; only the answer is lost.
  QPointer<ExtensionPairingStore> pairings(deps_.pairings);
  QPointer<ExtensionActivityLog> activity(deps_.activity);
  const Clock* clock = deps_.clock;
  // Keeps the idle timer from closing the connection while the user decides. Each way out below
  // must count down again, or the session would never time out.
  ++pairsWaiting_;
  bool accepted = false;
  try {
    QCoro::Task<bool> asking = deps_.coordinator->requestUserDecision(ExtensionPairRequest{ext, browser, label, sas});
    accepted = co_await std::move(asking);
  } catch (...) {
    if (self) --pairsWaiting_;
    throw;
  }
  if (self) --pairsWaiting_;
  if (!pairings || !activity) co_return;
  // Read after the wait: the record and the activity entry carry the time of the answer, not of
  // the request.
  const std::int64_t now = clock->nowMs();
  if (!accepted) {
    activity->record(
        {now, bridge::ExtensionActivityKind::deny, "-", label, std::nullopt, std::nullopt, "pair_declined"});
    if (self) writeOuter(declined(std::nullopt));
    co_return;
  }
  SecureBytes key = generateRandomSecureBytes(bridge::kSessionKeySize);
  // Wrapped before anything is stored, so that a failure here leaves no pairing behind.
  const std::string wrapped = bridge::wrapSessionKeyForExtension(key, *publicKey);
  const std::string pairingId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  bridge::PairedExtension record{pairingId, ext, browser, label, publicKeyText, now, now};
  QCoro::Task<> storing = pairings->add(record, key.clone());
  // The ack follows only once key and record are stored. A failure is thrown from here, and the
  // extension gets an error instead of an acceptance.
  co_await std::move(storing);
  if (activity)
    activity->record(
        {now, bridge::ExtensionActivityKind::pair, pairingId, label, std::nullopt, std::nullopt, "pair_accepted"});
  if (!self || ended_) co_return;
  pairingId_ = pairingId;
  sessionKey_ = std::move(key);
  // Nonces count only under the key they were used with, and this key is new.
  seenNonces_.clear();
  json::object ack = outer("pair_ack");
  ack["status"] = "accepted";
  ack["pairingId"] = pairingId;
  ack["sessionKey"] = wrapped;
  ack["sasFingerprint"] = sas;
  writeOuter(ack);
}

QCoro::Task<> ExtensionSession::handleEncrypted(json::object frame) {
  if (!pairingId_ || !sessionKey_) {
    writeError("unpaired", "not paired");
    co_return;
  }
  // Looked up for each frame, so a revoked pairing is refused at its next request though the
  // session still holds the key.
  const bridge::PairedExtension* pairing = deps_.pairings->byPairingId(*pairingId_);
  if (!pairing) {
    unbind();
    writeError("unpaired", "not paired");
    co_return;
  }
  const std::optional<std::string> n = optionalText(frame, "n");
  const std::optional<std::string> ct = optionalText(frame, "ct");
  if (!n || !ct) {
    // The request's id is inside the sealed text, which cannot be opened here, so "0" stands in
    // for it.
    writeEncrypted(bridge::ExtensionResponse::failure("unsupported", "missing n/ct").toJson("0"));
    co_return;
  }
  std::optional<json::object> request = bridge::openJson(*ct, *n, *sessionKey_);
  if (!request) {
    writeError("unsupported", "decryption failed");
    co_return;
  }
  // A frame sent again by someone on the path is not served twice.
  if (!seenNonces_.insert(*n).second) {
    writeError("unsupported", "replayed frame");
    co_return;
  }
  // Request 65536 under one binding is still served; the next one closes the session without an
  // answer.
  if (seenNonces_.size() > kMaxSeenNonces) {
    sessionLog("too many requests on one session; the extension must greet again");
    close();
    co_return;
  }
  const std::string id = optionalText(*request, "id").value_or("0");
  // A copy, because the list may change while the prompt waits.
  const bridge::PairedExtension current = *pairing;
  // The answer to an unlock request waits until the window is in front.
  bool prompted = false;
  if (bridge::ExtensionRequestHandler::asksToUnlock(*request) && deps_.promptUnlock) {
    QPointer<ExtensionSession> self(this);
    QCoro::Task<bool> prompting = deps_.promptUnlock();
    // Without promptUnlock this step is skipped, and the handler is told that nothing was
    // prompted.
    prompted = co_await std::move(prompting);
    if (!self || ended_) co_return;
  }
  const bridge::ExtensionResponse response = deps_.handler->handle(current, *request, prompted);
  deps_.pairings->touch(current.pairingId);
  writeEncrypted(response.toJson(id));
}

// Pairing, key and seen nonces belong together and go together. The nonces of the hello stay, so a
// pair frame may follow without a new greeting.
void ExtensionSession::unbind() {
  pairingId_.reset();
  sessionKey_.reset();
  seenNonces_.clear();
}

void ExtensionSession::writeOuter(const json::object& message) {
  if (ended_) return;
  // A message that cannot be encoded is logged and lost rather than thrown, since writeError()
  // also runs inside catch blocks.
  try {
    const Bytes frame = bridge::encodeFrame(message);
    socket_->write(reinterpret_cast<const char*>(frame.data()), qint64(frame.size()));
  } catch (const std::exception& e) {
    sessionLog(std::string("write error: ") + e.what());
  }
}

void ExtensionSession::writeEncrypted(const json::object& message) {
  // unbind() or close() may have dropped the key while a handler waited; the answer is then
  // dropped too, not sent unsealed.
  if (!sessionKey_) return;
  const bridge::SealedEnvelope sealed = bridge::sealJson(message, *sessionKey_);
  json::object frame = outer("enc");
  frame["n"] = sealed.n;
  frame["ct"] = sealed.ct;
  writeOuter(frame);
}

// Goes out unsealed, because it must also reach an extension that has no key yet or whose key does
// not match.
void ExtensionSession::writeError(std::string_view code, std::string_view message) {
  json::object frame = outer("error");
  frame["error"] = json::object{{"code", code}, {"message", message}};
  writeOuter(frame);
}

}  // namespace ostrel

#include "core/utils/text.h"
#include "moc_extension_session.cpp"
