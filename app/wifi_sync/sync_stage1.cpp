/*
 * Finds one peer on the local network, pairs with it and hands its address and vaults to a
 * callback. The constructor builds the controls and queues prepare(), which learns the interface,
 * the prefix and the own addresses that the other paths rely on. A search, a typed suffix, a
 * scanned code, the initial host and an incoming contact all lead to connectToPeer(), and a paired
 * result goes on to completeWithResult(), which sets completed_. The longer steps are coroutines
 * over shared members, so after a co_await they test their copy of alive_ before they touch the
 * stage again. refresh() derives most of the controls' state from those members and has to follow
 * a change to them.
 */
#include "app/wifi_sync/sync_stage1.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QValidator>

#include "app/app/qr_scan_entries.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/qr/qr_payload_sheet.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/panel_card.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/wifi_sync/wifi_sync_link.h"
#include "core/sync/lan_join_qr_payload.h"

namespace ostrel {
namespace {

// A small spinning ring inside a button, at its start or in its middle.
QWidget* ringIn(QPushButton* button, bool centred) {
  auto* ring = new ProgressRing(16, Qt::white, 2);
  auto* layout = new QHBoxLayout(button);
  layout->setContentsMargins(centred ? 0 : 14, 0, 0, 0);
  // With a stretch on both sides the ring sits in the middle; with only the trailing one it stays
  // 14 px from the left edge.
  if (centred) layout->addStretch(1);
  layout->addWidget(ring, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  // Stays hidden until refresh() finds a search or a connect attempt running.
  ring->hide();
  return ring;
}

// The last octet: digits only, at most 255; an empty field is allowed.
class LastOctetValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Intermediate lets the field be emptied while typing, yet QLineEdit emits returnPressed only
  // for Acceptable input, so Enter in an empty field does nothing. "255" is accepted; "256" is
  // Invalid, so its last digit never gets into the field.
  State validate(QString& input, int&) const override {
    if (input.isEmpty()) return Intermediate;
    bool ok = false;
    const int value = input.toInt(&ok);
    // toInt() also takes a sign and surrounding spaces, so "+5" would pass as 5 without this loop.
    // It rules out negative numbers too, which is why the range test below needs no lower bound.
    for (QChar c : input)
      if (!c.isDigit()) return Invalid;
    return ok && value <= 255 ? Acceptable : Invalid;
  }
};

QLabel* label(const QString& text, const QString& name, const QFont& font, QRgb color) {
  auto* l = new QLabel(text);
  l->setObjectName(name);
  // QLabel would otherwise detect rich text by itself, and an inserted value could be shown as
  // markup.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("border: none;"));
  style::applyText(l, font, QColor::fromRgba(color));
  return l;
}

QFont mono(int px, int weight = 400) {
  QFont font(QStringLiteral("monospace"));
  // The hint lets Qt pick another fixed-width family where none is installed under that name.
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(px);
  font.setWeight(QFont::Weight(weight));
  return font;
}

// Each divider's label gets the same object name, by which buildUi() collects them for
// retranslation.
QWidget* orDivider(const QString& text) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 0, 8, 0);
  auto line = [] {
    auto* l = new QFrame();
    l->setFrameShape(QFrame::HLine);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(style::qss(style::kHairline)));
    return l;
  };
  layout->addWidget(line(), 1);
  layout->addWidget(label(text, QStringLiteral("wifiOrDivider"), style::font(12, 600), style::kHintInk));
  layout->addWidget(line(), 1);
  return row;
}

}  // namespace

