/*
 * Builds and updates the card on which the user picks a signalling server, sees the state of the
 * link and gets a join code as text and QR. The constructor makes the widgets once and registers
 * the fixed texts with their catalogue getters, so a language change only has to apply them again.
 * What depends on the session is written by refresh(), which reads the session and keeps no
 * pointer to it. Clicks go out as signals and change nothing on the card itself; their effect
 * shows when refresh() is called again.
 */
#include "app/p2p_sync/p2p_server_card.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/l10n/fixed_texts.h"
#include "app/p2p_sync/p2p_sync_session.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/qr/qr_code_widget.h"
#include "app/ui/widgets/choice_dropdown.h"
#include "app/ui/widgets/glyph_tool_button.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr QRgb kOnlineGreen = style::kSuccess;
// The warning role's text ink: the status orange itself reads 2.85:1 on white.
constexpr QRgb kConnectingInk = style::kOnWarningTint;
// Used both for the size the QR widget is built with and for its fixed size, so the two cannot
// drift apart.
constexpr int kQrSide = 180;
// Stands for "no choice" when compared with the last shown choice. No entry carries it as data, so
// looking it up gives -1, and the picker then shows its placeholder.
const QString kNoServer = QStringLiteral("__no_server__");

// A peer's name as part of a sentence.
QString targetName(const P2pSyncSession& session) {
  // Empty when no sync request has a target, so callers check for the target first where the
  // sentence needs a name.
  return session.syncRequestTargetId() ? session.availableDeviceName(*session.syncRequestTargetId()) : QString();
}

}  // namespace

// Makes a wrapping plain-text label, so names and server texts put into it are not read as markup.
// The label has no parent yet: the layout it is added to gives it one, and with it an owner. A
// null `name` leaves the object name unset.
QLabel* p2pCardLabel(const QString& text, const QFont& font, QRgb colour, const char* name) {
  auto* label = new QLabel(text);
  if (name) label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("border: none; background: transparent; color: %1;")
                           .arg(style::qss(style::themedInk(label, QColor::fromRgba(colour)))));
  return label;
}

