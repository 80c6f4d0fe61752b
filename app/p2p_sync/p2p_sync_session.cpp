/*
 * Runs one sync session over a signalling server by tying together five parts: server connection,
 * device list, code meeting, direct requests and peer link. start() picks a server and queues
 * reconnect(), which borrows the manager's socket or opens one of its own. Server events then
 * enter through onServerEvent(), which hands each to its part. The parts reach back through host
 * methods and share meeting_, where the code, the pending request and the joining flag live.
 * state_ is changed only in setStatus(), which emits changed(). After close() server events are
 * dropped and reconnect() does nothing.
 */
#include "app/p2p_sync/p2p_sync_session.h"

#include <QDateTime>
#include <QTimer>

#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/signaling_payload.h"
#include "app/signaling/signaling_connection_manager.h"
#include "app/ui/error_toast.h"
#include "app/utils/worker_task.h"
#include "core/log.h"
#include "core/sync/app_logger.h"

namespace ostrel {
namespace {

namespace bj = boost::json;

constexpr const char* kConnectedToServer = "Connected to server";

}  // namespace

// The initialisers run in the order the members are declared, so server_ exists before the parts
// that take its address and is destroyed after them. Values that arrive or change later, such as
// deviceIdentity_ and the texts, are handed over as lambdas and read at each call.
P2pSyncSession::P2pSyncSession(Dependencies dependencies, Inputs inputs, QObject* parent)
    : QObject(parent),
      d_(std::move(dependencies)),
      inputs_(std::move(inputs)),
      server_(
          {d_.signaling, d_.coordinator, [this](const QString& url) { return serverStaysConnected(url); }},
          [this](const QString& event, const bj::value& payload) { onServerEvent(event, payload); }, this),
      availability_({.server = &server_,
                     .trust = d_.trust,
                     .busy = d_.busy,
                     .serverStored = [this] { return selectedServerStored(); },
                     .identity = [this] { return deviceIdentity_; },
                     .refreshBusy = [this] { refreshSessionBusy(); },
                     .changed = [this] { emit changed(); },
                     .cannotCheck =
                         [this](P2pAvailabilityProblem problem) {
                           emit toast(problem == P2pAvailabilityProblem::identityMissing
                                          ? d_.texts().p2pIdentityUnavailable()
                                          : d_.texts().p2pTrustedDevicesUnreadable(),
                                      P2pToastKind::error);
                         },
                     .timeout = d_.availabilityTimeout,
                     .spacing = d_.availabilitySpacing},
                    this),
      codes_({.server = &server_, .answerTimeout = d_.sessionAnswerTimeout}, *this, this),
      requests_({.server = &server_,
                 .coordinator = d_.coordinator,
                 .trust = d_.trust,
                 .answerTimeout = d_.requestAnswerTimeout},
                *this, this),
      link_({.server = &server_,
             .trust = d_.trust,
             .busy = d_.busy,
             .clock = d_.clock,
             .rtc = d_.rtc,
             .texts = [this]() -> const AppLocalizations& { return d_.texts(); },
             .identity = [this] { return deviceIdentity_; },
             .iceConfiguration = d_.iceConfiguration,
             .fallbackDelay = d_.fallbackDelay,
             .peerUiReadyDelay = d_.peerUiReadyDelay,
             .proofTimeout = d_.proofTimeout},
            *this, this) {
  // The parts are already built here, but their lambdas look up d_.texts when called, so the
  // English fallback reaches them too.
  if (!d_.texts) d_.texts = []() -> const AppLocalizations& { return AppLocalizations::lookup(QStringLiteral("en")); };
  // The link's words are the session's.
  connect(&link_, &P2pPeerLink::changed, this, &P2pSyncSession::changed);
  connect(&link_, &P2pPeerLink::toast, this, &P2pSyncSession::toast);
  connect(&link_, &P2pPeerLink::trustQuestion, this, &P2pSyncSession::trustQuestion);
  connect(&link_, &P2pPeerLink::trustQuestionWithdrawn, this, &P2pSyncSession::trustQuestionWithdrawn);
  connect(&link_, &P2pPeerLink::messageReceived, this, &P2pSyncSession::messageReceived);
  connect(&link_, &P2pPeerLink::chunkReceived, this, &P2pSyncSession::chunkReceived);
  connect(&link_, &P2pPeerLink::sealedMessageReceived, this, &P2pSyncSession::sealedMessageReceived);
  // Not forwarded signal to signal like the others: addChatLine() first keeps the text in
  // chatLines_ and then emits unknownTextReceived itself.
  connect(&link_, &P2pPeerLink::unknownTextReceived, this, [this](const QString& text) { addChatLine(text); });
  connect(&link_, &P2pPeerLink::channelBufferLow, this, &P2pSyncSession::channelBufferLow);
  connect(&link_, &P2pPeerLink::peerLinkEnded, this, &P2pSyncSession::peerLinkEnded);
}

// The flag drops before close() because loadIdentity() may still be waiting for its worker. When
// it resumes it finds the flag false or gone and leaves the members alone. close() returns at once
// if the session was closed earlier.
P2pSyncSession::~P2pSyncSession() {
  *alive_ = false;
  close();
}

void P2pSyncSession::start() {
  if (started_) return;
  started_ = true;
  requests_.start();
  if (d_.signaling)
    managerConnection_ =
        connect(d_.signaling, &SignalingConnectionManager::changed, this, [this] { onSignalingManagerChanged(); });
  if (d_.busy) d_.busy->clear();
  if (d_.coordinator) d_.coordinator->onSyncUiOpened();

  settings_ = d_.settings ? d_.settings() : std::make_shared<Settings>();
  // Not awaited: the identity is loaded on a worker while the server is being chosen, so a
  // connection may be up before deviceIdentity_ is set. loadIdentity() makes up for that when it
  // finishes.
  loadIdentity();
  // Spaces around the code and its letter case do not matter: " ab12 " becomes "AB12".
  const QString join = inputs_.initialJoinCode.trimmed().toUpper();
  // A scanned code's server is shown before it is stored.
  const bool scannedServerShown = !join.isEmpty() && !inputs_.signalingUrl.isEmpty() &&
                                  scannedServerAcceptable(*settings_, inputs_.signalingUrl.toStdString());
  // With no stored server and no acceptable scanned one there is nothing to connect to. The
  // session stays disconnected, and neither the code nor the pending accept is taken up.
  if (settings_->signalingServers.empty() && !scannedServerShown) return;
  // The code waits in the field: it is joined when the user presses Join.
  if (!join.isEmpty()) meeting_.codeToJoin = join;
  if (!inputs_.pendingAcceptRequestId.isEmpty() && !inputs_.pendingAcceptFingerprint.isEmpty())
    requests_.acceptOnceConnected({inputs_.pendingAcceptRequestId, inputs_.pendingAcceptFingerprint});
  // A URL given without a join code is selected too, but not marked as scanned, so
  // initializeSocket() refuses it unless the manager knows it as configured.
  if (!inputs_.signalingUrl.isEmpty()) {
    selectedServerUrl_ = inputs_.signalingUrl;
    if (scannedServerShown && !selectedServerStored()) unsavedScannedServer_ = inputs_.signalingUrl;
  } else {
    const auto& servers = settings_->signalingServers;
    // The first server kept connected wins, otherwise the first in the list: with A off, B on and
    // C on, B is chosen; with all off, A is. front() has an element here, because an empty
    // signalingUrl rules out a scanned server and an empty list has then already returned above.
    auto kept = std::find_if(servers.begin(), servers.end(), [](const auto& s) { return s.connectAtStart; });
    selectedServerUrl_ = QString::fromStdString(kept != servers.end() ? kept->url : servers.front().url);
  }
  QTimer::singleShot(0, this, [this] { reconnect(); });
}

// Loads the identity off the calling thread. The job captures only the trust manager, never the
// session, which may be destroyed while the worker runs. The manager itself has to outlive the
// job.
QCoro::Task<> P2pSyncSession::loadIdentity() {
  TrustManager* trust = d_.trust;
  if (!trust) co_return;
  const std::weak_ptr<bool> alive = alive_;
  auto job = [trust]() -> std::pair<std::shared_ptr<const DeviceIdentity>, bool> {
    // Failures are caught inside the job and come back as a null identity, so the session goes on
    // without one and leaves availability queries unanswered.
    try {
      trust->initialize();
      auto identity = trust->getDeviceIdentity();
      return {identity, trust->identityWasReset()};
    } catch (const std::exception& e) {
      AppLogger::error("Loading the device identity failed", e.what());
      return {nullptr, false};
    }
  };
  auto [identity, reset] = co_await runOnWorker(std::move(job));
  // The coroutine resumes after an unknown delay, so the session must be proved alive before a
  // member is read. The weak pointer was copied before the await for this purpose.
  if (alive.expired() || !*alive.lock()) co_return;
  deviceIdentity_ = identity;
  if (reset) emit toast(d_.texts().p2pIdentityResetWarning(), P2pToastKind::error);
  // If the server connected first, the refresh made by onConnect() ran while deviceIdentity_ was
  // still null. It is repeated now that there is an identity.
  if (server_.isConnected()) refreshAvailableDevices();
  emit changed();
}

std::vector<SignalingServer> P2pSyncSession::servers() const {
  return settings_ ? settings_->signalingServers : std::vector<SignalingServer>{};
}

bool P2pSyncSession::peerLinkShown() const {
  return state_ == P2pSessionState::peerConnected || state_ == P2pSessionState::relayConnected;
}

// The plain disconnected state counts as well. It is also the initial one, so this is true before
// start() has connected anything.
bool P2pSyncSession::failureShown() const {
  switch (state_) {
    case P2pSessionState::disconnected:
    case P2pSessionState::disconnectedFromServer:
    case P2pSessionState::error:
    case P2pSessionState::connectionError:
    case P2pSessionState::connectionFailed:
      return true;
    default:
      return false;
  }
}

bool P2pSyncSession::errorShown() const {
  return state_ == P2pSessionState::error || state_ == P2pSessionState::connectionError ||
         status_.contains(QLatin1String("Error"));
}

// An empty text stands for the state's own English wording; error, connectionError and
// peerConnected have none, so their callers should pass one. changed() is emitted even when state
// and text stay the same.
void P2pSyncSession::setStatus(P2pSessionState state, QString text) {
  if (text.isEmpty()) {
    switch (state) {
      case P2pSessionState::disconnected:
        text = QStringLiteral("Disconnected");
        break;
      case P2pSessionState::connectedToServer:
        text = QString::fromLatin1(kConnectedToServer);
        break;
      case P2pSessionState::disconnectedFromServer:
        text = QStringLiteral("Disconnected from server");
        break;
      case P2pSessionState::connecting:
        text = QStringLiteral("Connecting...");
        break;
      case P2pSessionState::creatingSession:
        text = QStringLiteral("Creating session...");
        break;
      case P2pSessionState::joiningSession:
        text = QStringLiteral("Joining session...");
        break;
      case P2pSessionState::requestingSync:
        text = QStringLiteral("Requesting sync...");
        break;
      case P2pSessionState::waitingForPeer:
        text = QStringLiteral("Waiting for peer...");
        break;
      case P2pSessionState::peerFound:
        text = QStringLiteral("Peer found, establishing connection...");
        break;
      case P2pSessionState::relayConnected:
        text = QStringLiteral("Connected via relay (encrypted)");
        break;
      case P2pSessionState::connectionFailed:
        text = QStringLiteral("Connection failed");
        break;
      case P2pSessionState::error:
      case P2pSessionState::connectionError:
      case P2pSessionState::peerConnected:
        break;  // their texts carry a detail
    }
  }
  // Only states that begin an attempt clear the outcome. Going back to connectedToServer or
  // disconnected keeps it, so the reason set in onPeerDisconnected() is still readable after its
  // resetStatus().
  switch (state) {
    case P2pSessionState::creatingSession:
    case P2pSessionState::joiningSession:
    case P2pSessionState::requestingSync:
    case P2pSessionState::peerFound:
      outcome_.clear();  // a new attempt
      break;
    default:
      break;
  }
  state_ = state;
  status_ = std::move(text);
  emit changed();
}

// Only a connection error keeps the detail its text was made from, so it alone can be rebuilt. The
// state stays as it is and just the words change.
void P2pSyncSession::retranslate() {
  if (state_ != P2pSessionState::connectionError) return;
  status_ = signalingConnectionErrorText(d_.texts(), connectionErrorDetail_);
  emit changed();
}

void P2pSyncSession::resetStatus() {
  setStatus(server_.isConnected() ? P2pSessionState::connectedToServer : P2pSessionState::disconnected);
}

// URLs are compared as exact strings, so two spellings of one address count as different servers.
// Before start() there are no settings and the answer is false.
bool P2pSyncSession::selectedServerStored() const {
  if (!selectedServerUrl_ || !settings_) return false;
  for (const SignalingServer& server : settings_->signalingServers)
    if (QString::fromStdString(server.url) == *selectedServerUrl_) return true;
  return false;
}

void P2pSyncSession::refreshSessionBusy() { link_.refreshBusy(); }

// Needs both a session code and a selected server. A payload the builder refuses by throwing also
// gives an empty string, so the view has a single case for "no QR".
QString P2pSyncSession::joinQrPayload() const {
  if (!meeting_.sessionCode || !selectedServerUrl_) return {};
  try {
    return QString::fromStdString(
        buildP2pSyncJoinQrPayload(meeting_.sessionCode->toStdString(), selectedServerUrl_->toStdString()));
  } catch (const std::exception&) {
    return {};
  }
}

// ---- servers ----

void P2pSyncSession::selectServer(const QString& url) {
  // Choosing the server already selected does nothing and does not reconnect. saveServer()
  // therefore calls reconnect() itself after an edit that keeps the selection.
  if (url.isEmpty() || (selectedServerUrl_ && *selectedServerUrl_ == url)) return;
  // A scanned server the user leaves for another is forgotten, never stored.
  if (unsavedScannedServer_ && *unsavedScannedServer_ != url) unsavedScannedServer_.reset();
  server_.release();
  link_.closeLink();
  selectedServerUrl_ = url;
  // The code has to be gone before reconnect() runs at the end. With a code still set, reconnect()
  // would keep a pending request alive and would not show "Connecting...".
  meeting_.sessionCode.reset();
  meeting_.initiator = false;
  codes_.stop();
  chatLines_.clear();
  // The devices listed were online on the server left.
  availability_.forget();
  link_.forgetPeer();
  meeting_.codeToJoin.clear();
  meeting_.joining = false;
  outcome_.clear();
  setStatus(P2pSessionState::disconnected);
  refreshSessionBusy();
  reconnect();
}

// Adds a server when `existing` is empty, otherwise replaces the entry that has its URL. If that
// entry is no longer in the list, nothing is replaced. It uses settings_ unchecked, so start()
// must have run.
QCoro::Task<> P2pSyncSession::saveServer(SignalingServer server, std::optional<SignalingServer> existing) {
  const QString newUrl = QString::fromStdString(server.url);
  // Worked out before the list is changed, because selectedServerUrl_ may be moved to the new URL
  // further down and the old one would no longer match.
  const bool editedSelected =
      existing && selectedServerUrl_ && QString::fromStdString(existing->url) == *selectedServerUrl_;
  auto& list = settings_->signalingServers;
  // A server added is chosen, and connected to, unless a session is under way.
  std::optional<QString> choose;
  if (!existing) {
    SignalingServer::upsertInList(list, server);
    if (!meeting_.joining) choose = newUrl;
  } else {
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.url == existing->url; });
    if (it != list.end()) {
      // The pin belongs to the certificate of this URL; a new URL starts over.
      if (it->url == server.url && server.allowUntrustedCertificate)
        server.pinnedCertificateSha256 = it->pinnedCertificateSha256;
      SignalingServer::upsertInList(list, server, it - list.begin());
      if (editedSelected && newUrl != *selectedServerUrl_) {
        selectedServerUrl_ = newUrl;
        availability_.clearListed();  // listed by the server as it was
      }
    }
  }
  // unsavedScannedServer_ may only name a server that is both selected and missing from the
  // settings. The changes above can end either condition, for instance when the user adds the
  // scanned server by hand.
  if (unsavedScannedServer_ && (selectedServerUrl_ != unsavedScannedServer_ || selectedServerStored()))
    unsavedScannedServer_.reset();
  emit changed();
  try {
    if (d_.saveSettings) d_.saveSettings(settings_);
  } catch (const std::exception& e) {
    emit toast(errorToastText(e, d_.texts()), P2pToastKind::error);
  }
  // Comes before any reconnect, since reconnect() asks the manager for the server's socket and the
  // manager should know the new list by then.
  if (d_.signaling) d_.signaling->refreshFromSettings();
  // selectServer() resets the session and reconnects by itself, so the steps below would only do
  // it twice.
  if (choose && choose != selectedServerUrl_) {
    selectServer(*choose);
    co_return;
  }
  if (!meeting_.joining) {
    // Without the release, reconnect() could return early because a socket to the same URL is
    // already connected, and a changed certificate option would not take effect.
    if (editedSelected) server_.release();
    reconnect();
  }
  co_return;
}