// The link must not be null: prepare() and the destructor use it unchecked. The initial host is
// trimmed because prepare() compares its beginning with the prefix. Nothing is asked of the link
// until the queued prepare() runs, and Qt drops that call if the stage is destroyed first.
WifiSyncStage1::WifiSyncStage1(std::shared_ptr<WifiSyncLink> link, FoundCallback onFound, PreparedCallback onPrepared,
                               QString initialPeerHost, QWidget* parent)
    : QWidget(parent),
      link_(std::move(link)),
      onFound_(std::move(onFound)),
      onPrepared_(std::move(onPrepared)),
      initialPeerHost_(initialPeerHost.trimmed()) {
  setObjectName(QStringLiteral("wifiStage1"));
  buildUi();
  // Once the screen holds this stage: a peer found at once replaces it.
  QMetaObject::invokeMethod(
      this, [this] { prepare(); }, Qt::QueuedConnection);
}

// The flag turns false before anything else: suspended coroutines hold copies of this shared bool,
// so they can still read it when the members are gone. The link is shared and may outlive the
// stage, so what the stage set up there is taken back here.
WifiSyncStage1::~WifiSyncStage1() {
  *alive_ = false;
  abortDiscovery();
  if (advertising_) link_->stopAdvertising();
  link_->clearFirstConnection();
  link_->forgetDeclines();
}

// Not the widget's visibility in Qt's sense: it only says that the stage exists and pause() is not
// in effect.
bool WifiSyncStage1::shown() const { return *alive_ && !paused_; }

