// Compiled alone in unity builds: its coroutine frames hold file-local types (g++ -Wsubobject-linkage).
#include "app/p2p_sync/p2p_sync_screen.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/app/qr_scan_entries.h"
#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_add_server_dialog.h"
#include "app/p2p_sync/p2p_chat_panel.h"
#include "app/p2p_sync/p2p_device_info_dialog.h"
#include "app/p2p_sync/p2p_ice_configuration.h"
#include "app/p2p_sync/trust_dialog.h"
#include "app/rights/trusted_devices_screen.h"
#include "app/ui/generic/screen_nav_trail.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/qr/qr_payload_sheet.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/panel_card.h"
#include "app/utils/clipboard.h"
#include "core/log.h"

namespace ostrel {
namespace {

constexpr QRgb kGreen = 0xFF2E7D32;
constexpr QRgb kOrange = 0xFFE67E22;

QLabel* heading(const QString& text) {
  auto* label = new QLabel(text);
  label->setFont(style::font(15, 600));
  label->setStyleSheet(QStringLiteral("border: none;"));
  return label;
}

QPushButton* destructiveButton(const QString& text, const QString& name) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; "
                                       "padding: 8px 16px; font-weight: 600; } QPushButton:disabled { background: "
                                       "rgba(211,47,47,0.4); }")
                            .arg(style::qss(style::kErrorRed)));
  return button;
}

}  // namespace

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
  const QPointer<const QWidget> guarded(context);
  d.texts = [guarded]() -> const AppLocalizations& { return appTextsOrEnglish(guarded.data()); };
  SignalingConnectionManager* signaling = &services.signalingConnections();
  d.iceConfiguration = [signaling](QString url, bool allowUntrusted) {
    return fetchIceConfiguration(signaling, std::move(url), allowUntrusted);
  };
  return d;
}

P2PSyncScreen::P2PSyncScreen(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("p2pSyncScreen"));
}