// True also means there was nothing to store. False means the save failed: the scanned server
// stays marked as unsaved, so a later join can try again.
bool P2pSyncSession::storeScannedServer() {
  if (!unsavedScannedServer_ || !settings_) return true;
  const std::string url = unsavedScannedServer_->toStdString();
  ensureSignalingServerInSettings(*settings_, url);
  try {
    if (d_.saveSettings) d_.saveSettings(settings_);
  } catch (const std::exception& e) {
    // Not kept: the list in memory goes back to what is stored.
    std::erase_if(settings_->signalingServers, [&](const SignalingServer& server) { return server.url == url; });
    AppLogger::error("Saving the scanned server failed", e.what());
    emit toast(errorToastText(e, d_.texts()), P2pToastKind::error);
    emit changed();
    return false;
  }
  unsavedScannedServer_.reset();
  if (d_.signaling) d_.signaling->refreshFromSettings();
  emit changed();
  return true;
}

// Takes a scanned code during a running session; refused before start() has loaded the settings
// and after close().
bool P2pSyncSession::applyScannedJoinPayload(P2pSyncJoinQrPayload payload) {
  if (!settings_ || closed_) return false;
  if (!scannedServerAcceptable(*settings_, payload.serverUrl)) {
    emit toast(d_.texts().p2pScannedServerInsecure(), P2pToastKind::error);
    return false;
  }
  const QString url = QString::fromStdString(payload.serverUrl);
  bool stored = false;
  for (const SignalingServer& server : settings_->signalingServers)
    if (server.url == payload.serverUrl) stored = true;
  // Shown and selected; stored only when the user joins through it.
  if (!stored) unsavedScannedServer_ = url;
  if (!selectedServerUrl_ || *selectedServerUrl_ != url) selectServer(url);
  // Has to follow selectServer(), which empties codeToJoin.
  meeting_.codeToJoin = QString::fromStdString(payload.code);
  emit changed();
  return true;
}

