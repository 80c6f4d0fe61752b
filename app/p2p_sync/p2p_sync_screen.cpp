/*
 * Puts a peer-to-peer session on screen: it builds the widgets and the session when first shown,
 * sends the user's actions to the session and redraws from the session's state whenever that
 * changes. The widgets exist before the session, which may have to wait for the WebRTC stack to
 * load on a worker, so the handlers test for it. Chat, user sync and the vault exchange are
 * attached before the session starts and taken down before it goes. The functions at the end open
 * the screen from a context, a scanned code or an accepted request.
 */
#include "app/p2p_sync/p2p_sync_screen.h"

#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/app/qr_scan_entries.h"
#include "app/app/share_entries.h"
#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_add_server_dialog.h"
#include "app/p2p_sync/p2p_chat_panel.h"
#include "app/p2p_sync/p2p_connection_methods.h"
#include "app/p2p_sync/p2p_device_info_dialog.h"
#include "app/p2p_sync/p2p_ice_configuration.h"
#include "app/p2p_sync/p2p_server_card.h"
#include "app/p2p_sync/trust_dialog.h"
#include "app/rights/assign_user_dialog.h"
#include "app/rights/trusted_devices_screen.h"
#include "app/ui/error_toast.h"
#include "app/ui/generic/screen_nav_trail.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/clipboard.h"
#include "app/utils/worker_task.h"
#include "core/log.h"

namespace ostrel {
namespace {

constexpr int kContentMaxWidth = 600;

// Made without a parent; the layout it is added to gives it one. The disabled state is the same
// red at 40 percent opacity.
QPushButton* destructiveButton(const QString& text, const QString& name) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; "
                                       "padding: 8px 16px; font-weight: 600; } QPushButton:disabled { background: "
                                       "%2; }")
                            .arg(style::qss(style::kErrorRed), style::qss(style::withOpacity(style::kErrorRed, 0.4))));
  return button;
}

}  // namespace

// The callbacks keep a plain pointer to the services, which must therefore outlive the session.
// Settings are fetched at each call, so the session works with the current ones and not with those
// at its start.
P2pSyncSession::Dependencies p2pSessionDependencies(AppServices& services, const QWidget* context) {
  P2pSyncSession::Dependencies d;
  AppServices* app = &services;
  d.settings = [app] { return app->settings().settings(); };
  d.saveSettings = [app](std::shared_ptr<Settings> settings) { app->settings().saveSettings(std::move(settings)); };
  d.signaling = &services.signalingConnections();
  d.coordinator = &services.syncIncomingRequests();
  d.trust = &services.trustManager();
  d.busy = &services.p2pSessionBusy();
  d.clock = &services.clock();
  d.rtc = services.rtcLinks();
  // Guarded, because the texts may be asked for after the widget has been destroyed.
  const QPointer<const QWidget> guarded(context);
  d.texts = [guarded]() -> const AppLocalizations& { return appTextsOrEnglish(guarded.data()); };
  SignalingConnectionManager* signaling = &services.signalingConnections();
  d.iceConfiguration = [signaling](QString url, bool allowUntrusted) {
    return fetchIceConfiguration(signaling, std::move(url), allowUntrusted);
  };
  return d;
}

// Creates neither widgets nor a session. Until showEvent() has run, serverCard_ is null, which is
// what refresh() and changeEvent() test.
P2PSyncScreen::P2PSyncScreen(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("p2pSyncScreen"));
}

