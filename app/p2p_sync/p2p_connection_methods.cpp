#include "app/p2p_sync/p2p_connection_methods.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/l10n/fixed_texts.h"
#include "app/p2p_sync/p2p_server_card.h"
#include "app/p2p_sync/p2p_sync_session.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/glyph_tool_button.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/progress_ring.h"
#include "core/sync/p2p_join_qr_payload.h"

namespace ostrel {
namespace {

// A bordered panel with a faint tint, radius 6, holding one way to meet.
QFrame* optionPanel(const char* name, QVBoxLayout** column) {
  auto* panel = new QFrame();
  panel->setObjectName(QString::fromLatin1(name));
  panel->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 6px; }")
                           .arg(QString::fromLatin1(name), style::qss(style::withOpacity(style::kAccent, 0.04)),
                                style::qss(style::withOpacity(style::kAccent, 0.30))));
  *column = new QVBoxLayout(panel);
  (*column)->setContentsMargins(14, 10, 14, 12);
  (*column)->setSpacing(8);
  return panel;
}

// Keeps only the code's alphabet, raised to upper case, and at most a code's
// length: a typed blank is dropped, and a pasted " km3-p78" becomes KM3P78.
// The cursor keeps its place among the characters kept.
class SessionCodeValidator : public QValidator {
 public:
  using QValidator::QValidator;

  State validate(QString& input, int& position) const override {
    static const QString alphabet = QString::fromLatin1(kP2pSessionCodeAlphabet.data(), kP2pSessionCodeAlphabet.size());
    QString kept;
    int keptBeforeCursor = 0;
    for (int i = 0; i < input.size(); ++i) {
      const QChar upper = input.at(i).toUpper();
      if (!alphabet.contains(upper) || kept.size() >= static_cast<int>(kP2pSessionCodeLength)) continue;
      kept.append(upper);
      if (i < position) ++keptBeforeCursor;
    }
    input = kept;
    position = keptBeforeCursor;
    return Acceptable;
  }
};

}  // namespace