P2pServerCard::P2pServerCard(const QWidget* context, QWidget* parent) : QFrame(parent) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  setObjectName(QStringLiteral("p2pServerCard"));
  // The id selector keeps the border and rounded corners on the card alone; a bare rule would pass
  // them on to the child widgets.
  setStyleSheet(QStringLiteral("#p2pServerCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                    .arg(style::qss(style::Palette::of(this).surface), style::qss(style::Palette::of(this).hairline)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(10);

  auto* header = new QHBoxLayout();
  header->setSpacing(10);
  auto* cloud = new QLabel();
  cloud->setPixmap(
      materialGlyphPixmap(QStringLiteral("cloud"), QColor::fromRgba(style::kAccent), 22, devicePixelRatioF()));
  cloud->setStyleSheet(QStringLiteral("border: none;"));
  header->addWidget(cloud, 0, Qt::AlignTop);
  auto* headings = new QVBoxLayout();
  headings->setSpacing(2);
  headings->addWidget(
      fixed_.text(p2pCardLabel(texts.p2pServerHeading(), style::font(15, 600), style::kTitleInk, "p2pServerHeading"),
                  &AppLocalizations::p2pServerHeading));
  headings->addWidget(
      fixed_.text(p2pCardLabel(texts.p2pServerExplanation(), style::font(13), kP2pMutedInk, "p2pServerExplanation"),
                  &AppLocalizations::p2pServerExplanation));
  header->addLayout(headings, 1);
  column->addLayout(header);

  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  picker_ = new KitComboBox();
  picker_->setObjectName(QStringLiteral("p2pServerPicker"));
  picker_->setMinimumWidth(200);
  picker_->setPlaceholderText(texts.p2pSelectServer());
  // A placeholder is neither a widget's text nor a tooltip, so it is registered with its own
  // setter. The QPointer makes that setter do nothing once the picker is gone.
  fixed_.add([picker = QPointer<QComboBox>(picker_)](const AppLocalizations& t) {
    if (picker) picker->setPlaceholderText(t.p2pSelectServer());
  });
  row->addWidget(picker_, 1);
  edit_ = withRoundHoverTint(glyphToolButton(QStringLiteral("p2pEditServer"), QStringLiteral("edit"),
                                             QColor::fromRgba(style::kAccent), 22, 38));
  fixed_.toolTip(edit_, &AppLocalizations::editServer);
  add_ = withRoundHoverTint(
      glyphToolButton(QStringLiteral("p2pAddServer"), QStringLiteral("add"), QColor::fromRgba(style::kAccent), 24, 38));
  fixed_.toolTip(add_, &AppLocalizations::addServer);
  row->addWidget(edit_);
  row->addWidget(add_);
  column->addLayout(row);

  scannedNote_ = p2pCardLabel(texts.p2pScannedServerNote(), style::font(12), kP2pMutedInk, "p2pScannedServerNote");
  fixed_.text(scannedNote_, &AppLocalizations::p2pScannedServerNote);
  column->addWidget(scannedNote_);
  selectFirst_ =
      p2pCardLabel(texts.p2pSelectServerToContinue(), style::font(14, 500), kConnectingInk, "p2pSelectServerFirst");
  fixed_.text(selectFirst_, &AppLocalizations::p2pSelectServerToContinue);
  column->addWidget(selectFirst_);

  // Everything below needs a chosen server.
  chosenPart_ = new QWidget();
  // Lets the card's own surface show through this container.
  chosenPart_->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* chosen = new QVBoxLayout(chosenPart_);
  chosen->setContentsMargins(0, 0, 0, 0);
  chosen->setSpacing(10);
  status_ = p2pCardLabel(QString(), style::font(14, 600), kConnectingInk, "p2pStatus");
  status_->setTextFormat(Qt::PlainText);
  chosen->addWidget(status_);
  requesting_ = p2pCardLabel(QString(), style::font(14), style::kBodyInk, "p2pRequestingSync");
  requesting_->setTextFormat(Qt::PlainText);
  chosen->addWidget(requesting_);
  outcome_ = p2pCardLabel(QString(), style::font(13, 500), style::kErrorRed, "p2pSessionOutcome");
  outcome_->setTextFormat(Qt::PlainText);
  chosen->addWidget(outcome_);

  codeBlock_ = new QWidget();
  codeBlock_->setObjectName(QStringLiteral("p2pCodeCard"));
  auto* code = new QVBoxLayout(codeBlock_);
  code->setContentsMargins(0, 4, 0, 0);
  code->setSpacing(10);
  codeCaption_ = p2pCardLabel(QString(), style::font(14, 500), style::kBodyInk, "p2pShareCodeCaption");
  codeCaption_->setTextFormat(Qt::PlainText);
  code->addWidget(codeCaption_);
  code_ = new QLabel();
  code_->setObjectName(QStringLiteral("p2pSessionCode"));
  // The server's text, never markup.
  code_->setTextFormat(Qt::PlainText);
  // A fixed-pitch font with 8 px added between characters keeps the code easy to read out and
  // type.
  QFont big = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  big.setPixelSize(34);
  big.setWeight(QFont::DemiBold);
  big.setLetterSpacing(QFont::AbsoluteSpacing, 8);
  code_->setFont(big);
  code_->setAlignment(Qt::AlignCenter);
  code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  code_->setContentsMargins(24, 10, 24, 10);
  code_->setStyleSheet(
      QStringLiteral("border: none; border-radius: 10px; color: %1; background: %2;")
          .arg(style::qss(code_, style::kTitleInk), style::qss(style::withOpacity(style::kAccent, 0.10))));
  code->addWidget(code_, 0, Qt::AlignHCenter);
  auto* scanHint = p2pCardLabel(texts.p2pScanToJoin(), style::font(13), kP2pMutedInk, "p2pScanToJoin");
  scanHint->setAlignment(Qt::AlignHCenter);
  fixed_.text(scanHint, &AppLocalizations::p2pScanToJoin);
  code->addWidget(scanHint);
  // Stays empty until there is a QR to show. It holds the place between the hint and the buttons,
  // so a widget replaced later lands in the same spot.
  qrSlot_ = new QVBoxLayout();
  code->addLayout(qrSlot_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* copy = fixed_.text(styledButton(texts.p2pCopy(), outlinedBtnStyle(), QStringLiteral("p2pCopyCode")),
                           &AppLocalizations::p2pCopy);
  copy->setIcon(materialGlyphIcon(QStringLiteral("content_copy"), QColor::fromRgba(style::kAccent), 18));
  share_ = fixed_.text(styledButton(texts.p2pShare(), outlinedBtnStyle(), QStringLiteral("p2pShareCode")),
                       &AppLocalizations::p2pShare);
  share_->setIcon(materialGlyphIcon(QStringLiteral("share"), QColor::fromRgba(style::kAccent), 18));
  buttons->addWidget(copy);
  buttons->addWidget(share_);
  buttons->addStretch(1);
  code->addLayout(buttons);
  chosen->addWidget(codeBlock_);

  reconnect_ =
      fixed_.text(styledButton(texts.p2pReconnect(), ostrelSoftFilledButtonStyle(), QStringLiteral("p2pReconnect")),
                  &AppLocalizations::p2pReconnect);
  reconnect_->setIcon(materialGlyphIcon(QStringLiteral("refresh"), QColor::fromRgba(style::kAccent), 18));
  chosen->addWidget(reconnect_, 0, Qt::AlignLeft);
  column->addWidget(chosenPart_);

  // `activated` fires on a user's pick and not when the index is set by code, so rebuilding the
  // list does not choose a server. The entry's data is sent rather than its text, because the
  // chosen entry's text has a check mark appended.
  connect(picker_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) emit serverChosen(picker_->itemData(index).toString());
  });
  connect(edit_, &QToolButton::clicked, this, &P2pServerCard::editServerRequested);
  connect(add_, &QToolButton::clicked, this, &P2pServerCard::addServerRequested);
  connect(reconnect_, &QPushButton::clicked, this, &P2pServerCard::reconnectRequested);
  connect(copy, &QPushButton::clicked, this, &P2pServerCard::copyCodeRequested);
  connect(share_, &QPushButton::clicked, this, &P2pServerCard::shareCodeRequested);
  // Comes after the last registration so that it covers them all, including the tooltips, which
  // were given no text above.
  fixed_.apply(texts);
}