// Builds the controls once. A label whose text depends only on the language is stored in
// fixedTexts_ with its getter, for retranslate(); a label that depends on state starts empty or
// hidden and is filled later. The closing refresh() runs with prepared_ still false, so whatever
// needs the interface stays hidden.
void WifiSyncStage1::buildUi() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  waiting_ = label(texts.wifiWaitingForPeer(), QStringLiteral("wifiWaitingForPeer"), style::font(14, 600),
                   style::kOnWarningTint);
  waiting_->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 10px 12px;")
                              .arg(style::qss(this, style::kWarningTint)));
  waiting_->hide();
  column->addWidget(waiting_);

  // The call back to a device that reached this one: a stranger may hold
  // it, so it shows, and the owner may give it up.
  auto* callBack = new QFrame();
  callBack->setObjectName(QStringLiteral("wifiCallBack"));
  // The selector by name keeps the tint on this frame; an unqualified rule would spread to the
  // label and the button inside it.
  callBack->setStyleSheet(QStringLiteral("#wifiCallBack { background: %1; border-radius: 8px; }")
                              .arg(style::qss(this, style::kWarningTint)));
  auto* callRow = new QHBoxLayout(callBack);
  callRow->setContentsMargins(12, 6, 6, 6);
  callBackText_ = label({}, QStringLiteral("wifiCallBackText"), style::font(14, 600), style::kOnWarningTint);
  callBackText_->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
  callRow->addWidget(callBackText_, 1);
  cancelCallBack_ =
      styledButton(texts.wifiCancelCallBack(), ostrelSoftFilledButtonStyle(), QStringLiteral("wifiCancelCallBack"));
  callRow->addWidget(cancelCallBack_, 0, Qt::AlignVCenter);
  callBack->hide();
  callBack_ = callBack;
  column->addWidget(callBack_);

  // Search.
  QFrame* first = ostrelPanelCard(QStringLiteral("wifiSearchCard"));
  auto* firstLayout = static_cast<QVBoxLayout*>(first->layout());
  ownAddress_ = label({}, QStringLiteral("wifiOwnAddress"), mono(15, 600), style::kTitleInk);
  ownAddress_->setAlignment(Qt::AlignHCenter);
  ownAddress_->hide();
  firstLayout->addWidget(ownAddress_);
  for (const auto& [text, name] : {std::pair{&AppLocalizations::wifiOpenOnBothDevices, "wifiHintOpen"},
                                   std::pair{&AppLocalizations::wifiSameNetworkHint, "wifiHintNetwork"},
                                   std::pair{&AppLocalizations::wifiTapOnBothDevices, "wifiHintTap"}}) {
    QLabel* hint = label((texts.*text)(), QString::fromLatin1(name), style::font(14), style::kBodyInk);
    // The member pointer is stored, not the text, so that retranslate() can call the same getter
    // for the new language.
    fixedTexts_.push_back({hint, text});
    firstLayout->addWidget(hint);
  }
  search_ = styledButton(texts.wifiSearchNearby(), ostrelPrimaryButtonStyle(), QStringLiteral("wifiSearch"));
  searchRing_ = ringIn(search_, false);
  firstLayout->addWidget(search_);
  searchMessage_ = label({}, QStringLiteral("wifiSearchMessage"), style::font(13), style::kErrorRed);
  searchMessage_->hide();
  firstLayout->addWidget(searchMessage_);
  noAvahi_ = label(texts.wifiNoAvahi(), QStringLiteral("wifiNoAvahi"), style::font(13), style::kOnWarningTint);
  noAvahi_->hide();
  firstLayout->addWidget(noAvahi_);
  column->addWidget(first);

  column->addWidget(orDivider(texts.wifiOrDivider()));

  // Manual address.
  QFrame* second = ostrelPanelCard(QStringLiteral("wifiManualCard"));
  auto* secondLayout = static_cast<QVBoxLayout*>(second->layout());
  QLabel* manualHeading =
      label(texts.wifiEnterIpManually(), QStringLiteral("wifiManualHeading"), style::font(15, 600), style::kTitleInk);
  fixedTexts_.push_back({manualHeading, &AppLocalizations::wifiEnterIpManually});
  secondLayout->addWidget(manualHeading);
  noPrefix_ = label(texts.wifiNoWifiDetected(), QStringLiteral("wifiManualNoWifi"), style::font(14), style::kErrorRed);
  noPrefix_->hide();
  secondLayout->addWidget(noPrefix_);
  suffixRow_ = new QWidget();
  auto* suffix = new QHBoxLayout(suffixRow_);
  suffix->setContentsMargins(0, 0, 0, 0);
  suffix->setSpacing(6);
  prefixLabel_ = label({}, QStringLiteral("wifiPrefix"), mono(15), style::kGlyph);
  // label() turns wrapping on, but a prefix such as "192.168.1." has to stay on one line before
  // the field.
  prefixLabel_->setWordWrap(false);
  suffix->addWidget(prefixLabel_);
  suffixField_ = new QLineEdit();
  suffixField_->setObjectName(QStringLiteral("wifiPeerIpSuffix"));
  suffixField_->setPlaceholderText(texts.wifiPeerIpAddress());
  // Three characters are enough for 0 to 255; the validator rules out 256 to 999.
  suffixField_->setMaxLength(3);
  suffixField_->setValidator(new LastOctetValidator(suffixField_));
  suffixField_->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
  suffixField_->setFont(mono(15));
  suffixField_->setMinimumHeight(style::kButtonMinHeight);
  suffix->addWidget(suffixField_, 1);
  connect_ = styledButton(texts.wifiConnect(), ostrelPrimaryButtonStyle(), QStringLiteral("wifiConnect"));
  // refresh() empties the button's text while its ring turns; the fixed minimum keeps the button
  // from shrinking then.
  connect_->setMinimumWidth(96);
  connectRing_ = ringIn(connect_, true);
  suffix->addWidget(connect_);
  suffixRow_->hide();
  secondLayout->addWidget(suffixRow_);
  manualError_ = label({}, QStringLiteral("wifiManualError"), style::font(12), style::kErrorRed);
  // Room for two lines of the label's font and 2 px more: a line spacing of 15 px gives at most 32
  // px.
  manualError_->setMaximumHeight(manualError_->fontMetrics().lineSpacing() * 2 + 2);
  manualError_->hide();
  secondLayout->addWidget(manualError_);
  column->addWidget(second);

  column->addWidget(orDivider(texts.wifiOrDivider()));

  // QR codes.
  QFrame* third = ostrelPanelCard(QStringLiteral("wifiQrCard"));
  auto* thirdLayout = static_cast<QVBoxLayout*>(third->layout());
  QLabel* qrHeading =
      label(texts.wifiScanThisQrHeading(), QStringLiteral("wifiQrHeading"), style::font(15, 600), style::kTitleInk);
  fixedTexts_.push_back({qrHeading, &AppLocalizations::wifiScanThisQrHeading});
  thirdLayout->addWidget(qrHeading);
  showQr_ = styledButton(texts.wifiShowThisDeviceQr(), ostrelSoftFilledButtonStyle(), QStringLiteral("wifiShowQr"));
  showQr_->setIcon(materialGlyphIcon(QStringLiteral("qr_code"), style::Palette::of(showQr_).accent, 18));
  showQr_->hide();
  thirdLayout->addWidget(showQr_);
  scanQr_ = styledButton(texts.wifiScanOtherDeviceQr(), ostrelSoftFilledButtonStyle(), QStringLiteral("wifiScanQr"));
  scanQr_->setIcon(materialGlyphIcon(QStringLiteral("qr_code_scanner"), style::Palette::of(scanQr_).accent, 18));
  thirdLayout->addWidget(scanQr_);
  column->addWidget(third);

  connect(search_, &QPushButton::clicked, this, [this] { startSearch(); });
  connect(connect_, &QPushButton::clicked, this, [this] { connectManual(); });
  // Enter gets here even while the Connect button is disabled, so the running attempt has to be
  // tested for.
  connect(suffixField_, &QLineEdit::returnPressed, this, [this] {
    if (!connecting_) connectManual();
  });
  connect(suffixField_, &QLineEdit::textChanged, this, [this] { setManualError({}); });
  connect(cancelCallBack_, &QPushButton::clicked, this, [this] {
    // callingBack_ is not cleared here: answerContact() does that once its pairing has returned,
    // and then arms the contact again.
    if (callingBack_) link_->cancelPairing(*callingBack_);
  });
  connect(showQr_, &QPushButton::clicked, this, [this] { showThisDeviceQr(); });
  connect(scanQr_, &QPushButton::clicked, this, [this] { scanPeerQr(); });
  fixedTexts_.push_back({waiting_, &AppLocalizations::wifiWaitingForPeer});
  fixedTexts_.push_back({noAvahi_, &AppLocalizations::wifiNoAvahi});
  fixedTexts_.push_back({noPrefix_, &AppLocalizations::wifiNoWifiDetected});
  // This works only after both dividers were added to the column, because addWidget() is what
  // makes them descendants of this widget.
  for (QLabel* divider : findChildren<QLabel*>(QStringLiteral("wifiOrDivider")))
    fixedTexts_.push_back({divider, &AppLocalizations::wifiOrDivider});
  refresh();
}