// Built when first shown: only then is the screen under its window's language.
void P2PSyncScreen::buildUi() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(20, 16, 20, 24);
  column->setSpacing(14);

  missingBanner_ = new QLabel(texts.p2pMissingWebRtc());
  missingBanner_->setObjectName(QStringLiteral("p2pMissingWebRtc"));
  missingBanner_->setWordWrap(true);
  missingBanner_->setStyleSheet(
      QStringLiteral("background: #FFF3E0; color: #8A4B00; border-radius: 8px; padding: 10px 12px;"));
  missingBanner_->hide();
  column->addWidget(missingBanner_);

  // Server card.
  QFrame* server = ostrelPanelCard(QStringLiteral("p2pServerCard"));
  server->layout()->addWidget(heading(texts.p2pServer()));
  auto* serverRow = new QHBoxLayout();
  serverPicker_ = new QComboBox();
  serverPicker_->setObjectName(QStringLiteral("p2pServerPicker"));
  serverPicker_->setMinimumWidth(220);
  serverPicker_->setPlaceholderText(texts.p2pSelectServer());
  serverRow->addWidget(serverPicker_, 1);
  editServerButton_ = styledButton(texts.editServer(), outlinedBtnStyle(), QStringLiteral("p2pEditServer"));
  addServerButton_ = styledButton(texts.addServer(), outlinedBtnStyle(), QStringLiteral("p2pAddServer"));
  serverRow->addWidget(editServerButton_);
  serverRow->addWidget(addServerButton_);
  static_cast<QVBoxLayout*>(server->layout())->addLayout(serverRow);
  auto* statusRow = new QHBoxLayout();
  status_ = new QLabel();
  status_->setObjectName(QStringLiteral("p2pStatus"));
  status_->setWordWrap(true);
  status_->setTextFormat(Qt::PlainText);
  statusRow->addWidget(status_, 1);
  reconnect_ = styledButton(texts.p2pReconnect(), ostrelSoftFilledButtonStyle(), QStringLiteral("p2pReconnect"));
  statusRow->addWidget(reconnect_);
  static_cast<QVBoxLayout*>(server->layout())->addLayout(statusRow);
  column->addWidget(server);

  // Ways to meet a peer.
  methods_ = ostrelPanelCard(QStringLiteral("p2pMethodsCard"));
  auto* methods = static_cast<QVBoxLayout*>(methods_->layout());
  methods->addWidget(heading(texts.p2pOnlineDevices()));
  deviceRows_ = new QVBoxLayout();
  methods->addLayout(deviceRows_);
  noDevices_ = new QLabel(texts.p2pNoOnlineDevices());
  noDevices_->setStyleSheet(QStringLiteral("color: #6B6B76; border: none;"));
  methods->addWidget(noDevices_);
  refreshDevices_ = styledButton(texts.p2pRefresh(), outlinedBtnStyle(), QStringLiteral("p2pRefreshDevices"));
  methods->addWidget(refreshDevices_, 0, Qt::AlignLeft);
  methods->addSpacing(6);
  startMaster_ = styledButton(texts.p2pStartAsMaster(), ostrelPrimaryButtonStyle(), QStringLiteral("p2pStartMaster"));
  methods->addWidget(startMaster_);
  auto* joinRow = new QHBoxLayout();
  codeInput_ = new QLineEdit();
  codeInput_->setObjectName(QStringLiteral("p2pCodeInput"));
  codeInput_->setPlaceholderText(texts.p2pCodeHint());
  codeInput_->setMaxLength(static_cast<int>(kP2pSessionCodeLength));
  // Only the code's alphabet, in either case; shown in capitals as typed.
  codeInput_->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[ABCDEFGHJKMNPQRSTVWXYZ23456789abcdefghjkmnpqrstvwxyz]*")), codeInput_));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(16);
  codeInput_->setFont(mono);
  connect(codeInput_, &QLineEdit::textEdited, this, [this](const QString& text) {
    const int cursor = codeInput_->cursorPosition();
    codeInput_->setText(text.toUpper());
    codeInput_->setCursorPosition(cursor);
  });
  joinRow->addWidget(codeInput_, 1);
  scanJoin_ = styledButton(QString(), outlinedBtnStyle(), QStringLiteral("p2pScanJoinQr"));
  scanJoin_->setIcon(
      QIcon(materialGlyphPixmap(QStringLiteral("qr_code_scanner"), QColor::fromRgba(style::kAccent), 20, 2.0)));
  scanJoin_->setToolTip(texts.scanQrCode());
  scanJoin_->setAccessibleName(texts.scanQrCode());
  joinRow->addWidget(scanJoin_);
  joinSlave_ = styledButton(texts.p2pJoinAsSlave(), ostrelSoftFilledButtonStyle(), QStringLiteral("p2pJoinSlave"));
  joinRow->addWidget(joinSlave_);
  methods->addLayout(joinRow);
  column->addWidget(methods_);

  // The session code the Master shares.
  codeBlock_ = ostrelPanelCard(QStringLiteral("p2pCodeCard"));
  auto* codeLayout = static_cast<QVBoxLayout*>(codeBlock_->layout());
  codeLayout->addWidget(heading(texts.p2pSessionCode()));
  code_ = new QLabel();
  code_->setObjectName(QStringLiteral("p2pSessionCode"));
  QFont big = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  big.setPixelSize(34);
  big.setWeight(QFont::DemiBold);
  big.setLetterSpacing(QFont::AbsoluteSpacing, 6);
  code_->setFont(big);
  code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  code_->setStyleSheet(QStringLiteral("border: none; color: #222127;"));
  codeLayout->addWidget(code_, 0, Qt::AlignHCenter);
  auto* codeButtons = new QHBoxLayout();
  auto* copy = styledButton(texts.p2pCopy(), outlinedBtnStyle(), QStringLiteral("p2pCopyCode"));
  auto* qr = styledButton(texts.p2pShowJoinQr(), outlinedBtnStyle(), QStringLiteral("p2pShowJoinQr"));
  auto* cancelCode = destructiveButton(texts.cancel(), QStringLiteral("p2pCancelSession"));
  codeButtons->addWidget(copy);
  codeButtons->addWidget(qr);
  codeButtons->addStretch(1);
  codeButtons->addWidget(cancelCode);
  codeLayout->addLayout(codeButtons);
  column->addWidget(codeBlock_);

  // A direct request waiting for the other device.
  pendingBlock_ = ostrelPanelCard(QStringLiteral("p2pPendingCard"));
  auto* pendingLayout = static_cast<QVBoxLayout*>(pendingBlock_->layout());
  auto* cancelRequest = destructiveButton(texts.cancel(), QStringLiteral("p2pCancelRequest"));
  pendingLayout->addWidget(cancelRequest, 0, Qt::AlignLeft);
  column->addWidget(pendingBlock_);

  // The linked peer.
  peerBlock_ = ostrelPanelCard(QStringLiteral("p2pPeerCard"));
  auto* peerLayout = static_cast<QVBoxLayout*>(peerBlock_->layout());
  peerLayout->addWidget(heading(texts.p2pPeer()));
  auto* peerRow = new QHBoxLayout();
  peerName_ = new QLabel();
  peerName_->setObjectName(QStringLiteral("p2pPeerName"));
  peerName_->setTextFormat(Qt::PlainText);
  peerName_->setFont(style::font(14, 500));
  peerName_->setStyleSheet(QStringLiteral("border: none;"));
  peerRow->addWidget(peerName_, 1);
  auto* disconnectPeer = destructiveButton(texts.p2pDisconnect(), QStringLiteral("p2pDisconnect"));
  peerRow->addWidget(disconnectPeer);
  peerLayout->addLayout(peerRow);
  column->addWidget(peerBlock_);
  // The peer's vaults, then its other features.
  column->addWidget(buildVaultSection());

  auto* identityRow = new QHBoxLayout();
  auto* trustedDevices =
      styledButton(texts.trustedDevicesTitle(), outlinedBtnStyle(), QStringLiteral("p2pTrustedDevices"));
  connect(trustedDevices, &QPushButton::clicked, this,
          [this] { openTrustedDevicesScreen(this, ScreenNavTrail::hub(appTextsOrEnglish(this).p2pScreenTitle())); });
  identityRow->addWidget(trustedDevices);
  myDevice_ = styledButton(texts.p2pMyDevice(), outlinedBtnStyle(), QStringLiteral("p2pMyDevice"));
  identityRow->addWidget(myDevice_);
  identityRow->addStretch(1);
  column->addLayout(identityRow);
  column->addStretch(1);

  auto* scaffold = SecondaryScreenScaffold::forSectionOrPage(this, new AppLogoScreenTitle(texts.p2pScreenTitle()), body,
                                                             options_.embedded, [this] { closeScreen(); });
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scaffold);

  connect(serverPicker_, &QComboBox::activated, this, [this](int index) {
    if (session_ && index >= 0) session_->selectServer(serverPicker_->itemData(index).toString());
  });
  connect(editServerButton_, &QPushButton::clicked, this, [this] { editServer(false); });
  connect(addServerButton_, &QPushButton::clicked, this, [this] { editServer(true); });
  connect(reconnect_, &QPushButton::clicked, this, [this] {
    if (session_) session_->reconnect();
  });
  connect(refreshDevices_, &QPushButton::clicked, this, [this] {
    if (session_) session_->refreshAvailableDevices();
  });
  connect(startMaster_, &QPushButton::clicked, this, [this] {
    if (session_) session_->startAsMaster();
  });
  connect(joinSlave_, &QPushButton::clicked, this, [this] {
    if (session_) session_->joinAsSlave(codeInput_->text());
  });
  connect(codeInput_, &QLineEdit::returnPressed, joinSlave_, &QPushButton::click);
  connect(scanJoin_, &QPushButton::clicked, this, [this] { scanJoinQr(); });
  connect(copy, &QPushButton::clicked, this, [this] { copyCode(); });
  connect(qr, &QPushButton::clicked, this, [this] { showJoinQr(); });
  connect(cancelCode, &QPushButton::clicked, this, [this] {
    if (session_) session_->cancelWaitingForSlave();
  });
  connect(cancelRequest, &QPushButton::clicked, this, [this] {
    if (session_) session_->cancelSyncRequest();
  });
  connect(disconnectPeer, &QPushButton::clicked, this, [this] { disconnectActiveConnection(); });
  connect(myDevice_, &QPushButton::clicked, this, [this] { showDeviceInfo(); });
}