// Built when first shown: only then is the screen under its window's language.
void P2PSyncScreen::buildUi() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto* body = new QWidget();
  auto* centring = new QHBoxLayout(body);
  centring->setContentsMargins(20, 16, 20, 24);
  // One column, at most 600 wide, centred.
  auto* content = new QWidget();
  content->setMaximumWidth(kContentMaxWidth);
  centring->addStretch(1);
  // The large stretch lets the column take nearly all the width until its maximum stops it. In a
  // body 1040 wide, 1000 remain inside the margins: the column gets 600 and each side 200.
  centring->addWidget(content, 1000);
  centring->addStretch(1);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);

  missingBanner_ = new QLabel(texts.p2pMissingWebRtc());
  missingBanner_->setObjectName(QStringLiteral("p2pMissingWebRtc"));
  missingBanner_->setWordWrap(true);
  missingBanner_->setStyleSheet(
      QStringLiteral("background: %1; color: %2; border-radius: 8px; padding: 10px 12px;")
          .arg(style::qss(this, style::kWarningTint), style::qss(this, style::kOnWarningTint)));
  missingBanner_->hide();
  column->addWidget(missingBanner_);

  serverCard_ = new P2pServerCard(this);
  column->addWidget(serverCard_);
  // Under the card: withdraw a direct request, or stop waiting for a Slave.
  cancelRequest_ = destructiveButton(texts.cancel(), QStringLiteral("p2pCancelRequest"));
  cancelSession_ = destructiveButton(texts.cancel(), QStringLiteral("p2pCancelSession"));
  column->addWidget(cancelRequest_);
  column->addWidget(cancelSession_);

  methods_ = new P2pConnectionMethods(this);
  column->addWidget(methods_);

  // The linked peer: its vaults, its other features, then Disconnect, which
  // is there as soon as a peer is, proven or not.
  column->addWidget(buildVaultSection());
  disconnect_ = destructiveButton(texts.p2pDisconnect(), QStringLiteral("p2pDisconnect"));
  column->addWidget(disconnect_);

  auto* identityRow = new QHBoxLayout();
  identityRow->setSpacing(10);
  auto* trustedDevices =
      styledButton(texts.trustedDevicesTitle(), outlinedBtnStyle(), QStringLiteral("p2pTrustedDevices"));
  trustedDevices->setIcon(materialGlyphIcon(QStringLiteral("verified_user"), QColor::fromRgba(style::kAccent), 18));
  // The title for the trail is looked up at the click, so it follows a language changed since the
  // screen was built.
  connect(trustedDevices, &QPushButton::clicked, this,
          [this] { openTrustedDevicesScreen(this, ScreenNavTrail::hub(appTextsOrEnglish(this).p2pScreenTitle())); });
  identityRow->addWidget(trustedDevices, 1);
  auto* myDevice = styledButton(texts.p2pMyDevice(), outlinedBtnStyle(), QStringLiteral("p2pMyDevice"));
  myDevice->setIcon(materialGlyphIcon(QStringLiteral("perm_device_information"), QColor::fromRgba(style::kAccent), 18));
  identityRow->addWidget(myDevice, 1);
  column->addLayout(identityRow);
  column->addStretch(1);

  auto* scaffold = SecondaryScreenScaffold::forSectionOrPage(this, new AppLogoScreenTitle(texts.p2pScreenTitle()), body,
                                                             options_.embedded, [this] { closeScreen(); });
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scaffold);

  // The card can be used while the session is still loading, hence the test for a session in these
  // handlers.
  connect(serverCard_, &P2pServerCard::serverChosen, this, [this](const QString& url) {
    if (session_) session_->selectServer(url);
  });
  connect(serverCard_, &P2pServerCard::editServerRequested, this, [this] { editServer(false); });
  connect(serverCard_, &P2pServerCard::addServerRequested, this, [this] { editServer(true); });
  connect(serverCard_, &P2pServerCard::reconnectRequested, this, [this] {
    if (session_) session_->reconnect();
  });
  connect(serverCard_, &P2pServerCard::copyCodeRequested, this, [this] { copyCode(); });
  connect(serverCard_, &P2pServerCard::shareCodeRequested, this, [this] { shareCode(); });
  connect(methods_, &P2pConnectionMethods::refreshRequested, this, [this] {
    if (session_) session_->refreshAvailableDevices(true);
  });
  connect(methods_, &P2pConnectionMethods::syncWithRequested, this, [this](const QString& deviceId) {
    if (session_) session_->sendSyncRequest(deviceId);
  });
  connect(methods_, &P2pConnectionMethods::startMasterRequested, this, [this] {
    if (session_) session_->startAsMaster();
  });
  connect(methods_, &P2pConnectionMethods::joinRequested, this, [this](const QString& code) {
    if (session_) session_->joinAsSlave(code);
  });
  connect(methods_, &P2pConnectionMethods::scanRequested, this, [this] { scanJoinQr(); });
  // Typing goes to the session, and refresh() writes the session's code back only where the field
  // differs. Without that comparison the field and the session could keep setting each other off.
  connect(methods_->codeInput(), &QLineEdit::textChanged, this, [this](const QString& text) {
    if (session_) session_->setCodeToJoin(text);
  });
  connect(cancelSession_, &QPushButton::clicked, this, [this] {
    if (session_) session_->cancelWaitingForSlave();
  });
  connect(cancelRequest_, &QPushButton::clicked, this, [this] {
    if (session_) session_->cancelSyncRequest();
  });
  connect(disconnect_, &QPushButton::clicked, this, [this] { disconnectActiveConnection(); });
  connect(myDevice, &QPushButton::clicked, this, [this] { showDeviceInfo(); });
}