// ---- sockets ----

bool P2pSyncSession::serverStaysConnected(const QString& url) const {
  const auto stays = [&](const std::vector<SignalingServer>& list) {
    for (const auto& server : list)
      if (QString::fromStdString(server.url) == url) return server.connectAtStart;
    return false;
  };
  // The session's own settings are asked first, then a record fetched afresh. One of them saying
  // connectAtStart is enough, so a "no" from the held record is checked against the current one.
  if (settings_ && stays(settings_->signalingServers)) return true;
  return d_.settings && stays(d_.settings()->signalingServers);
}

void P2pSyncSession::reconnect() {
  if (closed_) return;
  if (!selectedServerUrl_) {
    log::warn("p2p", "Cannot reconnect: No server selected");
    return;
  }
  // Noted while the old socket is still in place, so that resumeInterrupted() can take the work up
  // once a connection is there.
  codes_.noteInterrupted();
  // Without a session code, a join or request has nothing to carry it to another connection, so
  // its flags drop. With a code they are kept.
  if (!meeting_.sessionCode && (meeting_.joining || meeting_.requestPending)) {
    meeting_.joining = meeting_.requestPending = false;
    emit changed();
  }
  const QString url = *selectedServerUrl_;
  if (d_.signaling && serverStaysConnected(url)) {
    SocketIoClient* managed = d_.signaling->getSocket(url);
    // The manager may not have made the socket yet, as for a server just stored. It is refreshed
    // and asked once more; if there is still none, the session opens a socket of its own below.
    if (!managed) {
      d_.signaling->refreshFromSettings();
      managed = d_.signaling->getSocket(url);
    }
    if (managed) {
      server_.borrow(url, managed);
      availability_.stopChecking();
      setStatus(managed->isConnected() ? P2pSessionState::connectedToServer : P2pSessionState::disconnectedFromServer);
      // A borrowed socket may have connected long ago, and then no new "connect" event will come.
      // The steps of onConnect() are therefore done here.
      if (managed->isConnected()) {
        refreshAvailableDevices();
        requests_.completePendingAccept();
        codes_.resumeInterrupted();
      }
      return;
    }
  }
  // Already there; a socket of another server (one just added or chosen) is left.
  if (server_.isConnected() && serverReady() && server_.url() == url) return;
  server_.release();
  // A session code on display or a live peer link keeps its status line while the socket is
  // replaced underneath.
  if (!meeting_.sessionCode && !peerLinkShown()) setStatus(P2pSessionState::connecting);
  initializeSocket();
}