// Sets the texts that depend on the language alone, then leaves those that also depend on state,
// such as the search button's, to refresh().
void WifiSyncStage1::retranslate() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  for (const auto& [label, text] : fixedTexts_) label->setText((texts.*text)());
  suffixField_->setPlaceholderText(texts.wifiPeerIpAddress());
  showQr_->setText(texts.wifiShowThisDeviceQr());
  scanQr_->setText(texts.wifiScanOtherDeviceQr());
  cancelCallBack_->setText(texts.wifiCancelCallBack());
  refresh();
}

// Works from the members alone, so it may be repeated at any time after buildUi(). The waiting
// banner and the two message labels are not covered; they have setters of their own.
void WifiSyncStage1::refresh() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  if (prepared_) {
    ownAddress_->setText(interface_ ? texts.wifiThisDeviceIp(QString::fromStdString(interface_->address))
                                    : texts.wifiNoWifiDetected());
    style::applyText(ownAddress_, interface_ ? mono(15, 600) : style::font(15, 600),
                     QColor::fromRgba(interface_ ? style::kTitleInk : style::kErrorRed));
  }
  ownAddress_->setVisible(prepared_);
  if (callingBack_) callBackText_->setText(texts.wifiCallingBack(*callingBack_));
  callBack_->setVisible(callingBack_.has_value() && !completed_);
  // Without an interface the address label already says that no Wi-Fi was detected, so this
  // warning appears only when there is one.
  noAvahi_->setVisible(prepared_ && interface_ && !link_->mdnsAvailable());
  search_->setEnabled(!searching_);
  search_->setText(searching_ ? texts.wifiSearching() : texts.wifiSearchNearby());
  search_->setIcon(searching_ ? QIcon() : materialGlyphIcon(QStringLiteral("wifi_find"), Qt::white, 18));
  searchRing_->setVisible(searching_);
  // Until prepare() has its answer, an empty prefix_ means "not looked up yet", so the error waits
  // for prepared_.
  noPrefix_->setVisible(prepared_ && !prefix_);
  suffixRow_->setVisible(prefix_.has_value());
  if (prefix_) prefixLabel_->setText(*prefix_);
  connect_->setEnabled(!connecting_ && prefix_.has_value());
  // The ring is centred in this button, so the text makes way for it.
  connect_->setText(connecting_ ? QString() : texts.wifiConnect());
  connectRing_->setVisible(connecting_);
  showQr_->setVisible(interface_.has_value());
}