P2PSyncScreen::~P2PSyncScreen() {
  // The features go before the session they listen to; the exchange first,
  // so nothing it says reaches a screen being taken down.
  vaultExchange_.reset();
  // A dialog for a new vault that is still open is closed without a result, since the screen that
  // would use it is going.
  if (ModalLayer* layer = newVaultDialog_ ? ModalLayer::of(newVaultDialog_) : nullptr) layer->close(std::nullopt);
  // The widgets go before chat_ and userSync_, because they were built on pointers to them.
  delete chatPanel_;
  delete userSyncButton_;
  chat_.reset();
  userSync_.reset();
  // Closed explicitly while the screen's other members still exist, before the session itself is
  // destroyed with them.
  if (session_) session_->close();
}

void P2PSyncScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Language events can arrive before the first show, when there are no widgets to translate yet.
  if (event->type() == QEvent::LanguageChange && serverCard_) retranslate();
}

void P2PSyncScreen::retranslate() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  if (auto* title = findChild<AppLogoScreenTitle*>()) title->setTitle(texts.p2pScreenTitle());
  missingBanner_->setText(texts.p2pMissingWebRtc());
  cancelRequest_->setText(texts.cancel());
  cancelSession_->setText(texts.cancel());
  // These are found by object name, so the names must stay the same as those given in buildUi(). A
  // name that is not found is skipped without notice.
  const std::pair<const char*, QString> named[] = {
      {"p2pDisconnect", texts.p2pDisconnect()},
      {"p2pTrustedDevices", texts.trustedDevicesTitle()},
      {"p2pMyDevice", texts.p2pMyDevice()},
  };
  for (const auto& [name, text] : named)
    if (auto* button = findChild<QPushButton*>(QLatin1String(name))) button->setText(text);
  if (auto* title = findChild<QLabel*>(QStringLiteral("p2pVaultSyncTitle")))
    title->setText(texts.p2pVaultSynchronization());
  if (noVaults_) noVaults_->setText(texts.p2pNoVaultsAvailable());
  // The session renews its own texts first, so that the refresh below shows them in the new
  // language.
  if (session_) session_->retranslate();
  refresh();
}

// Runs at each show, but builds the widgets once and starts a session only while there is none. If
// the start was not possible earlier, the next show tries again.
void P2PSyncScreen::showEvent(QShowEvent* event) {
  if (!serverCard_) {
    buildUi();
    refresh();
  }
  QWidget::showEvent(event);
  if (!session_) startSession();
}

QCoro::Task<> P2PSyncScreen::scanJoinQr() {
  // A new scan would replace the code while the session is still joining with the present one.
  if (!session_ || session_->isJoining()) co_return;
  QPointer<P2PSyncScreen> self = this;
  // Named: GCC 12 destroys a temporary made inside a co_await expression twice.
  std::function<void(P2pSyncJoinQrPayload)> onJoin = [self](P2pSyncJoinQrPayload payload) {
    if (self) self->applyScannedJoin(std::move(payload));
  };
  co_await scanP2pSyncJoinQr(this, std::move(onJoin));
}

void P2PSyncScreen::applyScannedJoin(P2pSyncJoinQrPayload payload) {
  // The code goes into the field; the user still presses "Join as Slave".
  if (session_) session_->applyScannedJoinPayload(std::move(payload));
}