P2PSyncScreen::~P2PSyncScreen() {
  // The features go before the session they listen to; the exchange first,
  // so nothing it says reaches a screen being taken down.
  vaultExchange_.reset();
  delete chatPanel_;
  delete userSyncButton_;
  chat_.reset();
  userSync_.reset();
  if (session_) session_->close();
}

void P2PSyncScreen::showEvent(QShowEvent* event) {
  if (!status_) {
    buildUi();
    refresh();
  }
  QWidget::showEvent(event);
  if (!session_) startSession();
}

QCoro::Task<> P2PSyncScreen::scanJoinQr() {
  if (!session_ || session_->isJoining()) co_return;
  QPointer<P2PSyncScreen> self = this;
  // Named: GCC 12 destroys a temporary made inside a co_await expression twice.
  std::function<void(P2pSyncJoinQrPayload)> onJoin = [self](P2pSyncJoinQrPayload payload) {
    if (self) self->applyScannedJoin(std::move(payload));
  };
  co_await scanP2pSyncJoinQr(this, std::move(onJoin));
}

QCoro::Task<> P2PSyncScreen::applyScannedJoin(P2pSyncJoinQrPayload payload) {
  if (!session_) co_return;
  QPointer<P2PSyncScreen> self = this;
  const QString code = QString::fromStdString(payload.code);
  co_await session_->applyScannedJoinPayload(std::move(payload));
  // The user still presses "Join as Slave": a scanned code is not joined by itself.
  if (self) codeInput_->setText(code);
}