void WifiSyncStage1::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // search_ is null until buildUi() creates it; a change event delivered before that must not
  // reach retranslate().
  if (event->type() == QEvent::LanguageChange && search_) retranslate();
}

QString WifiSyncStage1::manualError() const {
  // isVisibleTo() tells whether the label itself is shown within the stage. isVisible() would be
  // false whenever the stage or a parent is hidden, and the error would seem gone.
  return manualError_->isVisibleTo(this) ? manualError_->text() : QString();
}
QString WifiSyncStage1::searchMessage() const {
  return searchMessage_->isVisibleTo(this) ? searchMessage_->text() : QString();
}

// An empty text hides the label, which is how callers clear the error.
void WifiSyncStage1::setManualError(const QString& text) {
  manualError_->setText(text);
  manualError_->setVisible(!text.isEmpty());
}

void WifiSyncStage1::setSearchMessage(const QString& text) {
  searchMessage_->setText(text);
  searchMessage_->setVisible(!text.isEmpty());
}

// A pairing's callback may come late, so a request to show the banner is ignored once the stage is
// completed.
void WifiSyncStage1::setWaiting(bool waiting) { waiting_->setVisible(waiting && !completed_); }

QCoro::Task<> WifiSyncStage1::prepare() {
  // The copy lives in the coroutine's frame, so it can be read after the co_await even if the
  // stage and its own alive_ are gone.
  const std::shared_ptr<bool> alive = alive_;
  std::optional<LanInterfaceInfo> found = co_await link_->detectInterface();
  if (!*alive) co_return;
  interface_ = std::move(found);
  if (interface_) prefix_ = QString::fromStdString(interface_->subnetPrefix) + QLatin1Char('.');
  if (!initialPeerHost_.isEmpty() && prefix_ && initialPeerHost_.startsWith(*prefix_) &&
      suffixField_->text().isEmpty()) {
    // Otherwise textChanged would run setManualError(), as if the owner had typed.
    const QSignalBlocker quiet(suffixField_);
    suffixField_->setText(initialPeerHost_.mid(prefix_->size()));
  }
  ownAddresses_ = link_->localAddresses();
  // connectToPeer() and completeWithResult() tell this device from a peer by this set, so the
  // detected address is put in even if the list above lacks it.
  if (interface_) ownAddresses_.insert(interface_->address);
  prepared_ = true;
  refresh();
  // Whether mDNS answers may come later: its warning shows once it is known.
  link_->whenMdnsSettled([this, alive] {
    if (*alive) refresh();
  });
  // Called without an interface too, with an empty optional.
  if (onPrepared_) onPrepared_(interface_);
  // If the stage was paused during the detection, resume() starts the announcement instead.
  // advertising_ records that it runs, so that it is stopped only after a start.
  if (interface_ && !paused_) {
    link_->startAdvertising();
    advertising_ = true;
  }
  // Comes last because the self test in connectToPeer() needs ownAddresses_. It is tried even when
  // no interface was found.
  if (!initialPeerHost_.isEmpty()) {
    link_->expectContact(initialPeerHost_);
    co_await connectToPeer(initialPeerHost_);
  }
}

