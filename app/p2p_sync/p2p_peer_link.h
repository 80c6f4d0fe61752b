#pragma once

// A session's link with one peer at a time: the WebRTC data channel, with
// the relay through the signalling server as fallback; the trust check of
// the peer's certificate (the owner asked about a device not trusted yet);
// the signed challenge both sides answer; and the channel protocol's
// receiving side. Nothing the peer sends is acted on before it is trusted
// and has proven its identity; until then every message but
// "peer_ui_ready" and the challenge itself is dropped. UI thread only.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/p2p_sync/p2p_session_state.h"
#include "app/signaling/p2p_session_busy.h"
#include "core/sync/channel_protocol.h"
#include "core/sync/peer_challenge.h"
#include "core/sync/peer_envelope.h"
#include "core/sync/trust_manager.h"
#include "core/utils/clock.h"
#include "platform/api/rtc_link.h"

namespace ostrel {

class AppLocalizations;
class P2pServerConnection;

// What a peer link asks of, and tells, the session that holds it.
class P2pPeerLinkHost {
 public:
  virtual bool isInitiator() const = 0;
  virtual bool peerLinkShown() const = 0;
  virtual bool failureShown() const = 0;
  virtual bool sessionClosed() const = 0;
  // The link's step for the status line; without a text, the state's own.
  virtual void showLinkState(P2pSessionState state, QString text) = 0;
  // No relay credentials: the link cannot be set up, the attempt ends.
  virtual void linkSetUpFailed() = 0;
  // The server announced a peer.
  virtual void peerArrived() = 0;
  // Why the link with an unproven peer is being given up (either side's word).
  virtual void peerTurnedDown(const QString& outcome) = 0;
  // That link is gone: the session goes back to the ways to meet.
  virtual void unprovenPeerDropped() = 0;

