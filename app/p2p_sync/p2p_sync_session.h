#pragma once

// One peer-to-peer sync session through one signalling server at a time:
// the server chosen and the status line, and the parts it holds: the
// server connection (P2pServerConnection), the trusted devices online
// (P2pDeviceAvailability), the ways to meet a peer (P2pCodeSession by code,
// P2pSyncRequests by direct request) and the link with the peer and its
// trust (P2pPeerLink). The session screen shows it and forwards the user's
// actions. The status line is a text for the user (some of its texts are
// localised); the decisions are taken on the state it stands for.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/p2p_sync/p2p_code_session.h"
#include "app/p2p_sync/p2p_device_availability.h"
#include "app/p2p_sync/p2p_meeting.h"
#include "app/p2p_sync/p2p_peer_link.h"
#include "app/p2p_sync/p2p_server_connection.h"
#include "app/p2p_sync/p2p_signaling_server.h"
#include "app/p2p_sync/p2p_sync_requests.h"
#include "app/signaling/p2p_session_busy.h"
#include "app/signaling/socket_io_client.h"
#include "app/signaling/sync_incoming_request_coordinator.h"
#include "core/settings/settings.h"
#include "core/sync/channel_protocol.h"
#include "core/sync/p2p_join_qr_payload.h"
#include "core/sync/trust_manager.h"
#include "core/utils/clock.h"
#include "platform/api/rtc_link.h"