void WifiSyncStage1::handleIncomingPeerConnection(const QString& remoteAddress) {
  if (completed_) return;
  // The contact is spent by the call that led here. Turning the device away without arming it
  // again would leave later devices unanswered.
  if (!shown() || isLanPeerSelfAddress(remoteAddress.toStdString(), ownAddresses_)) {
    link_->rearmFirstConnection();
    return;
  }
  abortDiscovery();
  // Not awaited: a QCoro task starts at once and runs on after its handle is dropped. That is why
  // answerContact() takes the address by value; a reference could dangle after its first
  // suspension.
  answerContact(remoteAddress);
}

QCoro::Task<> WifiSyncStage1::answerContact(QString remoteAddress) {
  const std::shared_ptr<bool> alive = alive_;
  callingBack_ = remoteAddress;
  refresh();
  const bool done = co_await connectToPeer(remoteAddress);
  // Another contact may have taken callingBack_ over during the wait, so only this call's own
  // address is cleared.
  if (*alive && callingBack_ == remoteAddress) {
    callingBack_.reset();
    refresh();
  }
  // Declined, failed or given up: the next device that reaches this one is
  // answered too, or a stranger's hello would leave this device deaf.
  if (*alive && !done && !completed_) link_->rearmFirstConnection();
}

// Returns false without any message when the stage is completed or gone, or when the same host is
// already being paired with. Otherwise fromManualEntry decides where an unreachable or unconfirmed
// peer is reported: under the address field, or in a snack bar.
QCoro::Task<bool> WifiSyncStage1::connectToPeer(QString host, bool fromManualEntry) {
  if (completed_) co_return false;
  const std::shared_ptr<bool> alive = alive_;
  const QPointer<WifiSyncStage1> self(this);
  const bool isSelf = co_await link_->isSelf(host, ownAddresses_);
  if (!*alive || completed_) co_return false;
  WifiPairResult result;
  if (isSelf) {
    result.outcome = WifiPairResult::Outcome::self;
  } else {
    const QHostAddress address(host);
    // One address can be spelled in several ways: "FE80::1" and "fe80::1" both give the key
    // "fe80::1". A host name does not parse as an address and serves as its own key.
    const QString key = address.isNull() ? host : address.toString();
    if (pairingHosts_.contains(key)) co_return false;
    pairingHosts_.insert(key);
    ++pairing_;
    // Named: GCC 12 destroys a temporary made inside a co_await expression twice.
    std::function<void()> onWaiting = [self] {
      if (self) self->setWaiting(true);
    };
    QCoro::Task<WifiPairResult> pairing = link_->pair(host, this, std::move(onWaiting));
    result = co_await std::move(pairing);
    // Has to come before the clean-up below, since the set and the counter are gone with the
    // stage.
    if (!*alive) co_return false;
    pairingHosts_.erase(key);
    // The banner is shared by parallel pairings. With two running, the first to end leaves the
    // count at 1 and the banner alone; the second brings it to 0 and hides it.
    if (--pairing_ == 0) setWaiting(false);
    if (completed_) co_return false;
  }
  const AppLocalizations& texts = appTextsOrEnglish(this);
  switch (result.outcome) {
    case WifiPairResult::Outcome::paired:
      completeWithResult(host, std::move(result.vaults));
      co_return completed_;
    case WifiPairResult::Outcome::self:
    case WifiPairResult::Outcome::unreachable:
      if (fromManualEntry) {
        setManualError(texts.wifiUnableToConnect());
      } else {
        showErrorSnackBar(this, texts.wifiCouldNotReachPeer());
        // The firewall hint is left out for this device's own address, where no firewall between
        // two devices can be the cause.
        if (result.outcome == WifiPairResult::Outcome::unreachable) showInfoSnackBar(this, texts.wifiFirewallHint());
      }
      break;
    case WifiPairResult::Outcome::certificateChanged:
      showErrorSnackBar(this, texts.wifiPeerCertificateChanged());
      break;
    case WifiPairResult::Outcome::outdatedIdentity:
      showErrorSnackBar(this, texts.wifiPeerOutdatedIdentity());
      break;
    case WifiPairResult::Outcome::trustNotSaved:
      showErrorSnackBar(this, texts.trustUpdateFailed(result.failure));
      break;
    case WifiPairResult::Outcome::peerDeclined:
      showErrorSnackBar(this, texts.wifiPeerNotTrusted());
      break;
    case WifiPairResult::Outcome::notConfirmed:
      if (fromManualEntry)
        setManualError(texts.wifiUnableToConnect());
      else
        showErrorSnackBar(this, texts.wifiPeerDidNotConfirm());
      break;
    case WifiPairResult::Outcome::declined:
      break;
  }
  co_return false;
}