// Asks for the missing components on a worker only for the side effect of loading them. The answer
// is dropped here, and startSession() asks again once it is quick to get.
QCoro::Task<> P2PSyncScreen::startSessionOnceRtcLoaded(std::shared_ptr<platform::RtcLinkFactory> rtc) {
  QPointer<P2PSyncScreen> self(this);
  // Keeps a second show from starting another load, and tells editServer() that a session is on
  // its way.
  loadingRtc_ = true;
  // The lambda holds its own share of the factory, which keeps it alive on the worker even if the
  // screen is closed meanwhile.
  auto load = [rtc] { return rtc->missingComponents(); };
  QCoro::Task<std::vector<std::string>> loading = runOnWorker(std::move(load));
  co_await std::move(loading);
  if (!self) co_return;
  // Cleared before startSession(), which returns at once while it is set.
  loadingRtc_ = false;
  if (!session_) startSession();
  // Sent after the session has been created, so that whoever waited for it finds the session
  // there.
  emit rtcLoaded();
}

// May run twice for one session: the first pass finds the WebRTC stack not loaded, hands over to
// startSessionOnceRtcLoaded() and returns, and the second creates the session. Without services
// and without dependencies given in the options it does nothing.
void P2PSyncScreen::startSession() {
  AppServices* services = AppServices::find(this);
  if (!services && !options_.dependencies) return;
  if (loadingRtc_) return;
  // Dependencies given in the options take precedence. The services are dereferenced only without
  // them, and the first test has then made sure they exist.
  P2pSyncSession::Dependencies d =
      options_.dependencies ? options_.dependencies() : p2pSessionDependencies(*services, this);
  // Loading GStreamer held the window some 0.3 s (the plugin scanner).
  if (d.rtc && !d.rtc->answersAtOnce()) {
    startSessionOnceRtcLoaded(d.rtc);
    return;
  }
  if (d.rtc && !d.rtc->missingComponents().empty()) {
    // The session still works through the relay; the user learns why it is slower.
    for (const std::string& name : d.rtc->missingComponents()) log::warn("p2p", "missing GStreamer element " + name);
    // Must be settled before the dependencies are moved into the session: with the factory reset
    // the session is built without direct links, and refresh() shows the banner.
    missingWebRtc_ = true;
    d.rtc.reset();
  }
  session_ = std::make_unique<P2pSyncSession>(std::move(d), options_.inputs);
  // The session is the context of this connection, so the connection ends with it and the captured
  // pointer is not used afterwards.
  if (services)
    connect(services, &AppServices::trustRemoved, session_.get(),
            [session = session_.get()](const QString& deviceId) { session->endPeerNoLongerTrusted(deviceId); });
  // An embedded screen can live on while hidden. It then refuses accepted requests, which stay
  // available to a screen the user can see.
  if (options_.embedded) {
    const QPointer<P2PSyncScreen> self(this);
    session_->setTakesRequests([self] { return self && self->isVisible(); });
  }
  connect(session_.get(), &P2pSyncSession::changed, this, [this] { refresh(); });
  connect(session_.get(), &P2pSyncSession::toast, this,
          [this](const QString& text, P2pToastKind kind) { showToast(text, kind); });
  connect(session_.get(), &P2pSyncSession::trustQuestion, this,
          [this](const P2pTrustQuestion& question) { showTrust(question); });
  connect(session_.get(), &P2pSyncSession::trustQuestionWithdrawn, this, [this] {
    // Its peer has gone: nothing is left to answer.
    if (ModalLayer* layer = trustDialog_ ? ModalLayer::of(trustDialog_) : nullptr) layer->close(std::nullopt);
    trustDialog_ = nullptr;
  });
  // Both listen to the session, so they are attached before start() can bring the first events.
  attachChatAndUserSync();
  startVaultExchange();
  session_->start();
  refresh();
}