void P2PSyncScreen::startSession() {
  AppServices* services = AppServices::find(this);
  if (!services && !options_.dependencies) return;
  P2pSyncSession::Dependencies d =
      options_.dependencies ? options_.dependencies() : p2pSessionDependencies(*services, this);
  if (d.rtc && !d.rtc->missingComponents().empty()) {
    // The session still works through the relay; the user learns why it is slower.
    for (const std::string& name : d.rtc->missingComponents()) log::warn("p2p", "missing GStreamer element " + name);
    missingWebRtc_ = true;
    d.rtc.reset();
  }
  session_ = std::make_unique<P2pSyncSession>(std::move(d), options_.inputs);
  connect(session_.get(), &P2pSyncSession::changed, this, [this] { refresh(); });
  connect(session_.get(), &P2pSyncSession::toast, this,
          [this](const QString& text, P2pToastKind kind) { showToast(text, kind); });
  connect(session_.get(), &P2pSyncSession::trustQuestion, this,
          [this](const P2pTrustQuestion& question) { showTrust(question); });
  attachChatAndUserSync();
  startVaultExchange();
  session_->start();
  refresh();
}

void P2PSyncScreen::attachChatAndUserSync() {
  AppServices* services = AppServices::find(this);
  if (!services || !peerBlock_) return;
  P2pChat::Dependencies chat;
  chat.trust = &services->trustManager();
  chat.clock = &services->clock();
  chat_ = std::make_unique<P2pChat>(session_.get(), chat);
  P2pUserSync::Dependencies users;
  users.rights = &services->rights();
  users.clock = &services->clock();
  users.deviceName = [services] {
    return services->trustManager().deviceNameForSignalingDisplay(*services->settings().settings());
  };
  userSync_ = std::make_unique<P2pUserSync>(session_.get(), users);
  const auto toast = [this](const QString& text, P2pToastKind kind) { showToast(text, kind); };
  connect(chat_.get(), &P2pChat::toast, this, toast);
  connect(userSync_.get(), &P2pUserSync::toast, this, toast);
  // In the peer panel under its vault section, shown once the peer's screen is ready.
  QVBoxLayout* layout = peerFeatures_ ? peerFeatures_ : static_cast<QVBoxLayout*>(peerBlock_->layout());
  userSyncButton_ = new P2pUserSyncButton(session_.get(), userSync_.get(), this);
  layout->addWidget(userSyncButton_, 0, Qt::AlignLeft);
  chatPanel_ = new P2pChatPanel(session_.get(), chat_.get(), this);
  layout->addWidget(chatPanel_);
}