// Only the first paired host gets past the test below; a parallel attempt that ends later finds
// completed_ set and changes nothing.
void WifiSyncStage1::completeWithResult(const QString& host, std::map<std::string, std::string> vaults) {
  if (completed_ || !*alive_ || isLanPeerSelfAddress(host.toStdString(), ownAddresses_)) return;
  // Set before the calls below, so that whatever they cause to run already finds the stage
  // finished.
  completed_ = true;
  setWaiting(false);
  abortDiscovery();
  if (advertising_) link_->stopAdvertising();
  advertising_ = false;
  link_->clearFirstConnection();
  dismissQrSheetIfOpen();
  // The screen replaces this stage from here on.
  if (onFound_) onFound_(host, std::move(vaults));
}

// Does nothing when no discovery runs, so callers need not ask first. searching_ is left alone: it
// stands for the button's state and is cleared by startSearch() or resume().
void WifiSyncStage1::abortDiscovery() {
  if (!discovering_) return;
  discovering_ = false;
  link_->abortDiscovery();
}

void WifiSyncStage1::dismissQrSheetIfOpen() {
  // qrSheet_ is a QPointer, so it is null when the sheet was destroyed, and also before the queued
  // lookup in showThisDeviceQr() has found it.
  if (!qrSheetOpen_ || !qrSheet_) return;
  if (ModalLayer* layer = ModalLayer::of(qrSheet_)) layer->close(std::nullopt);
}

// Two flags follow the search: discovering_ covers only the link's discovery, while searching_
// also spans the pairing with the host it found, so the button stays disabled until both are over.
QCoro::Task<> WifiSyncStage1::startSearch() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  if (!interface_) {
    setSearchMessage(texts.wifiConnectBothToWifi());
    co_return;
  }
  if (completed_) co_return;
  searching_ = true;
  setSearchMessage({});
  // Ends a discovery still running, so that the flag set next belongs to the new one.
  abortDiscovery();
  discovering_ = true;
  refresh();
  const std::shared_ptr<bool> alive = alive_;
  std::optional<QString> host = co_await link_->discover(*interface_);
  if (!*alive || completed_) co_return;
  discovering_ = false;
  if (host) {
    auto connecting = connectToPeer(*host);
    // True means that the stage is completed and the screen may have replaced it, so nothing more
    // is touched.
    if (co_await std::move(connecting)) co_return;
  }
  if (!*alive || completed_) co_return;
  searching_ = false;
  // When a host was found but not paired with, connectToPeer() has dealt with the message, so this
  // one is only for an empty result.
  if (!host) setSearchMessage(appTextsOrEnglish(this).wifiNoNearbyDevice());
  refresh();
}

std::optional<QString> WifiSyncStage1::manualPeerIp() const {
  const QString text = suffixField_->text().trimmed();
  if (!prefix_ || text.isEmpty()) return std::nullopt;
  // "012" is twelve: passed on as typed, the network stack would read it as octal.
  const std::optional<std::string> address = canonicalLanIpv4((*prefix_ + text).toStdString());
  if (!address) return std::nullopt;
  return QString::fromStdString(*address);
}