void P2pSyncSession::initializeSocket() {
  if (!selectedServerUrl_) {
    log::warn("p2p", "Cannot initialize socket: No server selected");
    setStatus(P2pSessionState::error, QStringLiteral("Error: No server selected"));
    return;
  }
  const QString url = *selectedServerUrl_;
  const bool scanned = unsavedScannedServer_ && *unsavedScannedServer_ == url;
  // A scanned server is let through although the manager does not know it, because it is stored
  // only on joining. Other URLs must be configured.
  if (!d_.signaling || (!scanned && !d_.signaling->isConfiguredSignalingUrl(url))) {
    log::warn("p2p", "Cannot initialize socket: URL not in configured signaling servers");
    setStatus(P2pSessionState::error, QStringLiteral("Error: Signaling server not configured"));
    return;
  }
  // Certificate relaxation and pinning apply to this connection only; a
  // scanned server not stored yet hears no requests.
  server_.open(url, d_.signaling->connectionOptions(url), d_.coordinator && selectedServerStored());
}

// Events without a branch here are ignored. A closed session drops everything, including events
// that arrive during its own teardown.
void P2pSyncSession::onServerEvent(const QString& event, const bj::value& payload) {
  if (closed_) return;
  if (event == QLatin1String("connect")) {
    onConnect();
  } else if (event == QLatin1String("connect_error")) {
    onConnectError(payload);
  } else if (event == QLatin1String("error")) {
    onServerError(payload);
  } else if (event == QLatin1String("disconnect")) {
    onDisconnect();
  } else if (event == QLatin1String("check_availability_result")) {
    availability_.onResult(payload);
  } else if (event == QLatin1String("check_availability_query")) {
    if (deviceIdentity_) availability_.onQuery(payload);
  } else if (event == QLatin1String("session_created")) {
    codes_.onSessionCreated(payload);
  } else if (event == QLatin1String("peer_joined")) {
    codes_.onPeerJoined();
    link_.onPeerJoined(payload);
  } else if (event == QLatin1String("webrtc_offer") || event == QLatin1String("webrtc_answer")) {
    link_.handleDescription(payload, event == QLatin1String("webrtc_offer"));
  } else if (event == QLatin1String("webrtc_ice_candidate")) {
    link_.handleIceCandidate(payload);
  } else if (event == QLatin1String("sync_relay_data")) {
    link_.onRelayed(payload);
  } else if (event == QLatin1String("peer_disconnected")) {
    onPeerDisconnected(payload);
  } else if (event.startsWith(QLatin1String("sync_request_"))) {
    // The server found the asked device gone: it is not offered again.
    if (event == QLatin1String("sync_request_failed") && meeting_.requestTarget)
      availability_.dropDevice(*meeting_.requestTarget);
    requests_.onOutcome(event, payload);
  }
}