void P2PSyncScreen::refresh() {
  if (!status_) return;
  P2pSyncSession* s = session_.get();
  missingBanner_->setVisible(missingWebRtc_);
  rebuildServers();
  const bool joining = s && s->isJoining();
  serverPicker_->setEnabled(!joining);
  addServerButton_->setEnabled(!joining);
  editServerButton_->setEnabled(!joining && s && s->selectedServerUrl());
  const QString status = s ? s->status() : QStringLiteral("Disconnected");
  const bool linked = s && s->peerLinkShown();
  const QRgb colour = linked ? kGreen : status.contains(QLatin1String("Error")) ? style::kErrorRed : kOrange;
  status_->setText(QStringLiteral("● ") + status);
  status_->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(style::qss(colour)));
  reconnect_->setVisible(s && s->failureShown() && !s->sessionCode() && !linked && s->selectedServerUrl());

  const bool showMethods = s && !s->sessionCode() && s->serverReady();
  methods_->setVisible(showMethods);
  methods_->setEnabled(!joining && s && s->selectedServerUrl());
  if (showMethods) rebuildDevices();
  if (s && codeInput_->text().isEmpty() && !s->codeToJoin().isEmpty()) codeInput_->setText(s->codeToJoin());

  codeBlock_->setVisible(s && s->sessionCode() && !s->isSyncRequestPending() && !linked);
  if (s && s->sessionCode()) code_->setText(*s->sessionCode());
  pendingBlock_->setVisible(s && s->isSyncRequestPending() && !linked);
  peerBlock_->setVisible(linked);
  if (s) peerName_->setText(s->peerDeviceName().value_or(QString()));
  if (auto* panel = qobject_cast<P2pChatPanel*>(chatPanel_)) panel->refresh();
  if (auto* button = qobject_cast<P2pUserSyncButton*>(userSyncButton_)) button->refresh();
  // Nothing is exchanged before the peer has proven who it is.
  peerPanel_->setVisible(linked && s->peerUiReady() && s->peerProven());
  rebuildVaults();
}

void P2PSyncScreen::rebuildServers() {
  std::vector<std::string> urls;
  if (session_)
    for (const SignalingServer& server : session_->servers()) urls.push_back(server.url);
  if (urls != shownServers_) {
    shownServers_ = urls;
    serverPicker_->clear();
    for (const std::string& url : urls) {
      const QString text = QString::fromStdString(url);
      serverPicker_->addItem(text, text);
    }
  }
  const QString selected = session_ && session_->selectedServerUrl() ? *session_->selectedServerUrl() : QString();
  serverPicker_->setCurrentIndex(serverPicker_->findData(selected));
}

void P2PSyncScreen::rebuildDevices() {
  const std::vector<QString>& ids = session_->availableDeviceIds();
  noDevices_->setVisible(ids.empty());
  refreshDevices_->setEnabled(session_->canRefreshAvailability());
  if (ids == shownDevices_) return;
  shownDevices_ = ids;
  while (QLayoutItem* item = deviceRows_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  const AppLocalizations& texts = appTextsOrEnglish(this);
  for (const QString& id : ids) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(session_->availableDeviceName(id));
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("border: none;"));
    layout->addWidget(name, 1);
    auto* sync = styledButton(texts.p2pSyncWith(), ostrelSoftFilledButtonStyle(), QStringLiteral("p2pSyncWith"));
    connect(sync, &QPushButton::clicked, this, [this, id] {
      if (session_) session_->sendSyncRequest(id);
    });
    layout->addWidget(sync);
    deviceRows_->addWidget(row);
  }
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

void P2PSyncScreen::showTrust(const P2pTrustQuestion& question) {
  const QPointer<P2PSyncScreen> self(this);
  showTrustDialog(this, {question.deviceId, question.deviceName, question.fingerprint, question.certificate},
                  [self, question](bool trust) {
                    if (self && self->session_) self->session_->answerTrustQuestion(trust, question);
                  });
}

QCoro::Task<> P2PSyncScreen::editServer(bool adding) {
  if (!session_) co_return;
  std::optional<SignalingServer> existing;
  if (!adding) {
    if (!session_->selectedServerUrl()) co_return;
    for (const SignalingServer& server : session_->servers())
      if (QString::fromStdString(server.url) == *session_->selectedServerUrl()) existing = server;
    if (!existing) co_return;
  }
  const QPointer<P2PSyncScreen> self(this);
  auto onSave = [self](const SignalingServer& server, const std::optional<SignalingServer>& edited) {
    if (self && self->session_) self->session_->saveServer(server, edited);
  };
  co_await showP2PAddServerDialog(this, onSave, existing);
}