P2pConnectionMethods::P2pConnectionMethods(const QWidget* context, QWidget* parent) : QFrame(parent) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  setObjectName(QStringLiteral("p2pMethodsCard"));
  setStyleSheet(QStringLiteral("#p2pMethodsCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                    .arg(style::qss(style::Palette::of(this).surface), style::qss(style::Palette::of(this).hairline)));
  dim_ = new QGraphicsOpacityEffect(this);
  dim_->setOpacity(1.0);
  setGraphicsEffect(dim_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 16, 16);
  column->setSpacing(8);
  column->addWidget(fixed_.text(p2pCardLabel(texts.p2pConnectHeading(), style::font(15, 600), style::kTitleInk),
                                &AppLocalizations::p2pConnectHeading));
  column->addWidget(fixed_.text(p2pCardLabel(texts.p2pConnectIntro(), style::font(13), kP2pMutedInk),
                                &AppLocalizations::p2pConnectIntro));

  // A trusted device online.
  QVBoxLayout* online = nullptr;
  column->addWidget(optionPanel("p2pAvailablePanel", &online));
  online->addWidget(
      fixed_.text(p2pCardLabel(texts.p2pSyncWithAvailableDevice(), style::font(14, 600), style::kTitleInk),
                  &AppLocalizations::p2pSyncWithAvailableDevice));
  online->addWidget(
      fixed_.text(p2pCardLabel(texts.p2pSyncWithAvailableDeviceExplanation(), style::font(13), kP2pMutedInk),
                  &AppLocalizations::p2pSyncWithAvailableDeviceExplanation));
  checking_ = new QWidget();
  checking_->setObjectName(QStringLiteral("p2pCheckingAvailability"));
  auto* checkingRow = new QHBoxLayout(checking_);
  checkingRow->setContentsMargins(0, 4, 0, 4);
  checkingRow->setSpacing(8);
  checkingRow->addWidget(new ProgressRing(16, QColor::fromRgba(style::kAccent), 2));
  checkingRow->addWidget(fixed_.text(p2pCardLabel(texts.p2pCheckingAvailability(), style::font(13), style::kBodyInk),
                                     &AppLocalizations::p2pCheckingAvailability),
                         1);
  online->addWidget(checking_);
  deviceRows_ = new QVBoxLayout();
  deviceRows_->setSpacing(6);
  online->addLayout(deviceRows_);
  noDevices_ = p2pCardLabel(texts.p2pNoTrustedDevicesAvailable(), style::font(13), kP2pMutedInk, "p2pNoDevices");
  fixed_.text(noDevices_, &AppLocalizations::p2pNoTrustedDevicesAvailable);
  // "No trusted devices available" and Refresh share a row: stacked, the
  // three ways to meet then leave Join inside a 760 px window.
  auto* lookAgain = new QHBoxLayout();
  lookAgain->setSpacing(8);
  lookAgain->addWidget(noDevices_, 1);
  online->addLayout(lookAgain);
  refresh_ = fixed_.text(styledButton(texts.p2pRefresh(), outlinedBtnStyle(), QStringLiteral("p2pRefreshDevices")),
                         &AppLocalizations::p2pRefresh);
  refresh_->setIcon(materialGlyphIcon(QStringLiteral("refresh"), QColor::fromRgba(style::kAccent), 18));
  lookAgain->addWidget(refresh_, 0, Qt::AlignVCenter);

  // A new session as Master, and a code to join as Slave: side by side where
  // the card is wide enough (resizeEvent), so Join stays in a 760 px window.
  ways_ = new QBoxLayout(QBoxLayout::TopToBottom);
  ways_->setSpacing(kWaysGap);
  column->addLayout(ways_);
  QVBoxLayout* master = nullptr;
  ways_->addWidget(optionPanel("p2pMasterPanel", &master), 1);
  master->addWidget(fixed_.text(p2pCardLabel(texts.p2pStartAsMaster(), style::font(14, 600), style::kTitleInk),
                                &AppLocalizations::p2pStartAsMaster));
  master->addWidget(fixed_.text(p2pCardLabel(texts.p2pStartAsMasterExplanation(), style::font(13), kP2pMutedInk),
                                &AppLocalizations::p2pStartAsMasterExplanation));
  auto* startMaster =
      fixed_.text(styledButton(texts.p2pStartAsMaster(), ostrelPrimaryButtonStyle(), QStringLiteral("p2pStartMaster")),
                  &AppLocalizations::p2pStartAsMaster);
  // Side by side, the button lines up with Join at the bottom.
  master->addStretch(1);
  master->addWidget(startMaster);
  startMaster_ = startMaster;

  QVBoxLayout* slave = nullptr;
  QFrame* slavePanel = optionPanel("p2pSlavePanel", &slave);
  ways_->addWidget(slavePanel, 1);
  // The scan button stands at the title's end, over the panel's margin and
  // the gap below rather than making the title's row as tall as itself: 19 px
  // of the 23 that put Join under a 760 px window's edge, stacked in French.
  auto* slaveTitle = new QHBoxLayout();
  slaveTitle_ = fixed_.text(p2pCardLabel(texts.p2pJoinAsSlave(), style::font(14, 600), style::kTitleInk),
                            &AppLocalizations::p2pJoinAsSlave);
  slaveTitle->addWidget(slaveTitle_, 1);
  slaveTitle->addSpacing(kScanGap + kScanBox);
  auto* scan = withRoundHoverTint(glyphToolButton(QStringLiteral("p2pScanJoinQr"), QStringLiteral("qr_code_scanner"),
                                                  QColor::fromRgba(style::kAccent), 22, kScanBox));
  scan->setParent(slavePanel);
  fixed_.toolTip(scan, &AppLocalizations::scanQrCode);
  scan_ = scan;
  slaveTitle_->installEventFilter(this);
  slave->addLayout(slaveTitle);
  slave->addWidget(fixed_.text(p2pCardLabel(texts.p2pJoinAsSlaveExplanation(), style::font(13), kP2pMutedInk),
                               &AppLocalizations::p2pJoinAsSlaveExplanation));
  slave->addWidget(
      fixed_.text(p2pCardLabel(texts.p2pEnterCode(), style::font(12, 500), style::kBodyInk, "p2pEnterCodeLabel"),
                  &AppLocalizations::p2pEnterCode));
  codeInput_ = new QLineEdit();
  codeInput_->setObjectName(QStringLiteral("p2pCodeInput"));
  fixed_.placeholder(codeInput_, &AppLocalizations::p2pCodeHint);
  fixed_.add([field = QPointer<QLineEdit>(codeInput_)](const AppLocalizations& t) {
    if (field) field->setAccessibleName(t.p2pEnterCode());
  });
  codeInput_->setAlignment(Qt::AlignCenter);
  // No maxLength: it would cut a paste before the filter drops its blanks.
  codeInput_->setValidator(new SessionCodeValidator(codeInput_));
  codeInput_->setInputMethodHints(Qt::ImhPreferUppercase | Qt::ImhNoPredictiveText);
  codeInput_->setFont(style::font(18, 600, 3));
  codeInput_->setMinimumHeight(44);
  const style::Palette codeInks = style::Palette::of(this);
  codeInput_->setStyleSheet(
      QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 6px; "
                     "padding: 4px 10px; }")
          .arg(style::qss(codeInks.surface), style::qss(style::withOpacity(codeInks.title, 0.25))));
  // The hint in the hint ink, paler than a typed code yet readable.
  style::setFieldInks(codeInput_, codeInks.title);
  // The code and Join on one row where both fit whole (resizeEvent).
  joinRow_ = new QBoxLayout(QBoxLayout::TopToBottom);
  joinRow_->setSpacing(8);
  joinRow_->addWidget(codeInput_, 1);
  slave->addLayout(joinRow_);
  auto* join =
      fixed_.text(styledButton(texts.p2pJoinAsSlave(), ostrelSoftFilledButtonStyle(), QStringLiteral("p2pJoinSlave")),
                  &AppLocalizations::p2pJoinAsSlave);
  joinRow_->addWidget(join);
  // A whole code makes Join the primary action; the panel comes into view
  // when the field is used, wherever the page was scrolled.
  connect(codeInput_, &QLineEdit::textChanged, join, [join](const QString& code) {
    const bool whole = code.size() == static_cast<int>(kP2pSessionCodeLength);
    applyButtonStyle(join, whole ? ostrelPrimaryButtonStyle() : ostrelSoftFilledButtonStyle());
  });
  joinButton_ = join;
  codeInput_->installEventFilter(this);

  connect(refresh_, &QPushButton::clicked, this, &P2pConnectionMethods::refreshRequested);
  connect(startMaster, &QPushButton::clicked, this, &P2pConnectionMethods::startMasterRequested);
  connect(scan, &QToolButton::clicked, this, &P2pConnectionMethods::scanRequested);
  connect(join, &QPushButton::clicked, this, [this] { emit joinRequested(codeInput_->text()); });
  connect(codeInput_, &QLineEdit::returnPressed, join, &QPushButton::click);
  fixed_.apply(texts);
}