// Needs the application's services and the peer panel's layout; without either the session runs
// with no chat and no user sync. Both features and their widgets keep the plain session pointer,
// which is why the destructor removes them before the session.
void P2PSyncScreen::attachChatAndUserSync() {
  AppServices* services = AppServices::find(this);
  if (!services || !peerFeatures_) return;
  P2pChat::Dependencies chat;
  chat.trust = &services->trustManager();
  chat.clock = &services->clock();
  const QPointer<const QWidget> guarded(this);
  chat.texts = [guarded]() -> const AppLocalizations& { return appTextsOrEnglish(guarded.data()); };
  chat_ = std::make_unique<P2pChat>(session_.get(), chat);
  P2pUserSync::Dependencies users;
  users.rights = &services->rights();
  users.clock = &services->clock();
  // Worked out at each call, so a device renamed during the session is announced under its new
  // name.
  users.deviceName = [services] {
    return services->trustManager().deviceNameForSignalingDisplay(*services->settings().settings());
  };
  users.texts = [guarded]() -> const AppLocalizations& { return appTextsOrEnglish(guarded.data()); };
  userSync_ = std::make_unique<P2pUserSync>(session_.get(), users);
  // One handler serves both features, so their messages look like the session's own.
  const auto toast = [this](const QString& text, P2pToastKind kind) { showToast(text, kind); };
  connect(chat_.get(), &P2pChat::toast, this, toast);
  connect(userSync_.get(), &P2pUserSync::toast, this, toast);
  // In the peer panel under its vault section, shown once the peer's screen is ready.
  userSyncButton_ = new P2pUserSyncButton(session_.get(), userSync_.get(), this);
  peerFeatures_->addWidget(userSyncButton_, 0, Qt::AlignLeft);
  chatPanel_ = new P2pChatPanel(session_.get(), chat_.get(), this);
  peerFeatures_->addWidget(chatPanel_);
}

// Derives the visibility of the parts from the session's present state and keeps nothing from the
// previous call, so it can be called at any time and in any order of events. Without a session the
// cancel, disconnect, method and peer parts are hidden.
void P2PSyncScreen::refresh() {
  if (!serverCard_) return;
  P2pSyncSession* s = session_.get();
  missingBanner_->setVisible(missingWebRtc_);
  serverCard_->refresh(s);
  // A link and a known peer are separate facts, and either is enough to swap Cancel for
  // Disconnect. A Master with a code and no peer sees Cancel; as soon as the peer's device id is
  // known, Cancel goes and Disconnect comes, even before the link is shown.
  const bool linked = s && s->peerLinkShown();
  const bool peerKnown = s && s->peerDeviceId();
  cancelRequest_->setVisible(s && s->isSyncRequestPending());
  // Waiting for a Slave, or joining: once a peer is there, Disconnect ends it.
  cancelSession_->setVisible(s && !s->isSyncRequestPending() && !linked && !peerKnown &&
                             (s->sessionCode() || s->isJoining()));
  disconnect_->setVisible(s && (linked || peerKnown));
  // The ways to connect are offered only on a ready server and not while a code is being shared.
  // While joining they stay in view, but the second argument of their refresh is false.
  const bool showMethods = s && s->selectedServerUrl() && !s->sessionCode() && s->serverReady();
  methods_->setVisible(showMethods);
  if (showMethods) methods_->refresh(*s, !s->isJoining());
  // The field shows the session's code to join: a scanned one, or none once
  // a session has ended.
  if (s && methods_->codeInput()->text() != s->codeToJoin()) methods_->codeInput()->setText(s->codeToJoin());
  // The cast gives null as long as the feature has not been attached, so a refresh before that
  // passes over it.
  if (auto* panel = qobject_cast<P2pChatPanel*>(chatPanel_)) panel->refresh();
  if (auto* button = qobject_cast<P2pUserSyncButton*>(userSyncButton_)) button->refresh();
  // Nothing is exchanged before the peer has proven who it is.
  peerPanel_->setVisible(linked && s->peerUiReady() && s->peerProven());
  rebuildVaults();
}

void P2PSyncScreen::showToast(const QString& text, P2pToastKind kind) {
  switch (kind) {
    case P2pToastKind::error:
      showErrorSnackBar(this, text);
      break;
    case P2pToastKind::success:
      showSuccessSnackBar(this, text);
      break;
    case P2pToastKind::info:
      showInfoSnackBar(this, text);
      break;
  }
}