void P2pSyncSession::onSignalingManagerChanged() {
  if (closed_ || !selectedServerUrl_ || !d_.signaling) return;
  const QString url = *selectedServerUrl_;
  if (!serverStaysConnected(url)) return;
  SocketIoClient* managed = d_.signaling->getSocket(url);
  // The manager has a live socket that the session is not using, so the session moves to it. When
  // it is already the one in use, nothing happens.
  if (managed && managed->isConnected() && managed != server_.socket()) {
    // A session being created or joined waits for its answer on the socket it asked on.
    const bool sessionUnderWay = peerKnown() || meeting_.sessionCode || meeting_.requestPending || meeting_.joining;
    // Moving would lose the answer the server owes on the session's own socket. The move is put
    // off only while that socket is connected; a dead one is given up even in mid-session.
    if (!server_.isBorrowed() && server_.isConnected() && sessionUnderWay) return;
    reconnect();
    return;
  }
  // The borrowed socket no longer exists at the manager. No reconnect is tried here: the session
  // only records the loss and shows a state that lets the view offer one.
  if (!managed && server_.isBorrowed()) {
    codes_.noteInterrupted();
    meeting_.requestPending = false;
    if (!meeting_.sessionCode) meeting_.joining = false;
    setStatus(P2pSessionState::disconnectedFromServer);
  }
}