 protected:
  ~P2pPeerLinkHost() = default;
};

class P2pPeerLink : public QObject {
  Q_OBJECT
 public:
  struct Dependencies {
    P2pServerConnection* server = nullptr;  // signalling and the relay; must outlive the link
    TrustManager* trust = nullptr;          // reached on workers
    P2pSessionBusy* busy = nullptr;
    const Clock* clock = &Clock::system();
    std::shared_ptr<platform::RtcLinkFactory> rtc;
    // The catalogue of the texts that have a French form; English by default.
    std::function<const AppLocalizations&()> texts;
    std::function<std::shared_ptr<const DeviceIdentity>()> identity;
    // The link's ICE servers for a signalling server; raises when the relay
    // credentials cannot be had.
    std::function<QCoro::Task<platform::RtcConfiguration>(QString url, bool allowUntrusted)> iceConfiguration;
    std::chrono::milliseconds fallbackDelay{25'000};
    std::chrono::milliseconds peerUiReadyDelay{3'000};
    std::chrono::milliseconds proofTimeout{120'000};
  };

  P2pPeerLink(Dependencies dependencies, P2pPeerLinkHost& host, QObject* parent = nullptr);
  ~P2pPeerLink() override;
  P2pPeerLink(const P2pPeerLink&) = delete;
  P2pPeerLink& operator=(const P2pPeerLink&) = delete;

  const std::optional<QString>& peerDeviceId() const { return peerDeviceId_; }
  const std::optional<QString>& peerDeviceName() const { return peerDeviceName_; }
  bool peerUiReady() const { return peerUiReady_; }
  bool peerProven() const { return peerProven_; }
  bool isLinkOpen() const { return link_ && link_->isOpen(); }
  const std::optional<TrustedDevice>& peerRecord() const { return peerRecord_; }

  // A fresh link for the next peer through this server; false (the host
  // told) without relay credentials.
  QCoro::Task<bool> initialize(QString url, bool allowUntrusted);
  // The server's words about the peer.
  void onPeerJoined(const boost::json::value& payload);
  void handleDescription(const boost::json::value& payload, bool offer);
  void handleIceCandidate(const boost::json::value& payload);
  void onRelayed(const boost::json::value& payload);

  QCoro::Task<bool> answerTrustQuestion(bool trust, P2pTrustQuestion question);

  bool canSendToPeer() const;
  bool sendToPeer(const ChannelMessage& message);
  bool sendSealed(const json::object& inner);
  std::uint64_t bufferedAmount() const { return isLinkOpen() ? link_->bufferedAmount() : 0; }

  // Ends the link with the peer, telling it when asked to; nothing of it stays.
  // `reason`: told to the peer with the leave; empty for none.
  void endPeer(bool tellPeer, std::string_view reason = {});
  // Closes the channel (a peer may stay known, as while the server is gone).
  void closeLink();
  // The server is gone or another chosen: the peer it announced is forgotten.
  void forgetPeer();
  void stopTimers();
  void refreshBusy();

 signals:
  void changed();
  void toast(const QString& text, P2pToastKind kind);
  void trustQuestion(const P2pTrustQuestion& question);
  void trustQuestionWithdrawn();
  void messageReceived(ChannelMessageType type, const json::object& message);
  void chunkReceived(const QString& type, const QString& transferId, qint64 chunkIndex, bool isLast,
                     const QByteArray& payload);
  void sealedMessageReceived(ChannelMessageType type, const json::object& message);
  void unknownTextReceived(const QString& text);
  void channelBufferLow();
  void peerLinkEnded();

 private:
  std::shared_ptr<const DeviceIdentity> identity() const { return d_.identity ? d_.identity() : nullptr; }
  bool emitEvent(const QString& event, boost::json::object payload);
  bool emitEvent(const QString& event);
  platform::RtcLinkCallbacks linkCallbacks();
  void onLinkState(platform::RtcLinkState state);
  void applyFallbackIfPossible();
  void onWatchdog();
  void linkUp();
  QCoro::Task<> validatePeerTrust();
  QCoro::Task<> trustEstablished();
  // Ends the link with an unproven peer on this side, after telling it why
  // (a reason of the "peer_rejected" message).
  void rejectPeer(const QString& text, const char* reason);
  void onPeerRejected(const json::object& message);
  void onProofTimeout();
  // The peer changed or left: verdicts and questions about it go void.
  void peerChanged();
  DtlsFingerprints linkFingerprints() const;
  void onChannelMessage(ChannelMessage message);
  bool dispatchDecoded(const json::object& message, int depth);
  void onChallenge(const json::object& message);
  void onChallengeResponse(const json::object& message);
  void announceReadyForVaultDisplay();

  Dependencies d_;
  P2pPeerLinkHost& host_;

  // peer
  std::optional<QString> peerDeviceId_;
  std::optional<QString> peerDeviceName_;
  std::optional<QString> peerFingerprint_;
  std::optional<QString> peerCertificate_;

  // link
  std::unique_ptr<platform::RtcLink> link_;
  int linkGeneration_ = 0;
  struct PendingCandidate {
    int mline = 0;
    std::string candidate;
  };
  std::vector<PendingCandidate> pendingCandidates_;
  QTimer watchdog_;
  QTimer peerUiReadyTimer_;
  QTimer proofTimer_;
  // Raised whenever the peer changes: a verdict reached after an await is
  // applied only to the peer it was reached for.
  int peerEpoch_ = 0;
  bool peerUiReady_ = false;
  bool trustDialogOpen_ = false;
  // The peer epoch a trust check runs for.
  std::optional<int> trustCheckingEpoch_;

  // proof
  std::unique_ptr<PeerChallenge> challenge_;
  std::optional<json::object> pendingChallengeResponse_;
  bool peerTrusted_ = false;
  bool peerProven_ = false;
  std::optional<TrustedDevice> peerRecord_;
  std::optional<PeerEnvelopeChannel> envelopes_;

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