// Qt sends LanguageChange when a translator is installed or removed; the base class handles the
// event first.
void P2pServerCard::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// The status and the code's caption follow with the screen's next refresh.
void P2pServerCard::retranslate() { fixed_.apply(appTextsOrEnglish(this)); }

// Brings the card in line with the session; null is accepted and looks like having no server
// chosen. Visibility is set here and not in the constructor, so the card needs one call before it
// is shown. Picker, add and edit are locked while a join is running.
void P2pServerCard::refresh(const P2pSyncSession* session) {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  rebuildServers(session);
  const bool joining = session && session->isJoining();
  const bool chosen = session && session->selectedServerUrl();
  // True only if the chosen server is the scanned one. With A chosen and B scanned it is false, so
  // A stays editable and the note stays hidden.
  const bool unsaved =
      chosen && session->unsavedScannedServer() && *session->unsavedScannedServer() == *session->selectedServerUrl();
  picker_->setEnabled(!joining);
  add_->setEnabled(!joining);
  // A scanned server not stored yet has nothing to edit.
  edit_->setEnabled(chosen && !joining && !unsaved);
  scannedNote_->setVisible(unsaved);
  selectFirst_->setVisible(!chosen);
  chosenPart_->setVisible(chosen);
  // Past this point the session is known to be non-null, since `chosen` requires it.
  if (!chosen) return;

  const bool linked = session->peerLinkShown();
  // An established link wins over an error: linked is green even if an error is still set, then
  // comes red, and anything else has the connecting ink.
  const QRgb colour = linked ? kOnlineGreen : session->errorShown() ? style::kErrorRed : kConnectingInk;
  status_->setText(session->status());
  status_->setStyleSheet(
      QStringLiteral("border: none; background: transparent; color: %1;").arg(style::qss(status_, colour)));
  // Both parts are needed: the sentence names the device, so a pending request without a target
  // shows nothing.
  const bool requesting = session->isSyncRequestPending() && session->syncRequestTargetId();
  requesting_->setVisible(requesting);
  if (requesting) requesting_->setText(texts.p2pRequestingSyncWith(targetName(*session)));
  // Why the last attempt ended, until the next one starts.
  outcome_->setVisible(!linked && !session->outcome().isEmpty());
  outcome_->setText(session->outcome());
  // The code gives way to a pending request and to an established link. The check for a session
  // code also protects refreshCode(), which dereferences it.
  const bool codeShown = session->sessionCode() && !session->isSyncRequestPending() && !linked;
  codeBlock_->setVisible(codeShown);
  if (codeShown) refreshCode(*session);
  // Offered only after a failure that left neither a code nor a link.
  reconnect_->setVisible(session->failureShown() && !session->sessionCode() && !linked);
}