// The question is copied into the callback, because the answer must name the peer it was asked
// for: the session drops an answer whose peerEpoch is no longer current. trustDialog_ is filled in
// so that a withdrawn question can close its dialog.
void P2PSyncScreen::showTrust(const P2pTrustQuestion& question) {
  const QPointer<P2PSyncScreen> self(this);
  showTrustDialog(
      this, {question.deviceId, question.deviceName, question.fingerprint, question.certificate},
      [self, question](bool trust) {
        if (self) self->answerTrust(trust, question);
      },
      &trustDialog_);
}

// The question is taken by value, since this coroutine outlives the callback that started it.
QCoro::Task<> P2PSyncScreen::answerTrust(bool trust, P2pTrustQuestion question) {
  if (!session_) co_return;
  const QPointer<P2PSyncScreen> self(this);
  const bool trusted = co_await session_->answerTrustQuestion(trust, question);
  // False covers a refusal as well as an answer that was not taken. The result is a local, so it
  // can be read before testing whether the screen still exists.
  if (!trusted || !self) co_return;
  // The new device may be given a user before anything is synced with it.
  co_await showAssignUserOnTrustDialog(this, question.deviceId.toStdString(), question.deviceName);
  // After "Device assigned to user", not over it.
  if (self) showSuccessSnackBarAfterCurrent(this, appTextsOrEnglish(this).trustDeviceTrusted());
}

// Opens the same dialog for both buttons: with the chosen server's entry when editing, with none
// when adding.
QCoro::Task<> P2PSyncScreen::editServer(bool adding) {
  const QPointer<P2PSyncScreen> self(this);
  // The card shows while the WebRTC stack loads: a press then is answered
  // once the session is there, never dropped.
  if (!session_ && loadingRtc_) {
    // The wait ends after 60 seconds at the latest. Whether it ended by the signal or by time, the
    // test for a session below decides what happens next.
    auto loaded = qCoro(this, &P2PSyncScreen::rtcLoaded, std::chrono::seconds(60));
    co_await std::move(loaded);
    if (!self) co_return;
  }
  if (!session_) co_return;
  std::optional<SignalingServer> existing;
  if (!adding) {
    if (!session_->selectedServerUrl()) co_return;
    // The entry is copied, so the dialog does not depend on a list that may change while it is
    // open. If no entry has the chosen URL there is nothing to edit.
    for (const SignalingServer& server : session_->servers())
      if (QString::fromStdString(server.url) == *session_->selectedServerUrl()) existing = server;
    if (!existing) co_return;
  }
  auto onSave = [self](const SignalingServer& server, const std::optional<SignalingServer>& edited) {
    // The screen or its session may have gone by the time the user saves, so both are tested then.
    if (self && self->session_) self->session_->saveServer(server, edited);
  };
  co_await showP2PAddServerDialog(this, onSave, existing);
}

void P2PSyncScreen::copyCode() {
  AppServices* services = AppServices::find(this);
  if (!session_ || !session_->sessionCode() || !services) return;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  try {
    // Goes through the service that clears the clipboard again. A failure is shown with its reason
    // and skips the success message below.
    copyToClipboard(services->clipboardAutoClear(), *session_->sessionCode(), ClipboardContent::plain);
  } catch (const std::exception& e) {
    showInfoSnackBar(this, texts.p2pCopyFailed(errorToastText(e, texts)));
    return;
  }
  showSuccessSnackBar(this, texts.p2pCodeCopied());
}