void P2pSyncSession::onConnect() {
  setStatus(P2pSessionState::connectedToServer);
  refreshAvailableDevices();
  requests_.completePendingAccept();
  codes_.resumeInterrupted();
}

// The detail is the payload itself if it is a string, else its "message", else the whole value as
// JSON: {"code":7} is shown as that text. A null payload leaves it empty.
void P2pSyncSession::onConnectError(const bj::value& data) {
  QString detail;
  if (data.is_string())
    detail = QString::fromStdString(std::string(data.as_string()));
  else if (auto message = payloadText(data, "message"))
    detail = *message;
  else if (!data.is_null())
    detail = QString::fromStdString(bj::serialize(data));
  log::warn("p2p", "Socket connection error: " + detail.toStdString());
  connectionErrorDetail_ = detail;
  const QString status = signalingConnectionErrorText(d_.texts(), detail);
  codes_.noteInterrupted();
  if (!meeting_.sessionCode) meeting_.joining = false;
  setStatus(P2pSessionState::connectionError, status);
}

// The kind of error is told from words inside the message. One naming check_availability stops
// only the device check, and one naming sync_request ends only the request. The rest end the
// meeting and close the link.
void P2pSyncSession::onServerError(const bj::value& data) {
  const QString message = payloadText(data, "message").value_or(QStringLiteral("Unknown error"));
  log::warn("p2p", "Error from server: " + message.toStdString());
  if (message.contains(QLatin1String("check_availability"))) {
    emit toast(message, P2pToastKind::info);
    availability_.stopChecking();
    emit changed();
  } else if (message.contains(QLatin1String("sync_request"))) {
    emit toast(message.contains(QLatin1String("already have a pending request")) ? d_.texts().p2pPendingRequestExists()
                                                                                 : message,
               P2pToastKind::info);
    meeting_.initiator = meeting_.requestPending = meeting_.joining = false;
    emit changed();
  } else {
    // The server's own refusal ("Session not found"): nothing is asked again.
    codes_.stop();
    meeting_.sessionCode.reset();
    meeting_.initiator = false;
    setStatus(P2pSessionState::error, QStringLiteral("Error: ") + message);
    link_.closeLink();
    meeting_.joining = false;
    emit changed();
  }
}