QCoro::Task<> P2PSyncScreen::showJoinQr() {
  if (!session_) co_return;
  const QString payload = session_->joinQrPayload();
  if (payload.isEmpty()) co_return;
  co_await showQrPayloadSheet(this, payload, appTextsOrEnglish(this).p2pJoinQrTitle(),
                              {*session_->sessionCode() + QStringLiteral(" · ") + *session_->selectedServerUrl()});
}

void P2PSyncScreen::copyCode() {
  AppServices* services = AppServices::find(this);
  if (!session_ || !session_->sessionCode() || !services) return;
  copyToClipboard(services->clipboardAutoClear(), *session_->sessionCode(), ClipboardContent::plain);
  showSuccessSnackBar(this, appTextsOrEnglish(this).p2pCodeCopied());
}

void P2PSyncScreen::showDeviceInfo() {
  if (!session_ || !session_->deviceIdentity()) {
    showInfoSnackBar(this, QStringLiteral("Device identity not available"));
    return;
  }
  showP2PDeviceInfoDialog(this, session_->deviceIdentity());
}

QCoro::Task<> P2PSyncScreen::closeScreen() {
  const QPointer<P2PSyncScreen> self(this);
  if (!co_await confirmStopInProgressSync() || !self) co_return;
  if (session_) session_->close();
  if (Navigator* navigator = Navigator::of(this); navigator && navigator->isTopPage(this)) navigator->pop();
}

// ---- launchers ----

QCoro::Task<> openP2pSyncScreen(QWidget* context, QString initialSignalingUrl) {
  Navigator* navigator = context ? Navigator::of(context) : nullptr;
  if (!navigator) co_return;
  P2PSyncScreen::Options options;
  options.inputs.signalingUrl = std::move(initialSignalingUrl);
  co_await navigator->push(new P2PSyncScreen(std::move(options)));
}

namespace {

QCoro::Task<> pushOnRoot(AppServices* services, P2pSyncSession::Inputs inputs) {
  if (!services) co_return;
  Navigator* navigator = services->rootNavigatorKey()->currentState();
  if (!navigator) co_return;
  P2PSyncScreen::Options options;
  options.inputs = std::move(inputs);
  co_await navigator->push(new P2PSyncScreen(std::move(options)));
}

}  // namespace

QCoro::Task<> openP2pSyncScreenFromRoot(AppServices* services, QString joinCode, QString signalingUrl) {
  P2pSyncSession::Inputs inputs;
  inputs.signalingUrl = std::move(signalingUrl);
  inputs.initialJoinCode = std::move(joinCode);
  co_await pushOnRoot(services, std::move(inputs));
}

QCoro::Task<> openP2pSyncFromJoinQrPayload(AppServices* services, QString text) {
  const auto payload = parseP2pSyncJoinQrPayload(text.toStdString());
  if (!payload || !services) co_return;
  auto settings = services->settings().settings();
  bool added = false;
  ensureSignalingServerInSettings(*settings, payload->serverUrl, &added);
  if (added) {
    try {
      services->settings().saveSettings(settings);
    } catch (const std::exception& e) {
      log::warn("p2p", std::string("saving the scanned server failed: ") + e.what());
    }
  }
  co_await openP2pSyncScreenFromRoot(services, QString::fromStdString(payload->code),
                                     QString::fromStdString(payload->serverUrl));
}

QCoro::Task<> openP2pSyncScreenForAcceptedRequest(AppServices* services, PendingAcceptedSync pending) {
  P2pSyncSession::Inputs inputs;
  inputs.signalingUrl = pending.signalingUrl;
  inputs.pendingAcceptRequestId = QString::fromStdString(requestIdKey(pending.requestId));
  inputs.pendingAcceptFingerprint = pending.fingerprint;
  co_await pushOnRoot(services, std::move(inputs));
}

}  // namespace ostrel