QCoro::Task<> WifiSyncStage1::connectManual() {
  const std::optional<QString> address = manualPeerIp();
  if (!address) {
    setManualError(appTextsOrEnglish(this).wifiEnterValidIpv4());
    co_return;
  }
  if (connecting_ || completed_) co_return;
  // The owner names the device to pair with: a call back to another one,
  // which a stranger may be holding, is given up for it.
  if (callingBack_ && QHostAddress(*callingBack_) != QHostAddress(*address)) link_->cancelPairing(*callingBack_);
  link_->expectContact(*address);
  connecting_ = true;
  setManualError({});
  refresh();
  const std::shared_ptr<bool> alive = alive_;
  // The flag sends an unreachable or unconfirmed result to the label under the field.
  co_await connectToPeer(*address, true);
  if (!*alive || completed_) co_return;
  // Not reached after a completion: connecting_ then stays set, which does no harm, as the stage
  // acts no more.
  connecting_ = false;
  refresh();
}

QCoro::Task<> WifiSyncStage1::scanPeerQr() {
  // The scan may deliver its host after the stage was destroyed; the QPointer is null by then and
  // the callback returns.
  const QPointer<WifiSyncStage1> self(this);
  std::function<void(QString)> onHost = [self](QString host) {
    if (!self) return;
    // Has to precede the move in the next statement, which may leave host empty.
    self->link_->expectContact(host);
    self->connectToPeer(std::move(host));
  };
  QCoro::Task<> scanning = scanLanSyncJoinQr(this, std::move(onHost));
  co_await std::move(scanning);
}

QCoro::Task<> WifiSyncStage1::showThisDeviceQr() {
  if (!interface_) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const QString address = QString::fromStdString(interface_->address);
  std::string payload;
  try {
    payload = buildLanSyncJoinQrPayload(interface_->address);
  } catch (const std::exception&) {
    // An address that cannot be put into a payload opens no sheet, and qrSheetOpen_ is still false
    // at this point.
    co_return;
  }
  qrSheetOpen_ = true;
  const std::shared_ptr<bool> alive = alive_;
  // The sheet is found again by its name when a peer completes the stage.
  const QPointer<WifiSyncStage1> self(this);
  // The sheet does not exist yet: it is opened by the call below. Queued, the lookup runs from the
  // event loop after this coroutine has suspended.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self && self->window())
          self->qrSheet_ = self->window()->findChild<QWidget*>(QStringLiteral("qrPayloadSheet"));
      },
      Qt::QueuedConnection);
  QCoro::Task<> sheet = showQrPayloadSheet(this, QString::fromStdString(payload), texts.wifiQrSheetTitle(),
                                           {texts.wifiThisDeviceIp(address)});
  co_await std::move(sheet);
  // The sheet may have been closed because the stage completed, and the stage may be gone by now.
  if (!*alive) co_return;
  qrSheetOpen_ = false;
  qrSheet_.clear();
}

// A pairing already under way is not cancelled, and the first contact stays armed:
// handleIncomingPeerConnection() turns devices away while paused_ is set.
void WifiSyncStage1::pause() {
  if (paused_) return;
  paused_ = true;
  abortDiscovery();
  if (advertising_) link_->stopAdvertising();
  advertising_ = false;
  link_->forgetDeclines();
}

void WifiSyncStage1::resume() {
  if (!paused_) return;
  paused_ = false;
  // Also covers a prepare() that finished during the pause and therefore announced nothing.
  if (interface_ && !completed_) {
    link_->startAdvertising();
    advertising_ = true;
  }
  // pause() ends the discovery but leaves searching_ set. Clearing it here frees the button at
  // once, without waiting for the old search's co_await to return.
  if (searching_ && !discovering_) {
    searching_ = false;
    refresh();
  }
}

}  // namespace ostrel

#include "moc_sync_stage1.cpp"