void P2pConnectionMethods::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // Side by side only where both buttons read whole in half the card (the
  // card's and the panels' margins, and the gap between them, aside).
  int widest = 0;
  for (QWidget* button : {startMaster_, joinButton_}) widest = std::max(widest, button->sizeHint().width());
  const int needed = std::max(kSideBySideWidth, 2 * (widest + 2 * 14) + kWaysGap + 2 * 16);
  const bool sideBySide = width() >= needed;
  const QBoxLayout::Direction wanted = sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (ways_->direction() != wanted) ways_->setDirection(wanted);
  // The Join panel's inner width: the card's, or half of it, less the margins.
  const int panel = (sideBySide ? (width() - 2 * 16 - kWaysGap) / 2 : width() - 2 * 16) - 2 * 14;
  const int oneRow = kCodeFieldMinWidth + 8 + joinButton_->sizeHint().width();
  const QBoxLayout::Direction join = panel >= oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (joinRow_->direction() != join) joinRow_->setDirection(join);
}

void P2pConnectionMethods::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// The devices' rows follow with the screen's next refresh.
void P2pConnectionMethods::retranslate() { fixed_.apply(appTextsOrEnglish(this)); }

// Centred on the title's first line, just after the title's box.
void P2pConnectionMethods::placeScanButton() {
  const QRect title = slaveTitle_->geometry();
  const int line = slaveTitle_->fontMetrics().height();
  scan_->move(title.right() + 1 + kScanGap, title.top() + (line - kScanBox) / 2);
  scan_->raise();
}

bool P2pConnectionMethods::eventFilter(QObject* watched, QEvent* event) {
  if (watched == slaveTitle_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) placeScanButton();
  if (watched == codeInput_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::KeyPress)) {
    for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
      if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
        scroll->ensureWidgetVisible(joinButton_, 0, 16);
        break;
      }
    }
  }
  return QFrame::eventFilter(watched, event);
}

void P2pConnectionMethods::refresh(const P2pSyncSession& session, bool free) {
  setEnabled(free);
  dim_->setOpacity(free ? 1.0 : 0.5);
  const bool checking = session.isCheckingAvailability();
  checking_->setVisible(checking);
  refresh_->setEnabled(session.canRefreshAvailability());
  rebuildDevices(session);
  for (int i = 0; i < deviceRows_->count(); ++i)
    if (QWidget* row = deviceRows_->itemAt(i)->widget()) row->setVisible(!checking);
  noDevices_->setVisible(!checking && session.availableDeviceIds().empty());
  refresh_->setVisible(!checking);
}

void P2pConnectionMethods::rebuildDevices(const P2pSyncSession& session) {
  std::vector<std::pair<QString, QString>> devices;
  for (const QString& id : session.availableDeviceIds()) devices.emplace_back(id, session.availableDeviceName(id));
  if (devices == shownDevices_) return;
  shownDevices_ = devices;
  while (QLayoutItem* item = deviceRows_->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  const AppLocalizations& texts = appTextsOrEnglish(this);
  for (const auto& [id, name] : devices) {
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("p2pAvailableDevice"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel();
    icon->setPixmap(
        materialGlyphPixmap(QStringLiteral("devices"), QColor::fromRgba(style::kAccent), 20, devicePixelRatioF()));
    icon->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    layout->addWidget(icon);
    auto* label = p2pCardLabel(name, style::font(14, 500), style::kTitleInk);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label, 1);
    auto* sync = styledButton(texts.p2pSyncWith(), ostrelSoftFilledButtonStyle(), QStringLiteral("p2pSyncWith"));
    connect(sync, &QPushButton::clicked, this, [this, deviceId = id] { emit syncWithRequested(deviceId); });
    layout->addWidget(sync);
    deviceRows_->addWidget(row);
  }
}

}  // namespace ostrel

#include "moc_p2p_connection_methods.cpp"
