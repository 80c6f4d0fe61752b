/*
 * Carries the chat lines and file transfers between this device and the one peer of a
 * P2pSyncSession. Messages from the session are dispatched by type and file chunks go to the
 * transfer with their id, while the view calls in to send text and to offer, accept or reject
 * files. Text and files are sealed with the peer's public key before they leave. An outgoing file
 * waits for acceptance, is streamed by pump() and then waits for the receiver's receipt; an
 * incoming one is collected in memory, opened and saved when its last chunk is in. When the peer
 * changes, the transfers end as failed and the chat is emptied.
 */
#include "app/p2p_sync/p2p_chat.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/peer_public_key.h"
#include "app/ui/error_toast.h"
#include "core/crypto/sync_transfer_crypto.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/sharing/received_file_save.h"
#include "core/sync/app_logger.h"
#include "core/sync/peer_envelope.h"
#include "core/utils/files.h"

namespace ostrel {
namespace {

// For fields a message cannot do without. The FormatError ends in onMessage, which then shows the
// whole message as a chat line.
std::string text(const json::object& message, std::string_view key) {
  const std::optional<std::string> value = optString(message, key);
  if (!value) throw FormatError(std::string(key) + " missing");
  return *value;
}

}  // namespace

P2pChat::P2pChat(P2pSyncSession* session, Dependencies dependencies, QObject* parent)
    : QObject(parent), session_(session), d_(std::move(dependencies)) {
  // Later code calls d_.texts() without checking it, so an unset function is replaced by one that
  // returns the English texts.
  if (!d_.texts) d_.texts = []() -> const AppLocalizations& { return AppLocalizations::lookup(QStringLiteral("en")); };
  // Single shot, because pump() decides on each run whether another one is needed and starts the
  // timer itself.
  pumpTimer_.setSingleShot(true);
  connect(&pumpTimer_, &QTimer::timeout, this, [this] { pump(); });
  connect(session_, &P2pSyncSession::messageReceived, this,
          [this](ChannelMessageType type, const json::object& message) { onMessage(type, message); });
  connect(session_, &P2pSyncSession::chunkReceived, this, &P2pChat::onChunk);
  connect(session_, &P2pSyncSession::unknownTextReceived, this, [this](const QString& line) {
    ChatMessage message;
    message.text = line.toStdString();
    message.timestamp = now();
    append(std::move(message));
  });
  connect(session_, &P2pSyncSession::changed, this, [this] { onSessionChanged(); });
  // Remembers the peer already connected, so that a later change signal for the same peer does not
  // clear the chat.
  peer_ = session_->peerDeviceId();
}

P2pChat::~P2pChat() = default;

// The clock counts milliseconds and the timestamp takes microseconds: 1500 ms becomes 1500000.
LocalDateTime P2pChat::now() const { return LocalDateTime::fromEpochMicros(d_.clock->nowMs() * 1000); }

void P2pChat::setExpanded(bool expanded) {
  if (expanded_ == expanded) return;
  expanded_ = expanded;
  emit changed();
}

void P2pChat::append(ChatMessage message) {
  messages_.push_back(std::move(message));
  // Set directly rather than through setExpanded, so that a new line causes one changed signal and
  // not two. That signal goes out before scrollToEnd, so a directly connected view knows the new
  // line when it is asked to scroll.
  expanded_ = true;
  emit changed();
  emit scrollToEnd();
}

// The direction is part of the lookup because each device makes its ids from its own clock, so an
// offer sent and one received can share an id. The first match is updated; without a match nothing
// is emitted.
void P2pChat::setStatus(const QString& transferId, bool sentByMe, FileTransferStatus status) {
  const std::string id = transferId.toStdString();
  for (ChatMessage& message : messages_) {
    if (message.isFile && message.isSentByMe == sentByMe && message.transferId == id) {
      message = message.withStatus(status);
      emit changed();
      return;
    }
  }
}

// The peer's key from its trusted record, never from what it announced.
std::optional<Bytes> P2pChat::peerPublicKey() {
  // Gives no key when there is no peer or trust store, when reading the record throws, or when the
  // record yields none. A notice that comes with the result is shown whether or not a key was
  // found.
  const std::optional<QString> peer = session_->peerDeviceId();
  if (!peer || !d_.trust) return std::nullopt;
  std::optional<TrustedDevice> record;
  try {
    record = d_.trust->getTrustedDevice(peer->toStdString());
  } catch (const std::exception&) {
    AppLogger::error("Error getting peer public key");
    return std::nullopt;
  }
  PeerPublicKey found = peerPublicKeyOf(record);
  if (!found.notice.isEmpty()) emit toast(found.notice, P2pToastKind::info);
  return std::move(found.key);
}

// ---- chat lines ----

bool P2pChat::sendMessage(const QString& input) {
  const QString trimmed = input.trimmed();
  if (trimmed.isEmpty()) return false;
  // A reachable peer is not enough: it must also be proven before text is sealed and sent to it.
  if (!session_->canSendToPeer() || !session_->peerProven()) {
    emit toast(d_.texts().p2pNotConnectedToPeer(), P2pToastKind::info);
    return false;
  }
  const std::optional<Bytes> key = peerPublicKey();
  if (!key) {
    emit toast(QStringLiteral("Cannot encrypt message: Peer public key not available"), P2pToastKind::info);
    return false;
  }
  const std::string utf8 = trimmed.toStdString();
  const std::optional<SealedPeerEnvelope> sealed = sealForPeer(asBytes(utf8), *key);
  if (!sealed) {
    emit toast(QStringLiteral("Error encrypting message"), P2pToastKind::info);
    return false;
  }
  json::object message{{"type", "encrypted_message"},
                       {"encryptedText", sealed->ciphertext},
                       {"iv", sealed->iv},
                       {"encryptedEncryptionKey", sealed->wrappedKey}};
  // The own line is built from the plain text here, since the message that goes out holds it in
  // sealed form.
  ChatMessage line;
  line.text = utf8;
  line.timestamp = now();
  line.isSentByMe = true;
  append(std::move(line));
  session_->sendToPeer(ChannelMessage::ofText(toJsonText(message)));
  return true;
}

void P2pChat::handleEncryptedMessage(const json::object& message) {
  std::optional<std::string> ciphertext, iv, wrapped;
  // Caught here rather than in onMessage, whose fallback would put the raw message with its
  // ciphertext into the chat.
  try {
    ciphertext = optString(message, "encryptedText");
    iv = optString(message, "iv");
    wrapped = optString(message, "encryptedEncryptionKey");
  } catch (const std::exception& e) {
    emit toast(d_.texts().p2pChatDecryptFailed(errorToastText(e, d_.texts())), P2pToastKind::info);
    return;
  }
  if (!ciphertext || !iv || !wrapped) {
    emit toast(QStringLiteral("Error: Invalid encrypted message format"), P2pToastKind::info);
    return;
  }
  const auto identity = session_->deviceIdentity();
  // Without a device identity there is no private key to open with, which is reported like a
  // failed decryption.
  const std::optional<SecureBytes> plain =
      identity ? openFromPeer(*ciphertext, *iv, identity->x25519Private, *wrapped) : std::nullopt;
  if (!plain) {
    emit toast(QStringLiteral("Error: Failed to decrypt message"), P2pToastKind::info);
    return;
  }
  const QByteArray bytes(reinterpret_cast<const char*>(plain->data()), static_cast<qsizetype>(plain->size()));
  QString decoded = QString::fromUtf8(bytes);
  // fromUtf8 does not fail on bad input but puts in replacement characters, so encoding again
  // reveals it: a lone byte FF comes back as EF BF BD and the message is refused.
  if (decoded.toUtf8() != bytes) {
    emit toast(d_.texts().p2pChatDecryptFailed(d_.texts().p2pChatInvalidUtf8()), P2pToastKind::info);
    return;
  }
  ChatMessage line;
  line.text = decoded.toStdString();
  line.timestamp = now();
  append(std::move(line));
}

// ---- files: sending ----

QString P2pChat::newTransferId() const {
  // Milliseconds, as peers expect; two offers in one millisecond take the next free one.
  std::int64_t id = d_.clock->nowMs();
  while (outgoing_.contains(QString::number(id))) ++id;
  // For example, at clock value 5000 with 5000 and 5001 still in outgoing_, the new id is 5002.
  return QString::number(id);
}

void P2pChat::offerFile(const QString& path) {
  if (!session_->canSendToPeer() || !session_->peerProven()) {
    emit toast(d_.texts().p2pNotConnectedToPeer(), P2pToastKind::info);
    return;
  }
  const std::optional<Bytes> key = peerPublicKey();
  if (!key) {
    emit toast(QStringLiteral("Cannot encrypt file: peer public key not available"), P2pToastKind::error);
    return;
  }
  const QFileInfo info(path);
  if (!info.exists() || !info.isFile()) {
    emit toast(QStringLiteral("File not found"), P2pToastKind::info);
    return;
  }
  // Checked on the file's metadata, before the whole file is read into memory and sealed.
  if (!isAcceptableP2pFileSize(info.size())) {
    emit toast(d_.texts().p2pChatSelectFileFailed(d_.texts().p2pChatFileTooLarge()), P2pToastKind::info);
    return;
  }
  try {
    const Bytes plain = utils::readFile(path.toStdString());
    std::optional<SealedFile> sealed = sealFileForPeer(plain, *key);
    if (!sealed) {
      emit toast(QStringLiteral("Error encrypting file"), P2pToastKind::error);
      return;
    }
    const QString id = newTransferId();
    const QString name = info.fileName();
    // This is the size of the plain file; the chunks sent later carry the sealed bytes.
    const auto size = static_cast<std::int64_t>(plain.size());
    // Recorded before the request goes out, so that a reply finds its transfer. Only the sealed
    // bytes are moved from the result; its wrappedKey is still read below.
    outgoing_[id] = Outgoing{name, std::move(sealed->sealed)};
    session_->sendToPeer(ChannelMessage::ofText(toJsonText(json::object{{"type", "file_transfer_request"},
                                                                        {"transferId", id.toStdString()},
                                                                        {"fileName", name.toStdString()},
                                                                        {"fileSize", size},
                                                                        {"wrappedKey", sealed->wrappedKey}})));
    ChatMessage entry;
    entry.timestamp = now();
    entry.isSentByMe = true;
    entry.isFile = true;
    entry.fileName = name.toStdString();
    entry.fileSize = size;
    entry.transferId = id.toStdString();
    entry.status = FileTransferStatus::pending;
    append(std::move(entry));
  } catch (const std::exception& e) {
    emit toast(d_.texts().p2pChatSelectFileFailed(errorToastText(e, d_.texts())), P2pToastKind::info);
  }
}

// Handles both answers a receiver gives under one message type: the reply to the offer and, later,
// the receipt that says whether the file was written. The "received" value tells them apart. The
// entry leaves outgoing_ on a rejection or a receipt that counts.
void P2pChat::handleFileTransferResponse(const json::object& message) {
  const QString id = QString::fromStdString(text(message, "transferId"));
  const std::optional<bool> accepted = optBool(message, "accepted");
  if (!accepted) throw FormatError("accepted missing");
  const auto found = outgoing_.find(id);
  if (found == outgoing_.end()) {
    log::warn("p2p", "Transfer not found: " + id.toStdString());
    return;
  }
  Outgoing& transfer = found->second;
  if (!*accepted) {
    // The erase ends the life of what found and transfer refer to, so the code after it works with
    // id alone.
    outgoing_.erase(found);
    setStatus(id, true, FileTransferStatus::rejected);
    emit toast(QStringLiteral("File transfer was rejected"), P2pToastKind::error);
    return;
  }
  if (const std::optional<bool> received = optBool(message, kFileReceivedKey)) {
    // The receiver's word on the written file; only this makes it "Sent".
    if (*received && !transfer.awaitingReceipt) return;  // not all of it went out yet
    outgoing_.erase(found);
    setStatus(id, true, *received ? FileTransferStatus::completed : FileTransferStatus::failed);
    return;
  }
  if (transfer.streaming || transfer.awaitingReceipt) return;  // a repeated acceptance
  transfer.streaming = true;
  setStatus(id, true, FileTransferStatus::accepted);
  pump();
}

// Sends chunks while the channel's queue is short; over the relay one step at a time.
void P2pChat::pump() {
  if (!session_->canSendToPeer()) return;  // the peer is gone: onSessionChanged ends the transfers
  // With the direct link closed but the peer still reachable, chunks go over the relay, where
  // pacing comes from a timer instead of the channel's queue length.
  const bool relayed = !session_->isLinkOpen();
  for (auto& [id, transfer] : outgoing_) {
    if (!transfer.streaming) continue;
    while (transfer.offset < transfer.sealed.size()) {
      if (!relayed && session_->channelBufferedAmount() > d_.maxBufferedBytes) {
        // Progress is kept in the transfer's offset and nextIndex, so the next run goes on where
        // this one stopped. Returning, rather than trying the next transfer, keeps the queue from
        // growing further.
        pumpTimer_.start(d_.drainPoll);
        return;
      }
      // If the limit were 100 bytes, a sealed file of 250 would go as 100, 100 and 50; at offset
      // 200 the sum reaches 250, which marks the third chunk as last.
      const std::size_t length = std::min(kChunkPayloadMaxBytes, transfer.sealed.size() - transfer.offset);
      const bool last = transfer.offset + length == transfer.sealed.size();
      const ByteView chunk(transfer.sealed.data() + transfer.offset, length);
      if (!session_->sendToPeer(ChannelMessage::ofBytes(
              encodeChunkFrame(kFileChunkType, id.toStdString(), transfer.nextIndex, last, chunk))))
        return;
      // Moved on after the send succeeded, so a chunk the session did not take is still the next
      // one due.
      transfer.offset += length;
      ++transfer.nextIndex;
      if (relayed && !last) {
        pumpTimer_.start(d_.relayStep);
        return;
      }
    }
    // All chunks are out, but the transfer stays in the map until the receipt comes; a positive
    // receipt before this point is ignored.
    transfer.streaming = false;
    transfer.awaitingReceipt = true;
    // Swapping with an empty buffer releases the sealed bytes now, where clear() would keep the
    // capacity while waiting for the receipt.
    Bytes().swap(transfer.sealed);
  }
}

// ---- files: receiving ----

void P2pChat::handleFileTransferRequest(const json::object& message) {
  const QString id = QString::fromStdString(text(message, "transferId"));
  const QString name = QString::fromStdString(text(message, "fileName"));
  const std::optional<std::int64_t> size = optInt64(message, "fileSize");
  if (!size) throw FormatError("fileSize missing");
  const std::optional<std::string> wrapped = optString(message, "wrappedKey");
  const auto identity = session_->deviceIdentity();
  // The content key is unwrapped before the user is asked, so an offer that could not be decrypted
  // is turned down at once. A missing wrapped key, a missing identity and a key of the wrong
  // length all end the same way.
  std::optional<SecureBytes> key;
  if (wrapped && identity) key = unwrapKeyFromPeer(*wrapped, identity->x25519Private);
  if (!key || key->size() != kEnvelopeContentKeySize) {
    emit toast(QStringLiteral("Cannot verify file encryption; rejecting transfer"), P2pToastKind::error);
    sendResponse(id, false);
    return;
  }
  if (incoming_.contains(id)) {
    // The id names the transfer running already; a second one would mix their chunks.
    log::warn("p2p", "Refused a file offer under a transfer id in use: " + id.toStdString());
    sendResponse(id, false);
    return;
  }
  if (!isAcceptableP2pFileSize(*size)) {
    emit toast(QStringLiteral("Refused a file larger than 256 MB"), P2pToastKind::error);
    sendResponse(id, false);
    return;
  }
  // The chunk collector stays empty until the user accepts; acceptFile and onChunk read that as
  // "not answered yet".
  incoming_[id] = Incoming{name, *size, std::move(*key), std::nullopt, {}};
  ChatMessage entry;
  entry.timestamp = now();
  entry.isFile = true;
  entry.fileName = name.toStdString();
  entry.fileSize = *size;
  entry.transferId = id.toStdString();
  entry.status = FileTransferStatus::pending;
  append(std::move(entry));
  // Emitted last, so a listener that answers at once through acceptFile or rejectFile finds both
  // the transfer and its chat entry.
  emit fileOffered(id, name, *size);
}

// Leaving out received makes this the answer to an offer. With it, the message is the receipt that
// closes the sender's side.
void P2pChat::sendResponse(const QString& transferId, bool accepted, std::optional<bool> received) {
  json::object response{
      {"type", "file_transfer_response"}, {"transferId", transferId.toStdString()}, {"accepted", accepted}};
  if (received) response[kFileReceivedKey] = *received;
  session_->sendToPeer(ChannelMessage::ofText(toJsonText(response)));
}

void P2pChat::rejectFile(const QString& transferId) {
  incoming_.erase(transferId);
  sendResponse(transferId, false);
  setStatus(transferId, false, FileTransferStatus::rejected);
}

void P2pChat::acceptFile(const QString& transferId, const QString& folder) {
  const auto found = incoming_.find(transferId);
  if (found == incoming_.end() || found->second.chunks) return;  // gone with the peer, or answered
  if (folder.isEmpty()) {
    emit toast(QStringLiteral("No folder selected. File transfer cancelled."), P2pToastKind::info);
    // rejectFile erases the entry that found points to, so the function must return right after
    // it.
    rejectFile(transferId);
    return;
  }
  // The collector and folder are set before the acceptance goes out, because chunks that arrive
  // without a collector are dropped.
  found->second.chunks.emplace(found->second.fileSize);
  found->second.folder = folder;
  sendResponse(transferId, true);
  setStatus(transferId, false, FileTransferStatus::accepted);
}

void P2pChat::onChunk(const QString& type, const QString& transferId, qint64 index, bool isLast,
                      const QByteArray& payload) {
  if (type != QLatin1String(kFileChunkType.data(), static_cast<qsizetype>(kFileChunkType.size()))) return;
  const auto found = incoming_.find(transferId);
  // Covers chunks for an offer not accepted yet as well as stragglers of a transfer that has
  // already failed and been removed.
  if (found == incoming_.end() || !found->second.chunks) {
    log::warn("p2p", "Transfer not found for chunk: " + transferId.toStdString());
    return;
  }
  const ByteView bytes(reinterpret_cast<const std::uint8_t*>(payload.constData()),
                       static_cast<std::size_t>(payload.size()));
  // The collector judges each chunk by index, last flag and content. Once it refuses one, the
  // whole transfer fails, as there is no request to send a chunk again.
  switch (found->second.chunks->add(index, isLast, bytes)) {
    case IncomingFileChunks::Outcome::accepted:
      return;
    case IncomingFileChunks::Outcome::complete:
      finishIncoming(transferId);
      return;
    case IncomingFileChunks::Outcome::refused:
      failIncoming(transferId, d_.texts().p2pChatFileDamaged());
      return;
  }
}

// Expects the transfer to exist with its collector, which onChunk has just checked; found is used
// without a test. An exception while opening or saving leads to failIncoming.
void P2pChat::finishIncoming(const QString& transferId) {
  const auto found = incoming_.find(transferId);
  Incoming& transfer = found->second;
  try {
    const SecureBytes plain = openSyncTransferPayload(transfer.chunks->sealed(), transfer.key);
    const std::filesystem::path written =
        saveReceivedFile(transfer.folder.toStdString(), transfer.fileName.toStdString(), plain);
    // Copied before the erase, because transfer refers into the entry. The name comes from the
    // path actually written, not from the offer.
    const QString folder = transfer.folder;
    const QString name = QString::fromStdString(written.filename().string());
    incoming_.erase(found);
    setStatus(transferId, false, FileTransferStatus::completed);
    // Sent after the file is saved, since the sender marks the transfer completed on this receipt.
    sendResponse(transferId, true, true);
    emit toast(QStringLiteral("File saved: ") + name + QStringLiteral("\nLocation: ") + folder, P2pToastKind::info);
  } catch (const std::exception& e) {
    failIncoming(transferId, errorToastText(e, d_.texts()));
  }
}

void P2pChat::failIncoming(const QString& transferId, const QString& why) {
  incoming_.erase(transferId);
  setStatus(transferId, false, FileTransferStatus::failed);
  // Accepted stays true with received false, so the sender shows the transfer as failed; accepted
  // false would show it as rejected.
  sendResponse(transferId, true, false);
  emit toast(d_.texts().p2pChatSaveFileFailed(why), P2pToastKind::info);
}

// ---- the session ----

void P2pChat::onMessage(ChannelMessageType type, const json::object& message) {
  // Handlers may throw on missing fields; catching here keeps the exception from passing into the
  // signal that delivered the message.
  try {
    switch (type) {
      case ChannelMessageType::encryptedMessage:
        handleEncryptedMessage(message);
        break;
      case ChannelMessageType::fileTransferRequest:
        handleFileTransferRequest(message);
        break;
      case ChannelMessageType::fileTransferResponse:
        handleFileTransferResponse(message);
        break;
      default:
        break;
    }
  } catch (const std::exception&) {
    // A message missing what its type needs is shown as it came.
    ChatMessage line;
    line.text = toJsonText(message);
    line.timestamp = now();
    append(std::move(line));
  }
}

void P2pChat::onSessionChanged() {
  const std::optional<QString> peer = session_->peerDeviceId();
  // The session signals other changes too, and those must leave chat and transfers alone. Losing
  // the peer counts as a change, as the id then becomes empty.
  if (peer == peer_) return;
  peer_ = peer;
  dropTransfers();
  if (!messages_.empty()) {
    messages_.clear();
    emit changed();
  }
}

// Nothing can finish without the peer: every transfer ends, no file is written.
void P2pChat::dropTransfers() {
  // Stopped first, so that no delayed pump() runs for the old peer. The statuses are set before
  // the maps are cleared, because the ids come from them.
  pumpTimer_.stop();
  for (const auto& [id, transfer] : outgoing_) setStatus(id, true, FileTransferStatus::failed);
  for (const auto& [id, transfer] : incoming_) setStatus(id, false, FileTransferStatus::failed);
  outgoing_.clear();
  incoming_.clear();
}

}  // namespace ostrel

#include "moc_p2p_chat.cpp"