QCoro::Task<> P2PSyncScreen::shareCode() {
  if (!session_ || !session_->sessionCode()) co_return;
  const QPointer<P2PSyncScreen> self(this);
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const QString text = texts.p2pShareText(*session_->sessionCode());
  // The reason is kept in a string because the screen may have been closed while the share was
  // open; only the test after the block tells whether it can still be shown.
  QString failure;
  try {
    co_await shareTextFrom(serverCard_->shareButton(), text);
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  // The texts are looked up anew, as the language may have changed during the wait.
  if (self && !failure.isEmpty()) showInfoSnackBar(this, appTextsOrEnglish(this).p2pShareFailed(failure));
}

void P2PSyncScreen::showDeviceInfo() {
  // The identity may still be absent although the session exists, and the dialog is not opened
  // without one.
  if (!session_ || !session_->deviceIdentity()) {
    showInfoSnackBar(this, QStringLiteral("Device identity not available"));
    return;
  }
  showP2PDeviceInfoDialog(this, session_->deviceIdentity());
}

// The user may choose to let a running sync go on, in which case nothing is closed. Otherwise the
// session is closed before the page is left.
QCoro::Task<> P2PSyncScreen::closeScreen() {
  const QPointer<P2PSyncScreen> self(this);
  if (!co_await confirmStopInProgressSync() || !self) co_return;
  if (session_) session_->close();
  // Pops only when this screen is the top page. An embedded screen, or one that has been covered
  // meanwhile, would otherwise take another page away.
  if (Navigator* navigator = Navigator::of(this); navigator && navigator->isTopPage(this)) navigator->pop();
}

// ---- launchers ----

QCoro::Task<> openP2pSyncScreen(QWidget* context, QString initialSignalingUrl) {
  // Looks for the navigator around the given widget; without one no screen is created.
  Navigator* navigator = context ? Navigator::of(context) : nullptr;
  if (!navigator) co_return;
  P2PSyncScreen::Options options;
  options.inputs.signalingUrl = std::move(initialSignalingUrl);
  co_await navigator->push(new P2PSyncScreen(std::move(options)));
}

namespace {

// For callers with no widget at hand: it pushes onto the root navigator, and does nothing as long
// as that has no current state.
QCoro::Task<> pushOnRoot(AppServices* services, P2pSyncSession::Inputs inputs) {
  if (!services) co_return;
  Navigator* navigator = services->rootNavigatorKey()->currentState();
  if (!navigator) co_return;
  P2PSyncScreen::Options options;
  options.inputs = std::move(inputs);
  co_await navigator->push(new P2PSyncScreen(std::move(options)));
}

}  // namespace

// The code and the server are passed as inputs of the session, which is created only when the
// screen is shown.
QCoro::Task<> openP2pSyncScreenFromRoot(AppServices* services, QString joinCode, QString signalingUrl) {
  P2pSyncSession::Inputs inputs;
  inputs.signalingUrl = std::move(signalingUrl);
  inputs.initialJoinCode = std::move(joinCode);
  co_await pushOnRoot(services, std::move(inputs));
}

QCoro::Task<> openP2pSyncFromJoinQrPayload(AppServices* services, QString text) {
  // Text that is not a join code ends here without a message, so the caller may pass on whatever
  // was scanned.
  const auto payload = parseP2pSyncJoinQrPayload(text.toStdString());
  if (!payload || !services) co_return;
  // Nothing is stored here: the screen shows the server and stores it only
  // when the user joins through it.
  if (!scannedServerAcceptable(*services->settings().settings(), payload->serverUrl)) {
    // The refusal needs a widget to appear on: the root navigator if there is one, else the root
    // widget.
    Navigator* root = services->rootNavigatorKey()->currentState();
    QWidget* context = root ? static_cast<QWidget*>(root) : services->rootWidget();
    if (context) showErrorSnackBar(context, appTextsOrEnglish(context).p2pScannedServerInsecure());
    co_return;
  }
  co_await openP2pSyncScreenFromRoot(services, QString::fromStdString(payload->code),
                                     QString::fromStdString(payload->serverUrl));
}

// The inputs hold the request id as text only, so a numeric id loses its type here.
// P2pSyncRequests::completePendingAccept() puts the original value back from the coordinator's
// kept request when the two match.
QCoro::Task<> openP2pSyncScreenForAcceptedRequest(AppServices* services, PendingAcceptedSync pending) {
  P2pSyncSession::Inputs inputs;
  inputs.signalingUrl = pending.signalingUrl;
  inputs.pendingAcceptRequestId = QString::fromStdString(requestIdKey(pending.requestId));
  inputs.pendingAcceptFingerprint = pending.fingerprint;
  co_await pushOnRoot(services, std::move(inputs));
}

}  // namespace ostrel

#include "moc_p2p_sync_screen.cpp"