// Requires a session code. Caption and code are written on each call, while the QR widget is
// replaced only when its payload differs from the one last drawn.
void P2pServerCard::refreshCode(const P2pSyncSession& session) {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  codeCaption_->setText(session.syncRequestTargetId() ? texts.p2pShareThisCodeWith(targetName(session))
                                                      : texts.p2pShareThisCode());
  code_->setText(*session.sessionCode());
  const QString payload = session.joinQrPayload();
  if (payload == qrText_) return;
  qrText_ = payload;
  // Deleting the widget also takes it out of its layout. The pointer is cleared at once because an
  // empty payload returns before a new widget is made, and the next call would otherwise delete it
  // twice.
  delete qr_;
  qr_ = nullptr;
  if (payload.isEmpty()) return;
  qr_ = new QrCodeWidget(payload, kQrSide);
  qr_->setObjectName(QStringLiteral("p2pJoinQr"));
  qr_->setFixedSize(kQrSide, kQrSide);
  qrSlot_->addWidget(qr_, 0, Qt::AlignHCenter);
}

// Lists the stored servers in the session's order, then the scanned one unless it is already among
// them. With A and B stored, scanning B still gives two entries, while scanning C gives A, B, C.
void P2pServerCard::rebuildServers(const P2pSyncSession* session) {
  std::vector<QString> urls;
  if (session) {
    for (const SignalingServer& server : session->servers()) urls.push_back(QString::fromStdString(server.url));
    if (const auto& scanned = session->unsavedScannedServer();
        scanned && std::find(urls.begin(), urls.end(), *scanned) == urls.end())
      urls.push_back(*scanned);
  }
  const QString choice = session && session->selectedServerUrl() ? *session->selectedServerUrl() : kNoServer;
  // Rebuilt from scratch whenever the list or the choice changes: the chosen
  // entry is the one drawn with the filled cloud, in semi-bold, checked.
  if (urls == shownUrls_ && choice == shownChoice_) return;
  // Remembers what is about to be drawn, so later refreshes with the same list and choice leave
  // the picker alone.
  shownUrls_ = urls;
  shownChoice_ = choice;
  // Clearing and refilling moves the current index several times; listeners on the picker should
  // not see those steps.
  const QSignalBlocker quiet(picker_);
  picker_->clear();
  const QColor accent = QColor::fromRgba(style::kAccent);
  for (const QString& url : urls) {
    const bool selected = url == choice;
    // The plain URL is stored as the entry's data, which both the lookup below and the picker's
    // handler rely on. The visible text may carry the check mark.
    picker_->addItem(materialGlyphIcon(selected ? QStringLiteral("cloud") : QStringLiteral("cloud_queue"), accent, 20),
                     selected ? url + QStringLiteral("  ✓") : url, url);
    if (selected) {
      QFont font = picker_->font();
      font.setWeight(QFont::DemiBold);
      // The entry just added is the last one, hence count() - 1.
      picker_->setItemData(picker_->count() - 1, font, Qt::FontRole);
    }
  }
  // Adding to an empty combo box can select its first entry, so the index is always set here. A
  // choice that is not in the list gives -1, which means no selection.
  picker_->setCurrentIndex(picker_->findData(choice));
}

}  // namespace ostrel

#include "moc_p2p_server_card.cpp"