void P2pSyncSession::onDisconnect() {
  codes_.noteInterrupted();
  // An open data channel goes on working without the server.
  link_.forgetPeer();
  availability_.forget();
  meeting_.requestPending = false;
  // A session code outlives the lost connection, and joining with it, so the session can be
  // resumed. Without a code the join is over.
  if (!meeting_.sessionCode) meeting_.joining = false;
  setStatus(P2pSessionState::disconnectedFromServer);
}

void P2pSyncSession::onPeerDisconnected(const bj::value& payload) {
  // A peer that goes while linked (asked for a vault, mid-exchange, or just
  // connected) is said to have gone; the line stays after the toast.
  // Nor is it offered for a sync: it was listed before the link, and its
  // window may have closed. One that no longer trusts this device says so:
  // its owner is not to take it for a Disconnect and try again.
  // A device asked directly that goes before it answers is not known as a
  // peer yet: its leaving ends the request, and is said as well.
  std::optional<QString> gone = link_.peerDeviceId();
  if (!gone && meeting_.requestPending) gone = meeting_.requestTarget;
  if (gone) {
    // A payload without a reason compares unequal, so it is reported as an ordinary departure.
    const bool withdrawn = payloadText(payload, "reason") == QLatin1String(kPeerLeftTrustWithdrawn);
    outcome_ = withdrawn ? d_.texts().p2pTrustWithdrawnByPeer() : d_.texts().p2pPeerLeftSession();
    emit toast(outcome_, P2pToastKind::info);
    availability_.dropDevice(*gone);
  }
  meeting_.sessionCode.reset();
  meeting_.requestTarget.reset();
  meeting_.requestPending = false;
  meeting_.initiator = false;
  chatLines_.clear();
  meeting_.joining = false;
  // False where teardownActivePeerLink() passes true: here the peer has already left.
  link_.endPeer(false);
  meeting_.codeToJoin.clear();
  resetStatus();
}

QCoro::Task<std::optional<SharedIdentity>> P2pSyncSession::identityForSharing() {
  TrustManager* trust = d_.trust;
  if (!trust) co_return std::nullopt;
  // The worker gets its own copy of the settings, since the session may change the shared record
  // meanwhile. Nothing of the session is used after the await, so no alive_ check is needed.
  Settings settings = settings_ ? *settings_ : Settings{};
  auto job = [trust, settings]() -> std::optional<SharedIdentity> {
    try {
      return trust->getIdentityForSharing(settings);
    } catch (const std::exception& e) {
      AppLogger::error("Device identity unavailable", e.what());
      return std::nullopt;
    }
  };
  std::optional<SharedIdentity> identity = co_await runOnWorker(std::move(job));
  co_return identity;
}