namespace ostrel {

class AppLocalizations;
class SignalingConnectionManager;

struct P2pSyncSessionDependencies {
  // The settings record of the settings service (the same object) and its save.
  std::function<std::shared_ptr<Settings>()> settings;
  std::function<void(std::shared_ptr<Settings>)> saveSettings;
  SignalingConnectionManager* signaling = nullptr;  // must outlive the session
  SyncIncomingRequestCoordinator* coordinator = nullptr;
  TrustManager* trust = nullptr;  // reached on workers
  P2pSessionBusy* busy = nullptr;
  // Certificates are checked against it.
  const Clock* clock = &Clock::system();
  std::shared_ptr<platform::RtcLinkFactory> rtc;
  // The catalogue of the texts that have a French form; English by default.
  std::function<const AppLocalizations&()> texts;
  // The link's ICE servers for a signalling server; raises when the relay
  // credentials cannot be had. By default fetched from the server.
  std::function<QCoro::Task<platform::RtcConfiguration>(QString url, bool allowUntrusted)> iceConfiguration;
  std::chrono::milliseconds fallbackDelay{25'000};
  std::chrono::milliseconds peerUiReadyDelay{3'000};
  std::chrono::milliseconds availabilityTimeout{6'000};
  std::chrono::milliseconds availabilitySpacing{5'000};
  // How long a linked peer may take to prove who it is (this side's own
  // trust dialog holds the clock) before the link is given up.
  std::chrono::milliseconds proofTimeout{120'000};
  // How long the server may take to answer a session being created or
  // joined; the question is asked once more, then the attempt is given up.
  std::chrono::milliseconds sessionAnswerTimeout{20'000};
  // How long a direct request waits for the other device's answer.
  std::chrono::milliseconds requestAnswerTimeout{60'000};
};

class P2pSyncSession : public QObject, private P2pPeerLinkHost, private P2pMeetingHost {
  Q_OBJECT
 public:
  using Dependencies = P2pSyncSessionDependencies;

  struct Inputs {
    QString signalingUrl;
    // From a scanned join code: the code waits in the field for the user to
    // join, and a signalingUrl missing from the settings is shown, stored
    // only when the user joins.
    QString initialJoinCode;
    QString pendingAcceptRequestId;
    QString pendingAcceptFingerprint;
  };

  P2pSyncSession(Dependencies dependencies, Inputs inputs, QObject* parent = nullptr);
  ~P2pSyncSession() override;
  P2pSyncSession(const P2pSyncSession&) = delete;
  P2pSyncSession& operator=(const P2pSyncSession&) = delete;

  // Registers with the coordinator and the manager, loads the settings and
  // connects to the selected server (after the current event).
  void start();

  // ---- what the screen shows ----
  const QString& status() const { return status_; }
  // What ended the last attempt when the other side or this one turned the
  // peer down; empty once a new attempt starts.
  const QString& outcome() const { return outcome_; }
  // The status line's localised text again, in the language the texts now give.
  void retranslate();
  P2pSessionState state() const { return state_; }
  // A peer link, direct or relayed, is up.
  bool peerLinkShown() const override;
  bool serverReady() const { return state_ == P2pSessionState::connectedToServer; }
  // The status tells of a failure: the view offers to reconnect.
  bool failureShown() const override;
  // The status is drawn red: an error state, or any text that holds "Error".
  bool errorShown() const;
  bool isJoining() const { return meeting_.joining; }
  bool isSyncRequestPending() const { return meeting_.requestPending; }
  const std::optional<QString>& syncRequestTargetId() const { return meeting_.requestTarget; }
  bool isCheckingAvailability() const { return availability_.isChecking(); }
  const std::optional<QString>& sessionCode() const { return meeting_.sessionCode; }
  const std::optional<QString>& selectedServerUrl() const override { return selectedServerUrl_; }
  std::vector<SignalingServer> servers() const;
  // The server of a scanned join code that is not in the settings: selected
  // and shown, and stored only when the user joins through it.
  const std::optional<QString>& unsavedScannedServer() const { return unsavedScannedServer_; }
  const std::optional<QString>& peerDeviceName() const { return link_.peerDeviceName(); }
  const std::optional<QString>& peerDeviceId() const { return link_.peerDeviceId(); }
  bool peerUiReady() const { return link_.peerUiReady(); }
  // The peer passed the challenge and is trusted: messages are acted on.
  bool peerProven() const { return link_.peerProven(); }
  bool isLinkOpen() const { return link_.isLinkOpen(); }
  // The proven peer's trusted record (its certificate holds its keys).
  const std::optional<TrustedDevice>& peerRecord() const { return link_.peerRecord(); }
  const std::vector<QString>& availableDeviceIds() const { return availability_.deviceIds(); }
  QString availableDeviceName(const QString& id) const { return availability_.deviceName(id); }
  bool canRefreshAvailability() const { return availability_.canRefresh(); }
  const std::vector<P2pChatLine>& chatLines() const { return chatLines_; }
  std::shared_ptr<const DeviceIdentity> deviceIdentity() const override { return deviceIdentity_; }
  // The join QR text of the current session code; empty without one.
  QString joinQrPayload() const;

  // ---- the user's actions ----
  void selectServer(const QString& url);
  QCoro::Task<> saveServer(SignalingServer server, std::optional<SignalingServer> existing);
  void reconnect() override;
  QCoro::Task<> startAsMaster() { return codes_.startAsMaster(); }
  // Joins with the code; through a scanned server not yet stored, stores it
  // first and joins once connected.
  QCoro::Task<> joinAsSlave(QString code) { return codes_.joinAsSlave(std::move(code)); }
  QCoro::Task<> sendSyncRequest(QString deviceId) { return requests_.send(std::move(deviceId)); }
  void cancelSyncRequest() { requests_.cancel(); }
  void cancelWaitingForSlave() { codes_.cancelWaitingForSlave(); }
  // `pressed`: the user's Refresh, told why when nothing can be asked.
  QCoro::Task<> refreshAvailableDevices(bool pressed = false) { return availability_.refresh(pressed); }
  // Selects a scanned join code's server (not stored yet when missing) and
  // puts its code in codeToJoin() for the user to join. False, with an error
  // toast, for a server missing from the settings that is not wss://.
  bool applyScannedJoinPayload(P2pSyncJoinQrPayload payload);
  // The code in the view's field; the session clears it when a session ends.
  const QString& codeToJoin() const { return meeting_.codeToJoin; }
  void setCodeToJoin(QString code) { meeting_.codeToJoin = std::move(code); }
  // Ends the peer link and tells the peer (why, when there is a reason it must hear).
  void disconnectPeer(std::string_view reason = {});
  // The device is no longer trusted (every device, for an empty id): a link
  // with it as a trusted peer ends at once, and the session says why.
  void endPeerNoLongerTrusted(const QString& deviceId);
  // The answer to trustQuestion; true once the device is stored as trusted
  // (the screen then offers to assign it a user).
  QCoro::Task<bool> answerTrustQuestion(bool trust, P2pTrustQuestion question) {
    return link_.answerTrustQuestion(trust, std::move(question));
  }
  // Ends everything: tells a linked peer, gives the socket back or closes it.
  void close();
  // Whether the screen is there to show an accepted request it takes (a
  // section of the shell that is not shown leaves it for a screen of its own).
  void setTakesRequests(std::function<bool()> takes) { requests_.setTakesRequests(std::move(takes)); }

  // ---- the channel, for the features that speak over it ----
  bool canSendToPeer() const { return link_.canSendToPeer(); }
  bool sendToPeer(const ChannelMessage& message) { return link_.sendToPeer(message); }
  // The object sealed for the proven peer; false when it cannot be sealed.
  bool sendSealed(const json::object& inner) { return link_.sendSealed(inner); }
  // Bytes queued on the open data channel (0 over the relay), for back-pressure.
  std::uint64_t channelBufferedAmount() const { return link_.bufferedAmount(); }

 signals:
  void changed();
  void toast(const QString& text, P2pToastKind kind);
  void trustQuestion(const P2pTrustQuestion& question);
  // The peer of the open trust question has gone: its dialog closes unanswered.
  void trustQuestionWithdrawn();
  // A feature message from the proven peer (vault, chat, file, user sync).
  void messageReceived(ChannelMessageType type, const json::object& message);
  void chunkReceived(const QString& type, const QString& transferId, qint64 chunkIndex, bool isLast,
                     const QByteArray& payload);
  // The same message, when it came inside a signed envelope of the proven
  // peer (emitted after messageReceived), for features that accept nothing else.
  void sealedMessageReceived(ChannelMessageType type, const json::object& message);
  // A text the protocol did not understand, shown as a received chat line.
  void unknownTextReceived(const QString& text);
  // The features' side of the link: the data channel's queue drained below
  // its low-water mark; the peer link ended (exchanges in flight are void).
  void channelBufferLow();
  void peerLinkEnded();

 private:
  // ---- the server ----
  // Without a text, the state's own (English) text.
  void setStatus(P2pSessionState state, QString text = {});
  void resetStatus() override;
  void refreshSessionBusy();
  void initializeSocket();
  bool serverStaysConnected(const QString& url) const;
  void onServerEvent(const QString& event, const boost::json::value& payload);
  void onSignalingManagerChanged();
  void onConnect();
  void onConnectError(const boost::json::value& data);
  void onServerError(const boost::json::value& data);
  void onDisconnect();
  void onPeerDisconnected(const boost::json::value& payload);
  bool selectedServerStored() const override;
  // Stores the scanned server the user goes on with; false when it could not be saved.
  bool storeScannedServer();
  QCoro::Task<> loadIdentity();

  // ---- the ways to meet's host ----
  P2pMeeting& meeting() override { return meeting_; }
  const AppLocalizations& texts() const override { return d_.texts(); }
  bool peerKnown() const override { return link_.peerDeviceId().has_value(); }
  QCoro::Task<bool> preparePeerLink() override;
  QCoro::Task<std::optional<SharedIdentity>> identityForSharing() override;
  void showMeetingState(P2pSessionState state) override { setStatus(state); }
  void abortConnectionAttempt(const QString& message) override;
  void showToast(const QString& text, P2pToastKind kind) override { emit toast(text, kind); }
  void meetingChanged() override { emit changed(); }
  void closePeerLink() override { link_.closeLink(); }
  void clearChat() override { chatLines_.clear(); }
  bool storeScannedServerToJoin() override;

  // ---- the peer link's host ----
  bool isInitiator() const override { return meeting_.initiator; }
  bool sessionClosed() const override { return closed_; }
  void showLinkState(P2pSessionState state, QString text) override { setStatus(state, std::move(text)); }
  void linkSetUpFailed() override;
  void peerArrived() override { meeting_.requestPending = false; }
  void peerTurnedDown(const QString& outcome) override { outcome_ = outcome; }
  void unprovenPeerDropped() override;
  void teardownActivePeerLink(std::string_view reason = {});
  void addChatLine(const QString& text);

  Dependencies d_;
  Inputs inputs_;
  std::shared_ptr<Settings> settings_;
  QString status_ = QStringLiteral("Disconnected");
  QString outcome_;
  // The socket's words behind a connection error, said again after a language change.
  QString connectionErrorDetail_;
  P2pSessionState state_ = P2pSessionState::disconnected;
  std::optional<QString> selectedServerUrl_;
  std::optional<QString> unsavedScannedServer_;
  P2pMeeting meeting_;
  bool started_ = false;
  bool closed_ = false;
  QMetaObject::Connection managerConnection_;

  P2pServerConnection server_;
  P2pDeviceAvailability availability_;
  P2pCodeSession codes_;
  P2pSyncRequests requests_;

  std::shared_ptr<const DeviceIdentity> deviceIdentity_;
  P2pPeerLink link_;

  std::vector<P2pChatLine> chatLines_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
