/*
 * Carries the session's traffic with one peer, over a WebRTC link when it opens and through the
 * signalling server otherwise. initialize() prepares the link, onPeerJoined() records the peer,
 * and linkUp() starts two things on either path: the trust check and a mutual challenge. Until the
 * peer has proven its identity, only handshake messages and a rejection get past
 * dispatchDecoded(); afterwards messages go out as signals and envelopes can be sealed and opened.
 * Work that finishes late is matched against peerEpoch_ for the peer and linkGeneration_ for the
 * link.
 */
#include "app/p2p_sync/p2p_peer_link.h"

#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_server_connection.h"
#include "app/p2p_sync/signaling_payload.h"
#include "app/ui/error_toast.h"
#include "app/utils/worker_task.h"
#include "core/log.h"
#include "core/sync/app_logger.h"

namespace ostrel {
namespace {

namespace bj = boost::json;

// A missing name is cleaned in the same way as an empty one.
QString sanitizePeerDeviceName(const std::optional<QString>& name) {
  return QString::fromStdString(peerDeviceName(name.value_or(QString()).toStdString()));
}

// Envelopes inside envelopes are opened, but not without end.
constexpr int kMaxEnvelopeDepth = 4;

}  // namespace

P2pPeerLink::P2pPeerLink(Dependencies dependencies, P2pPeerLinkHost& host, QObject* parent)
    : QObject(parent), d_(std::move(dependencies)), host_(host) {
  // Later code calls texts without testing it, so a missing function is replaced by one that gives
  // English.
  if (!d_.texts) d_.texts = []() -> const AppLocalizations& { return AppLocalizations::lookup(QStringLiteral("en")); };
  watchdog_.setSingleShot(true);
  watchdog_.setInterval(d_.fallbackDelay);
  connect(&watchdog_, &QTimer::timeout, this, [this] { onWatchdog(); });
  proofTimer_.setSingleShot(true);
  connect(&proofTimer_, &QTimer::timeout, this, [this] { onProofTimeout(); });
  peerUiReadyTimer_.setSingleShot(true);
  peerUiReadyTimer_.setInterval(d_.peerUiReadyDelay);
  // Stands in for a peer_ui_ready message that has not come: after the delay the peer's screen is
  // taken as ready.
  connect(&peerUiReadyTimer_, &QTimer::timeout, this, [this] {
    if (peerUiReady_) return;
    peerUiReady_ = true;
    emit changed();
  });
}

// The flag is lowered before the link is closed, since closing may run callbacks while this object
// is half gone. The weak pointers have not expired at that point, which is why the callbacks test
// the value too.
P2pPeerLink::~P2pPeerLink() {
  *alive_ = false;
  closeLink();
}

// False when there is no server to send through.
bool P2pPeerLink::emitEvent(const QString& event, bj::object payload) {
  return d_.server && d_.server->emitEvent(event, std::move(payload));
}

bool P2pPeerLink::emitEvent(const QString& event) { return d_.server && d_.server->emitEvent(event); }

// The busy flag mirrors whether a peer id is set, so this must follow each change of
// peerDeviceId_.
void P2pPeerLink::refreshBusy() {
  if (d_.busy) d_.busy->peerConnected = peerDeviceId_.has_value();
}

// The proof timer is not among these: it is stopped by a change of peer or by a passed proof.
void P2pPeerLink::stopTimers() {
  watchdog_.stop();
  peerUiReadyTimer_.stop();
}

// ---- building the link ----

QCoro::Task<bool> P2pPeerLink::initialize(QString url, bool allowUntrusted) {
  const std::weak_ptr<bool> alive = alive_;
  std::optional<platform::RtcConfiguration> configuration;
  try {
    // Thrown inside the try so that a missing function takes the same way out as a failed fetch.
    if (!d_.iceConfiguration) throw std::runtime_error("no ICE configuration");
    auto fetching = d_.iceConfiguration(url, allowUntrusted);
    configuration = co_await std::move(fetching);
  } catch (const std::exception& e) {
    AppLogger::error("TURN credentials fetch failed", e.what());
  }
  // Tested before host_ or a member is used, as the object may have gone during the fetch.
  if (alive.expired()) co_return false;
  if (!configuration) {
    host_.linkSetUpFailed();
    emit toast(d_.texts().p2pRelayCredentialsFailed(), P2pToastKind::error);
    co_return false;
  }
  // The earlier link is closed only now that credentials are at hand; a failed fetch leaves it in
  // place. Candidates kept for it must not reach its successor.
  closeLink();
  pendingCandidates_.clear();
  peerUiReadyTimer_.stop();
  peerUiReady_ = false;
  if (d_.rtc) link_ = d_.rtc->create(*configuration, linkCallbacks());
  if (!link_) {
    // Without the WebRTC stack the session still works through the relay.
    log::warn("p2p", "WebRTC unavailable; the session relays through the server");
  }
  // The answering side starts at once (its DTLS key takes a while); the
  // initiator creates the channel and the offer when the peer has joined.
  if (link_ && !host_.isInitiator()) link_->start(false);
  // True even without a link, since the relay can carry the session.
  co_return true;
}

platform::RtcLinkCallbacks P2pPeerLink::linkCallbacks() {
  // A link being closed may still deliver what it had queued: only the
  // current link of a live session is heard.
  const int generation = ++linkGeneration_;
  const std::weak_ptr<bool> alive = alive_;
  // A link created under generation 5 falls silent once closeLink() raises the number to 6. The
  // flag behind alive covers the time the destructor is running.
  const auto current = [this, alive, generation] {
    return !alive.expired() && *alive.lock() && linkGeneration_ == generation;
  };
  platform::RtcLinkCallbacks callbacks;
  callbacks.localDescription = [this, current](const std::string& type, const std::string& sdp) {
    if (current())
      emitEvent(type == "offer" ? QStringLiteral("webrtc_offer") : QStringLiteral("webrtc_answer"),
                {{"type", type}, {"sdp", sdp}});
  };
  // The section's index also serves as its sdpMid: index 0 is sent with "0".
  callbacks.localCandidate = [this, current](int mline, const std::string& candidate) {
    if (current())
      emitEvent(QStringLiteral("webrtc_ice_candidate"),
                {{"candidate", candidate}, {"sdpMLineIndex", mline}, {"sdpMid", std::to_string(mline)}});
  };
  callbacks.stateChanged = [this, current](platform::RtcLinkState state) {
    if (current()) onLinkState(state);
  };
  callbacks.textReceived = [this, current](std::string text) {
    if (current()) onChannelMessage(ChannelMessage::ofText(std::move(text)));
  };
  callbacks.binaryReceived = [this, current](std::vector<std::uint8_t> bytes) {
    if (current()) onChannelMessage(ChannelMessage::ofBytes(std::move(bytes)));
  };
  callbacks.bufferedAmountLow = [this, current] {
    if (current()) emit channelBufferLow();
  };
  // Not tied to the current link: it only logs and touches nothing of this object.
  callbacks.diagnostic = [](const std::string& line) { log::warn("p2p", line); };
  return callbacks;
}

void P2pPeerLink::onLinkState(platform::RtcLinkState state) {
  using S = platform::RtcLinkState;
  switch (state) {
    // The watchdog stops first, as its fallback to the relay is no longer wanted.
    case S::connected:
      watchdog_.stop();
      host_.showLinkState(P2pSessionState::peerConnected,
                          QStringLiteral("Connected to ") + peerDeviceName_.value_or(QStringLiteral("P2P")));
      linkUp();
      break;
    case S::created:
    case S::connecting:
      // Before the peer joined the status tells the session's own step.
      if (peerDeviceId_ && !host_.peerLinkShown()) host_.showLinkState(P2pSessionState::connecting, {});
      break;
    // Only a loss this side did not ask for arrives here: closeLink() raises the generation before
    // it closes, which mutes the link's own closing report.
    case S::failed:
    case S::closed:
      watchdog_.stop();
      applyFallbackIfPossible();
      break;
  }
}

// Called when the server announces a peer. The epoch moves on first, so a verdict or a dialog
// answer still on its way for an earlier peer no longer counts.
void P2pPeerLink::onPeerJoined(const bj::value& payload) {
  peerChanged();
  host_.showLinkState(P2pSessionState::peerFound, {});
  peerDeviceId_ = payloadText(payload, "deviceId");
  peerDeviceName_ = sanitizePeerDeviceName(payloadText(payload, "deviceName"));
  peerFingerprint_ = payloadText(payload, "fingerprint");
  peerCertificate_ = payloadText(payload, "certificate");
  // A new peer starts unproven, and nothing of an earlier peer carries over.
  emit peerLinkEnded();
  peerTrusted_ = peerProven_ = false;
  challenge_.reset();
  envelopes_.reset();
  pendingChallengeResponse_.reset();
  refreshBusy();
  // Only a placeholder name in the trust store is replaced, and only by a real one; a proper name
  // stays as it is whatever the peer calls itself now.
  if (peerDeviceId_ && d_.trust && *peerDeviceName_ != QLatin1String(kUnknownDeviceName)) {
    TrustManager* trust = d_.trust;
    auto rename = [trust, id = peerDeviceId_->toStdString(), name = peerDeviceName_->toStdString()] {
      try {
        const auto device = trust->getTrustedDevice(id);
        if (device && isUnknownDeviceName(device->deviceName)) trust->updateDeviceName(id, name);
      } catch (const std::exception& e) {
        AppLogger::error("Renaming the trusted device failed", e.what());
      }
    };
    // Nobody awaits this task, so the lambda catches and logs its own failures.
    runOnWorker(std::move(rename));
  }
  host_.peerArrived();
  // The fallback delay counts from the peer's arrival: a Master still
  // waiting for its Slave has not failed.
  watchdog_.start(d_.fallbackDelay);
  // Only the initiator starts the link here; the answering side did so in initialize().
  if (host_.isInitiator() && link_) link_->start(true);
  emit changed();
}

void P2pPeerLink::handleDescription(const bj::value& payload, bool offer) {
  const auto sdp = payloadText(payload, "sdp");
  const auto type = payloadText(payload, "type");
  // The event and the type inside it must agree: a "webrtc_answer" whose payload says "offer" is
  // turned away.
  if (!link_ || !sdp || !type || (*type == QLatin1String("offer")) != offer) {
    AppLogger::error(offer ? "Handling WebRTC offer failed" : "Handling WebRTC answer failed");
    return;
  }
  if (!link_->setRemoteDescription(type->toStdString(), sdp->toStdString())) {
    AppLogger::error(offer ? "Handling WebRTC offer failed" : "Handling WebRTC answer failed", "unreadable SDP");
    return;
  }
  // Candidates that came before the description are added now, in order of arrival, and the queue
  // is left empty so that none is added twice.
  for (const PendingCandidate& candidate : std::exchange(pendingCandidates_, {}))
    link_->addRemoteCandidate(candidate.mline, candidate.candidate);
}

void P2pPeerLink::handleIceCandidate(const bj::value& payload) {
  if (!link_ || !payload.is_object()) return;
  const auto candidate = payloadText(payload, "candidate");
  const auto* index = payload.as_object().if_contains("sdpMLineIndex");
  // A missing or non-integer index counts as 0, the first media section.
  const int mline = index && index->is_int64() ? static_cast<int>(index->as_int64()) : 0;
  if (!candidate) return;
  // A candidate cannot be applied before the remote description is set, so it waits for
  // handleDescription().
  if (!link_->hasRemoteDescription()) {
    pendingCandidates_.push_back({mline, candidate->toStdString()});
    return;
  }
  link_->addRemoteCandidate(mline, candidate->toStdString());
}

void P2pPeerLink::onWatchdog() {
  // Nothing to do if the channel opened in time or the peer has left.
  if (host_.sessionClosed() || isLinkOpen() || !peerDeviceId_) return;
  log::warn("p2p", "WebRTC still not connected; forcing fallback to signaling relay");
  applyFallbackIfPossible();
}

void P2pPeerLink::applyFallbackIfPossible() {
  // True as long as the server is connected and the peer is known. The relay then counts as a
  // working path, and trust and proof run over it as they would over the channel.
  if (canSendToPeer()) {
    host_.showLinkState(P2pSessionState::relayConnected, {});
    linkUp();
    return;
  }
  // A failure already shown stays.
  if (!host_.failureShown()) host_.showLinkState(P2pSessionState::connectionFailed, {});
}

// Runs once for each path that comes up, so perhaps first for the relay and again for the channel;
// each step must bear being repeated. validatePeerTrust() can reject the peer before it returns,
// which clears peerDeviceId_, so the later steps test it again.
void P2pPeerLink::linkUp() {
  validatePeerTrust();
  announceReadyForVaultDisplay();
  // A timer already running is left alone: the peer's time counts from the first path, not from
  // the latest.
  if (!peerProven_ && peerDeviceId_ && !proofTimer_.isActive()) proofTimer_.start(d_.proofTimeout);
  // The proof runs on every path; a second one (the channel opening after the
  // relay) restarts nothing that already passed.
  if (const auto own = identity(); !peerProven_ && own && own->hasPrivateKeys() && peerDeviceId_) {
    // The empty last field is the peer's key, which trustEstablished() fills in once the stored
    // certificate has been read. An existing challenge is kept, so a response to it stays valid
    // when the second path opens.
    if (!challenge_) {
      challenge_ = std::make_unique<PeerChallenge>(
          PeerChallengeKeys{own->deviceId, own->ed25519Seed.clone(), peerDeviceId_->toStdString(), {}});
    }
    sendToPeer(ChannelMessage::ofText(toJsonText(challenge_->challengeMessage())));
  }
}

// Either path is enough: an open channel, or a connected server together with a known peer.
bool P2pPeerLink::canSendToPeer() const {
  return isLinkOpen() || (d_.server && d_.server->isConnected() && peerDeviceId_);
}

bool P2pPeerLink::sendToPeer(const ChannelMessage& message) {
  // The channel takes precedence whenever it is open. If its send fails the result is false, and
  // the message is not tried again through the relay.
  if (isLinkOpen()) return message.binary ? link_->sendBinary(message.bytes) : link_->sendText(message.text);
  if (d_.server && d_.server->isConnected() && peerDeviceId_)
    return emitEvent(QString::fromLatin1(kSyncRelayDataEvent.data()), encodeRelayPayload(message));
  return false;
}

bool P2pPeerLink::sendSealed(const json::object& inner) {
  // Both are tested because a passed proof leaves envelopes_ empty when the own identity or the
  // peer's record was missing at that moment.
  if (!peerProven_ || !envelopes_) {
    emit toast(d_.texts().p2pCannotEncryptNoPeerKey(), P2pToastKind::error);
    return false;
  }
  const auto sealed = envelopes_->sealJson(inner);
  if (!sealed) {
    emit toast(QStringLiteral("Error encrypting message"), P2pToastKind::error);
    return false;
  }
  return sendToPeer(ChannelMessage::ofText(toJsonText(*sealed)));
}

// ---- teardown ----

void P2pPeerLink::closeLink() {
  // The order matters: the generation is raised before close(), so that what the link still
  // reports is ignored, and link_ is already empty should anything look at it during the call.
  watchdog_.stop();
  ++linkGeneration_;
  if (!link_) return;
  // The shared pointer makes the lambda below copyable. The timer is given no context object, so
  // the link is still released when this object is destroyed first.
  std::unique_ptr<platform::RtcLink> link = std::move(link_);
  link->close();
  // Destroyed after the current event: its callbacks may be on the stack.
  QTimer::singleShot(0, [dead = std::shared_ptr<platform::RtcLink>(std::move(link))] {});
}

// Each change of peer must pass through here. The new epoch makes running trust checks and open
// questions stale, and a dialog still on screen is withdrawn.
void P2pPeerLink::peerChanged() {
  ++peerEpoch_;
  proofTimer_.stop();
  if (trustDialogOpen_) {
    trustDialogOpen_ = false;
    emit trustQuestionWithdrawn();
  }
}

// The server is told before the state is cleared, and peerLinkEnded comes last, so its listeners
// find no peer, link or proof left. An empty reason is left out of the event.
void P2pPeerLink::endPeer(bool tellPeer, std::string_view reason) {
  peerChanged();
  watchdog_.stop();
  peerUiReadyTimer_.stop();
  peerUiReady_ = false;
  if (tellPeer && reason.empty())
    emitEvent(QStringLiteral("peer_disconnected"));
  else if (tellPeer)
    emitEvent(QStringLiteral("peer_disconnected"), {{"reason", reason}});
  closeLink();
  peerDeviceId_.reset();
  peerDeviceName_.reset();
  peerFingerprint_.reset();
  peerCertificate_.reset();
  peerTrusted_ = peerProven_ = false;
  challenge_.reset();
  envelopes_.reset();
  peerRecord_.reset();
  pendingChallengeResponse_.reset();
  refreshBusy();
  emit peerLinkEnded();
}

// Lighter than endPeer(): the link object stays, the server is not told and peerLinkEnded is not
// sent. Without a peer id the relay is closed in both directions, and challenges go unanswered.
void P2pPeerLink::forgetPeer() {
  peerChanged();
  peerDeviceId_.reset();
  peerDeviceName_.reset();
  peerFingerprint_.reset();
  refreshBusy();
}

// The text is for this side's user. The reason is the word the peer's onPeerRejected() looks at,
// where "declined" and "timeout" have texts of their own and "rejected" gets the general one.
void P2pPeerLink::rejectPeer(const QString& text, const char* reason) {
  emit toast(text, P2pToastKind::error);
  host_.peerTurnedDown(text);
  // The peer learns why before the server unpairs us; both go the same way
  // through the server, so they arrive in this order. Without the server
  // the open channel carries it.
  bj::object rejected{{"type", "peer_rejected"}, {"reason", reason}};
  const ChannelMessage message = ChannelMessage::ofText(bj::serialize(rejected));
  if (d_.server && d_.server->isConnected())
    emitEvent(QString::fromLatin1(kSyncRelayDataEvent.data()), encodeRelayPayload(message));
  else
    sendToPeer(message);
  // Comes after the message above, because endPeer() clears the peer id and closes the channel
  // that sendToPeer() relies on.
  endPeer(true);
  host_.unprovenPeerDropped();
}

void P2pPeerLink::onPeerRejected(const json::object& message) {
  // Only the linked peer's own word (never one inside an envelope); this side
  // may already have checked its proof while its owner was still asked.
  if (!peerDeviceId_) return;
  // A missing or unfamiliar reason keeps the general text.
  const json::value* reason = findMember(message, "reason");
  const AppLocalizations& texts = d_.texts();
  QString text = texts.p2pPeerRejectedConnection();
  if (reason && reason->is_string() && reason->as_string() == "declined")
    text = texts.p2pPeerDeclinedConnection();
  else if (reason && reason->is_string() && reason->as_string() == "timeout")
    text = texts.p2pPeerGaveUpWaiting();
  emit toast(text, P2pToastKind::error);
  host_.peerTurnedDown(text);
  // The peer ended it, so it is not told again.
  endPeer(false);
  host_.unprovenPeerDropped();
}

void P2pPeerLink::onProofTimeout() {
  if (peerProven_ || !peerDeviceId_ || host_.sessionClosed()) return;
  // This side's owner is still reading the trust dialog, or the store is slow.
  if (trustDialogOpen_ || trustCheckingEpoch_) {
    proofTimer_.start(d_.proofTimeout);
    return;
  }
  log::warn("p2p", "The peer did not prove its identity in time; giving up the link");
  rejectPeer(d_.texts().p2pPeerProofTimedOut(), "timeout");
}

// ---- trust ----

QCoro::Task<> P2pPeerLink::validatePeerTrust() {
  // One check at a time for each peer. A check still running for an earlier epoch does not hold up
  // this one.
  if (!d_.trust || (trustCheckingEpoch_ && *trustCheckingEpoch_ == peerEpoch_)) co_return;
  // Without an id or a fingerprint there is nothing to compare with the store, so the peer is
  // turned away before any worker is started.
  if (!peerDeviceId_ || !peerFingerprint_) {
    rejectPeer(QStringLiteral("Connection rejected: ") + QString::fromUtf8(kCertificateChangedMessage), "rejected");
    co_return;
  }
  const std::weak_ptr<bool> alive = alive_;
  // The verdict belongs to this peer, as it was when asked about.
  const int epoch = peerEpoch_;
  const P2pTrustQuestion peer{*peerDeviceId_, peerDeviceName_.value_or(QString::fromLatin1(kUnknownDeviceName)),
                              *peerFingerprint_, peerCertificate_.value_or(QString()), epoch};
  trustCheckingEpoch_ = epoch;
  TrustManager* trust = d_.trust;
  // The strings are copied into the lambda, since the members may belong to another peer by the
  // time the worker reads them.
  auto check = [trust, certificate = peer.certificate.toStdString(), id = peer.deviceId.toStdString(),
                fingerprint = peer.fingerprint.toStdString()] {
    const TrustValidationResult result = trust->validatePeerCertificate(certificate, id, fingerprint);
    // The last-seen time is a note: failing to write it leaves the peer trusted.
    if (result.isValid) try {
        trust->updateLastSeen(id);
      } catch (const std::exception& e) {
        AppLogger::error("Updating the last-seen time failed", e.what());
      }
    return result;
  };
  std::optional<TrustValidationResult> result;
  QString failure;
  try {
    result = co_await runOnWorker(std::move(check));
  } catch (const std::exception& e) {
    // Only the text is kept; whether to reject is decided below, once the peer is known to be the
    // same.
    failure = QString::fromUtf8(e.what());
  }
  if (alive.expired()) co_return;
  // Say the check for epoch 3 is running when that peer ends (4) and a new one joins (5) and is
  // checked. The late verdict of 3 must not clear the marker of 5, and the next test discards it.
  if (trustCheckingEpoch_ == epoch) trustCheckingEpoch_.reset();
  if (epoch != peerEpoch_ || host_.sessionClosed()) {
    // Another peer by now, or none: the verdict is not its. A new peer whose
    // link came up meanwhile is checked on its own.
    if (!host_.sessionClosed() && peerDeviceId_ && host_.peerLinkShown()) validatePeerTrust();
    co_return;
  }
  if (!result) {
    // A peer that could not be checked is not kept.
    rejectPeer(QStringLiteral("Trust validation failed: ") + failure, "rejected");
    co_return;
  }
  // There are three outcomes: a known peer goes on to the proof, an unknown one is put to the
  // user, and anything else is rejected with the manager's message.
  if (result->isValid) {
    trustEstablished();
  } else if (result->requiresApproval) {
    // A second path coming up repeats the check; the question already on screen is enough.
    if (trustDialogOpen_) co_return;
    trustDialogOpen_ = true;
    emit trustQuestion(peer);
  } else {
    rejectPeer(QStringLiteral("Connection rejected: ") + QString::fromStdString(result->errorMessage.value_or("")),
               "rejected");
  }
}

// The result is true only if the device was stored and the same peer is still there. An answer
// given for an earlier peer changes nothing.
QCoro::Task<bool> P2pPeerLink::answerTrustQuestion(bool trust, P2pTrustQuestion question) {
  if (question.peerEpoch != peerEpoch_ || !peerDeviceId_) co_return false;  // another peer by now
  trustDialogOpen_ = false;
  if (!trust) {
    rejectPeer(QStringLiteral("Connection rejected by user"), "declined");
    co_return false;
  }
  const std::string certificate = question.certificate.trimmed().toStdString();
  // Neither this nor an invalid certificate rejects the peer: only the toast is shown and nothing
  // is stored. With the dialog closed, the proof timer no longer grants more time.
  if (certificate.empty()) {
    emit toast(QStringLiteral("Cannot trust device: Certificate not received. Please reconnect."), P2pToastKind::info);
    co_return false;
  }
  if (!DeviceIdentity::isCertificateValid(certificate, d_.clock->nowMs())) {
    emit toast(DeviceIdentity::isLegacyV1Certificate(certificate)
                   ? QStringLiteral("Cannot trust device: The other device uses an outdated identity. Update Ostrel "
                                    "Vault on that device, then reconnect.")
                   : QStringLiteral("Cannot trust device: Invalid certificate. Please reconnect."),
               P2pToastKind::info);
    co_return false;
  }
  const std::weak_ptr<bool> alive = alive_;
  TrustManager* manager = d_.trust;
  // What is stored comes from the question, that is, from what the user was shown, and not from
  // members that may have changed since.
  auto store = [manager, certificate, id = question.deviceId.toStdString(), name = question.deviceName.toStdString(),
                fingerprint = question.fingerprint.toStdString()] {
    manager->trustDevice(id, name, certificate, fingerprint);
  };
  try {
    co_await runOnWorker(std::move(store));
  } catch (const std::exception& e) {
    // A failed write is reported, but the peer is not rejected for it.
    if (!alive.expired()) emit toast(d_.texts().trustUpdateFailed(errorToastText(e, d_.texts())), P2pToastKind::error);
    co_return false;
  }
  if (alive.expired()) co_return false;
  // Stored all the same: the owner trusted that device. Its link is gone.
  if (question.peerEpoch != peerEpoch_) co_return false;
  // The screen offers to assign a user, then says "Device trusted successfully".
  trustEstablished();
  // The record is still being read at this point, so true means stored and not yet proven.
  co_return true;
}

// Loads the stored record of a trusted peer and gives its key to the challenge. The key comes from
// the store, not from the certificate the peer has just sent, so the proof is measured against
// what was trusted.
QCoro::Task<> P2pPeerLink::trustEstablished() {
  const std::shared_ptr<const DeviceIdentity> own = identity();
  if (!peerDeviceId_ || !own || !d_.trust) co_return;
  const std::weak_ptr<bool> alive = alive_;
  const int epoch = peerEpoch_;
  TrustManager* trust = d_.trust;
  auto read = [trust, id = peerDeviceId_->toStdString()] { return trust->getTrustedDevice(id); };
  const std::optional<TrustedDevice> record = co_await runOnWorker(std::move(read));
  // The epoch alone would not notice the session being closed, so both are tested.
  if (alive.expired() || host_.sessionClosed() || epoch != peerEpoch_ || !peerDeviceId_) co_return;
  const auto key = record && record->isTrusted ? certificateEd25519Key(record->certificate) : std::nullopt;
  if (!key) {
    // Nothing could be sealed for it nor its proof checked: the link goes.
    rejectPeer(QStringLiteral("Invalid certificate for trusted device. Please re-trust this device to enable "
                              "encryption."),
               "rejected");
    co_return;
  }
  peerTrusted_ = true;
  peerRecord_ = record;
  // linkUp() usually made the challenge already; it is made here when that was not possible then.
  if (!challenge_) {
    challenge_ = std::make_unique<PeerChallenge>(
        PeerChallengeKeys{own->deviceId, own->ed25519Seed.clone(), peerDeviceId_->toStdString(), {}});
    sendToPeer(ChannelMessage::ofText(toJsonText(challenge_->challengeMessage())));
  }
  // The key must be set before the response kept from earlier is checked on the next line.
  challenge_->setPeerKey(*key);
  // Emptying the slot while handing the response over ensures that it is checked once.
  if (pendingChallengeResponse_) onChallengeResponse(*std::exchange(pendingChallengeResponse_, std::nullopt));
}

DtlsFingerprints P2pPeerLink::linkFingerprints() const {
  if (!link_) return {};
  return {link_->localFingerprint(), link_->remoteFingerprint()};
}

// ---- the channel ----

void P2pPeerLink::onChallenge(const json::object& message) {
  // A peer's challenge is answered without waiting for trust on this side, since its owner may
  // decide sooner. Without private keys no answer can be signed, and the challenge is ignored.
  const std::shared_ptr<const DeviceIdentity> own = identity();
  if (!own || !own->hasPrivateKeys() || !peerDeviceId_) return;
  // The peer's challenge can come before this side's linkUp(), in which case the own challenge
  // goes out first.
  if (!challenge_) {
    challenge_ = std::make_unique<PeerChallenge>(
        PeerChallengeKeys{own->deviceId, own->ed25519Seed.clone(), peerDeviceId_->toStdString(), {}});
    sendToPeer(ChannelMessage::ofText(toJsonText(challenge_->challengeMessage())));
  }
  DtlsFingerprints fingerprints = linkFingerprints();
  // An incomplete pair is dropped whole, so the answer names both fingerprints or neither.
  if (!fingerprints.known()) fingerprints = {};
  if (const auto answer = challenge_->answer(message, fingerprints))
    sendToPeer(ChannelMessage::ofText(toJsonText(*answer)));
}

void P2pPeerLink::onChallengeResponse(const json::object& message) {
  // A response is ignored if nothing was asked or the proof has already passed.
  if (!challenge_ || peerProven_) return;
  if (!peerTrusted_) {
    // Only the latest response is held; trustEstablished() returns it to this method.
    pendingChallengeResponse_ = message;  // checked once the user trusts the peer
    return;
  }
  // A verifier whose channel runs over DTLS insists on the same fingerprints.
  const DtlsFingerprints fingerprints = isLinkOpen() ? linkFingerprints() : DtlsFingerprints{};
  // Any verdict other than passed ends the link; there is no second attempt with the same peer
  // link.
  if (challenge_->verify(message, fingerprints) != PeerChallengeVerdict::passed) {
    AppLogger::error("Peer challenge failed: the peer could not prove its identity");
    rejectPeer(QStringLiteral("Connection rejected: ") + QString::fromUtf8(kCertificateChangedMessage), "rejected");
    return;
  }
  // From here on binary frames, envelopes and ordinary messages are let through.
  peerProven_ = true;
  proofTimer_.stop();
  // The envelopes use the stored record's certificate and the session id of this challenge, so
  // they belong to this one proof.
  if (const auto own = identity(); own && peerRecord_)
    envelopes_ = PeerEnvelopeChannel::forPeer(*own, *peerRecord_, challenge_->sessionId());
  emit changed();
}

// Both the channel and the relay deliver here, so the rule about the proof is the same for either
// path.
void P2pPeerLink::onChannelMessage(ChannelMessage message) {
  if (message.binary) {
    if (!peerProven_) return;  // nothing but the handshake before the proof
    const ChunkFrameRead read = decodeChunkFrame(message.bytes);
    // A frame that cannot be decoded is logged and dropped; the link stays up.
    if (!read.frame) {
      log::warn("p2p", std::string(chunkFrameErrorText(read.error)) + read.type);
      return;
    }
    const auto& frame = *read.frame;
    // The payload is copied into the byte array, as the decoded frame ends with this call.
    emit chunkReceived(
        QString::fromStdString(frame.type), QString::fromStdString(frame.transferId), frame.chunkIndex, frame.isLast,
        QByteArray(reinterpret_cast<const char*>(frame.payload.data()), static_cast<qsizetype>(frame.payload.size())));
    return;
  }
  if (message.text.empty()) return;
  const auto object = parseChannelText(message.text);
  // True means handled or dropped on purpose. Only text that is not a JSON object or has no known
  // type goes on, and it is passed to listeners only from a proven peer.
  if (object && dispatchDecoded(*object, 0)) return;
  if (!peerProven_) return;
  emit unknownTextReceived(QString::fromStdString(message.text));
}

bool P2pPeerLink::dispatchDecoded(const json::object& message, int depth) {
  const json::value* typeValue = findMember(message, "type");
  if (!typeValue || !typeValue->is_string()) return false;
  // Inside an envelope the message is swallowed without effect.
  if (typeValue->as_string() == "peer_rejected") {
    if (depth == 0) onPeerRejected(message);
    return true;
  }
  const auto type = channelMessageTypeFromName(std::string_view(typeValue->as_string()));
  if (!type) return false;
  // These types belong to the handshake and must come before the test for the proof, or no peer
  // could ever pass it.
  switch (*type) {
    case ChannelMessageType::peerUiReady:
      if (!peerUiReady_) {
        peerUiReady_ = true;
        emit changed();
      }
      return true;
    case ChannelMessageType::peerChallenge:
      onChallenge(message);
      return true;
    case ChannelMessageType::peerChallengeResponse:
      onChallengeResponse(message);
      return true;
    default:
      break;
  }
  if (!peerProven_) {
    log::warn("p2p", "Dropped a message from a peer that has not proven its identity");
    return true;
  }
  if (*type == ChannelMessageType::sealedEnvelope) {
    // The outermost message has depth 0, so envelopes at depths 0 to 3 are opened and one at depth
    // 4 is dropped. True keeps it from being reported as unknown text.
    if (depth >= kMaxEnvelopeDepth || !envelopes_) return true;
    const OpenedEnvelope opened = envelopes_->openJson(message);
    if (!opened.message) {
      AppLogger::error("Failed to open sealed_envelope: not for this device or tampered");
      emit toast(QStringLiteral("Received a message that could not be verified and was dropped"), P2pToastKind::error);
      return true;
    }
    // The content goes through the same steps one level deeper, so an envelope inside an envelope
    // is opened in turn.
    return dispatchDecoded(*opened.message, depth + 1);
  }
  emit messageReceived(*type, message);
  // A listener that accepts only sealed content uses this signal; the one before it is sent for
  // plain messages as well.
  if (depth > 0) emit sealedMessageReceived(*type, message);
  return true;
}

void P2pPeerLink::announceReadyForVaultDisplay() {
  // Sent before the proof, which the peer accepts for this type. The timer covers the case that
  // its own announcement does not come.
  sendToPeer(ChannelMessage::ofText(R"({"type":"peer_ui_ready"})"));
  peerUiReadyTimer_.start(d_.peerUiReadyDelay);
}

void P2pPeerLink::onRelayed(const bj::value& payload) {
  // Nothing relayed from a peer that is gone or was rejected is acted on.
  if (!peerDeviceId_) return;
  // A payload that cannot be decoded is ignored; the rest is treated as if it had come over the
  // channel.
  if (auto message = decodeRelayPayload(payload)) onChannelMessage(std::move(*message));
}

}  // namespace ostrel

#include "moc_p2p_peer_link.cpp"