// ---- the ways to meet's host ----

QCoro::Task<bool> P2pSyncSession::preparePeerLink() {
  if (!selectedServerUrl_) {
    log::warn("p2p", "Cannot initialize peer connection: No server selected");
    co_return false;
  }
  const QString url = *selectedServerUrl_;
  // A scanned server not yet in the settings finds no entry in the loop, so untrusted certificates
  // stay disallowed for it.
  bool allowUntrusted = false;
  for (const auto& server : servers())
    if (QString::fromStdString(server.url) == url) allowUntrusted = server.allowUntrustedCertificate;
  const bool ready = co_await link_.initialize(url, allowUntrusted);
  co_return ready;
}

// Gives up the attempt but leaves the server connection alone; resetStatus() shows whether it is
// still up. An empty message ends it without a toast.
void P2pSyncSession::abortConnectionAttempt(const QString& message) {
  codes_.stop();
  meeting_.joining = meeting_.requestPending = false;
  meeting_.requestTarget.reset();
  resetStatus();
  if (!message.isEmpty()) emit toast(message, P2pToastKind::error);
}

// True when the selected server needs no storing. Otherwise the result of the save decides, so a
// join can stop if the server could not be kept.
bool P2pSyncSession::storeScannedServerToJoin() {
  return !(unsavedScannedServer_ && selectedServerUrl_ == unsavedScannedServer_) || storeScannedServer();
}

// ---- the peer link's host ----

void P2pSyncSession::linkSetUpFailed() {
  meeting_.joining = meeting_.requestPending = false;
  setStatus(P2pSessionState::disconnected, d_.texts().p2pDisconnectedStatus());
}

void P2pSyncSession::unprovenPeerDropped() {
  meeting_.endAttempt();
  meeting_.sessionCode.reset();
  meeting_.codeToJoin.clear();
  resetStatus();
}

// Shared by disconnectPeer() and close(). It leaves the status to the caller, because close() has
// none to restore.
void P2pSyncSession::teardownActivePeerLink(std::string_view reason) {
  link_.endPeer(true, reason);
  meeting_.codeToJoin.clear();
}

void P2pSyncSession::disconnectPeer(std::string_view reason) {
  meeting_.sessionCode.reset();
  meeting_.initiator = false;
  chatLines_.clear();
  meeting_.joining = false;
  teardownActivePeerLink(reason);
  resetStatus();
}

void P2pSyncSession::endPeerNoLongerTrusted(const QString& deviceId) {
  const std::optional<QString>& peer = link_.peerDeviceId();
  // An empty id matches whichever device is linked; with "A" given and "B" linked, nothing
  // happens.
  if (closed_ || !peer || (!deviceId.isEmpty() && deviceId != *peer)) return;
  // A stranger still being asked about is not this removal's business.
  if (!link_.peerProven() && !link_.peerRecord()) return;
  log::info("p2p", "the linked device is no longer trusted: ending the link");
  const QString text = texts().p2pTrustRemoved();
  disconnectPeer(kPeerLeftTrustWithdrawn);
  outcome_ = text;
  emit toast(text, P2pToastKind::info);
  emit changed();
}

void P2pSyncSession::addChatLine(const QString& text) {
  // Stored before the signals go out, so a slot that reads chatLines() already finds the new line.
  chatLines_.push_back({text, QDateTime::currentMSecsSinceEpoch(), false});
  emit unknownTextReceived(text);
  emit changed();
}

void P2pSyncSession::close() {
  if (closed_) return;
  // Set first, so that events and manager changes set off by the steps below find the session
  // closed and cannot start a reconnect.
  closed_ = true;
  availability_.close();
  link_.stopTimers();
  codes_.stop();
  if (managerConnection_) disconnect(managerConnection_);
  requests_.close();
  // A linked peer is told before server_.release(), while the server connection is still there to
  // carry the message.
  if (peerLinkShown()) teardownActivePeerLink();
  server_.release();
  link_.closeLink();
  if (d_.busy) d_.busy->clear();
}

}  // namespace ostrel

#include "moc_p2p_sync_session.cpp"
