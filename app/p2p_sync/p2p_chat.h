#pragma once

// The chat and file sending of a peer-to-peer session, over the session's
// channel: chat lines sealed one by one for the proven peer, files offered,
// accepted into a folder the receiving user chose, streamed in chunk frames
// and acknowledged by the receiver once written. It holds the chat list the
// session screen shows; the screen asks the user and calls back.
//
// A received file is bounded by its announced size (itself capped), placed
// chunk by chunk by index, opened only when complete and authentic, and
// written under a safe name that replaces nothing. "Sent" means the peer
// wrote it. Every transfer ends when the peer goes.

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/p2p_sync/p2p_sync_session.h"
#include "core/sync/p2p_file_transfer.h"
#include "core/sync/p2p_records.h"

namespace ostrel {

struct P2pChatDependencies {
  // Reads the peer's trusted record for its X25519 key.
  TrustManager* trust = nullptr;
  const Clock* clock = &Clock::system();
  // The sender holds back while more than this waits on the data channel.
  std::uint64_t maxBufferedBytes = 1024 * 1024;
  // How often a held-back sender looks again; over the relay, which tells
  // nothing of its queue, the fixed step between chunks.
  std::chrono::milliseconds drainPoll{2};
  std::chrono::milliseconds relayStep{10};
  // The texts of the window the toasts are shown in; English when unset.
  std::function<const AppLocalizations&()> texts;
};

// The "received" member of the receiver's second "file_transfer_response":
// true once the file is written, false when it could not be.
inline constexpr std::string_view kFileReceivedKey = "received";

class P2pChat : public QObject {
  Q_OBJECT
 public:
  using Dependencies = P2pChatDependencies;

  P2pChat(P2pSyncSession* session, Dependencies dependencies, QObject* parent = nullptr);
  ~P2pChat() override;

  const std::vector<ChatMessage>& messages() const { return messages_; }
  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);

  // ---- the user's actions ----
  // A trimmed, non-blank text, sealed for the peer; false when nothing was sent.
  bool sendMessage(const QString& text);
  // Offers the file at `path` to the peer; the entry waits for its answer.
  void offerFile(const QString& path);
  // The receiving user's answer to fileOffered.
  void acceptFile(const QString& transferId, const QString& folder);
  void rejectFile(const QString& transferId);

  // Transfers in flight, both ways (for tests and the screen).
  std::size_t activeTransfers() const { return outgoing_.size() + incoming_.size(); }

 signals:
  void changed();
  void toast(const QString& text, P2pToastKind kind);
  // The peer offers a file: the screen asks the user, then calls acceptFile
  // with a folder or rejectFile.
  void fileOffered(const QString& transferId, const QString& fileName, qint64 fileSize);
  void scrollToEnd();

 private:
  struct Outgoing {
    QString fileName;
    Bytes sealed;
    std::size_t offset = 0;
    std::int64_t nextIndex = 0;
    bool streaming = false;
    bool awaitingReceipt = false;
  };
  struct Incoming {
    QString fileName;
    std::int64_t fileSize = 0;
    SecureBytes key;
    std::optional<IncomingFileChunks> chunks;  // once accepted
    QString folder;
  };

  void onMessage(ChannelMessageType type, const json::object& message);
  void onChunk(const QString& type, const QString& transferId, qint64 index, bool isLast, const QByteArray& payload);
  void onSessionChanged();
  void handleEncryptedMessage(const json::object& message);
  void handleFileTransferRequest(const json::object& message);
  void handleFileTransferResponse(const json::object& message);
  void pump();
  void finishIncoming(const QString& transferId);
  // `why`: already in the window's language.
  void failIncoming(const QString& transferId, const QString& why);
  void sendResponse(const QString& transferId, bool accepted, std::optional<bool> received = std::nullopt);
  void setStatus(const QString& transferId, bool sentByMe, FileTransferStatus status);
  void append(ChatMessage message);
  void dropTransfers();
  std::optional<Bytes> peerPublicKey();
  QString newTransferId() const;
  LocalDateTime now() const;

  P2pSyncSession* session_;
  Dependencies d_;
  std::vector<ChatMessage> messages_;
  bool expanded_ = false;
  std::map<QString, Outgoing> outgoing_;
  std::map<QString, Incoming> incoming_;
  QTimer pumpTimer_;
  std::optional<QString> peer_;
};

}  // namespace ostrel
