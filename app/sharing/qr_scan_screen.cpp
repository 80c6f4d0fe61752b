/*
 * Builds a page with a camera area, a privacy card and a paste field, and turns the first text
 * from either source into one outcome. The first show event starts the camera or falls back to a
 * notice. Detected codes, the button and Return all lead to finish(), where busy_ lets a single
 * text through. That text goes back raw, to the opener's join-code callback or to
 * handleInboundQrPayload.
 */
#include "app/sharing/qr_scan_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/sharing/inbound_qr_router.h"
#include "app/sharing/qr_scan_camera.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 600;

// Builds the card with its summary always shown and its details hidden until the button below them
// is clicked.
QWidget* privacyNote(const AppLocalizations& texts) {
  auto* card = new QFrame();
  card->setObjectName(QStringLiteral("qrScanPrivacyNote"));
  card->setMaximumWidth(kMaxContentWidth);
  const style::Palette palette = style::Palette::of(card);
  card->setStyleSheet(QStringLiteral("#qrScanPrivacyNote { background: %1; border: 1px solid %2;"
                                     " border-radius: 12px; }")
                          .arg(style::qss(palette.noteFill), style::qss(palette.noteEdge)));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 12, 14, 6);
  column->setSpacing(6);
  auto* header = new QHBoxLayout();
  auto* shield = new QLabel();
  shield->setPixmap(materialGlyphPixmap(QStringLiteral("shield"), palette.noteInk, 20, 2.0));
  shield->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
  header->addWidget(shield);
  auto* title = new QLabel(texts.qrScanSecurityNote());
  title->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
  style::applyText(title, style::font(14, 700), QColor::fromRgba(style::kNoteInk));
  header->addWidget(title, 1);
  column->addLayout(header);
  const auto body = [](const QString& text, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    style::applyText(label, style::font(13), QColor::fromRgba(style::kNoteInk));
    return label;
  };
  column->addWidget(body(texts.qrScanPrivacySummary(), "qrScanPrivacySummary"));
  QLabel* details = body(texts.qrScanPrivacyDetails(), "qrScanPrivacyDetails");
  details->hide();
  column->addWidget(details);
  QPushButton* more = styledButton(texts.qrScanSeeMore(),
                                   QStringLiteral("QPushButton { border: none; background:"
                                                  " transparent; color: %1; font-weight: 600;"
                                                  " padding: 4px 0; text-align: left; }")
                                       .arg(style::qss(palette.dark ? palette.noteInk : palette.accent)),
                                   "qrScanSeeMore");
  // The captions are captured as copies, so the toggle does not need `texts` after this function
  // returns. The card is the context object, which ends the connection when the card goes.
  QObject::connect(more, &QPushButton::clicked, card,
                   [details, more, less = texts.qrScanSeeLess(), seeMore = texts.qrScanSeeMore()] {
                     // isVisible() also depends on the parents being shown, but a user can click
                     // only while the card is on screen, so here it tells the state of the label
                     // itself.
                     details->setVisible(!details->isVisible());
                     more->setText(details->isVisible() ? less : seeMore);
                   });
  column->addWidget(more, 0, Qt::AlignLeft);
  return card;
}

// A row that gives the part the whole width up to its maximum, centred.
QHBoxLayout* centred(QWidget* part) {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  // The large factor lets the part grow ahead of the two side stretches. Once it reaches its
  // maximum they share the rest: a part capped at 600 in a row of 1000 leaves about 200 on each
  // side.
  row->addWidget(part, 1000);
  row->addStretch(1);
  return row;
}

}  // namespace

QrScanScreen::QrScanScreen(QrScanOptions options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("qrScanScreen"));
  const AppLocalizations& texts = appTextsOrEnglish(parent);
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(12);

  cameraArea_ = new QStackedWidget();
  cameraArea_->setObjectName(QStringLiteral("qrScanCameraArea"));
  cameraArea_->setMaximumWidth(kMaxContentWidth);
  cameraArea_->setMinimumHeight(180);
  cameraArea_->setStyleSheet(QStringLiteral("#qrScanCameraArea { background: %1; border-radius: 20px; }")
                                 .arg(style::qss(style::Palette::of(cameraArea_).surface)));
  unavailable_ = new QLabel();
  unavailable_->setObjectName(QStringLiteral("qrScanCameraUnavailable"));
  unavailable_->setAlignment(Qt::AlignCenter);
  unavailable_->setWordWrap(true);
  unavailable_->setContentsMargins(16, 16, 16, 16);
  style::applyText(unavailable_, style::font(15, 500), QColor::fromRgba(style::kHintInk));
  // The first widget of a stack becomes its current one, so the notice is in front until
  // showEvent() switches to the preview.
  cameraArea_->addWidget(unavailable_);
  column->addLayout(centred(cameraArea_), 1);
  cameraArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Kept because cameraUnavailable() changes stretches by position: the camera row has to stay
  // item 0 and the bare stretch has to stay last.
  column_ = column;
  column->addLayout(centred(privacyNote(texts)));

  auto* pasteCard = new QWidget();
  pasteCard->setMaximumWidth(kMaxContentWidth);
  auto* pasteRow = new QHBoxLayout(pasteCard);
  pasteRow->setContentsMargins(0, 0, 0, 0);
  pasteRow->setSpacing(8);
  auto* field = new OstrelTextField({.labelText = texts.qrScanPasteLabel(), .hintText = texts.qrScanPasteLabel()});
  field->setObjectName(QStringLiteral("qrScanPasteField"));
  paste_ = field->edit();
  // Asks input methods not to store or predict what is entered, since a pasted code can be a
  // secret.
  paste_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  pasteRow->addWidget(field, 1);
  use_ = styledButton(texts.qrScanUsePasted(), ostrelPrimaryButtonStyle(), "qrScanUsePasted");
  use_->setIcon(QIcon(materialGlyphPixmap(QStringLiteral("check"), Qt::white, 18, 2.0)));
  use_->setMinimumHeight(44);
  // Level with the field's outline, not with the label above it.
  use_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  auto* useBox = new QVBoxLayout();
  useBox->setContentsMargins(0, OstrelTextField::kOutlineTop, 0, 0);
  useBox->addWidget(use_);
  pasteRow->addLayout(useBox);
  column->addLayout(centred(pasteCard));
  pasteCard->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Takes the height the camera leaves when there is none.
  column->addStretch(0);
  pasteField_ = field;
  connect(use_, &QPushButton::clicked, this, [this] { finish(paste_->text()); });
  connect(paste_, &QLineEdit::returnPressed, this, [this] { finish(paste_->text()); });

  auto* scaffold = new SecondaryScreenScaffold({.title = new AppLogoScreenTitle(texts.scanQrCode()),
                                                .body = body,
                                                .backgroundColor = ostrelScaffoldBackground(parent),
                                                .navTrail = options_.navTrail,
                                                .onBack = [this] { dismiss(std::nullopt); }});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scaffold);
  unavailable_->setText(texts.qrScanCameraUnavailable());
}

QrScanScreen::~QrScanScreen() {
  // The members go before ~QWidget deletes the children, so the camera session ends while its
  // preview widget still exists. For the same reason paste_ can still be cleared here.
  if (camera_) camera_->stop();
  paste_->clear();
}

void QrScanScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again whenever the page is hidden and shown, but the camera is set up only on
  // the first.
  if (started_) return;
  started_ = true;
  // Only where the host registered the scanner and a camera is there.
  const AppServices* services = AppServices::find(this);
  if (services == nullptr || !services->registeredPlugins().contains(QStringLiteral("code_scanner")) ||
      !QrScanCamera::cameraPresent()) {
    return cameraUnavailable();
  }
  // The callbacks hold a weak pointer, so one that runs after the screen has gone does nothing.
  QPointer<QrScanScreen> self = this;
  QWidget* preview = nullptr;
  camera_ = QrScanCamera::start(
      &preview,
      [self](const std::vector<QString>& codes) {
        if (self) self->onDetected(codes);
      },
      [self] {
        if (self) self->cameraUnavailable();
      });
  // The stack becomes the parent of the preview and so deletes it with the screen; the camera
  // object only draws into it.
  cameraArea_->addWidget(preview);
  cameraArea_->setCurrentWidget(preview);
}

// Runs from the first show event when there is nothing to start, or later when the camera reports
// an error. The paste field keeps working in both cases.
void QrScanScreen::cameraUnavailable() {
  cameraArea_->setCurrentWidget(unavailable_);
  // One line of notice, not a tall empty frame: the cards below follow it.
  cameraArea_->setMinimumHeight(0);
  // Maximum stops the area at its size hint, so it is no taller than the notice needs.
  cameraArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  cameraArea_->setMaximumHeight(QWIDGETSIZE_MAX);
  // Moves the free height from the camera row to the stretch at the end. Otherwise a gap would
  // stay between the notice and the privacy card.
  column_->setStretch(0, 0);
  column_->setStretch(column_->count() - 1, 1);
  // Nothing to scan comes before the field: it is the way in, not an "or".
  const AppLocalizations& texts = appTextsOrEnglish(this);
  pasteField_->setLabelAndHint(texts.qrScanPasteLabelAlone(), texts.qrScanPasteLabelAlone());
}

bool QrScanScreen::cameraRunning() const { return camera_ && camera_->running(); }

void QrScanScreen::onDetected(const std::vector<QString>& codes) {
  if (busy_) return;
  for (const QString& code : codes) {
    // Blank codes are skipped: for " " and "abc", finish() gets "abc". The code is passed on
    // untrimmed, and if all are blank busy_ stays false and scanning goes on.
    if (!code.trimmed().isEmpty()) {
      finish(code);
      return;
    }
  }
}

// `text` is taken by value because the coroutine still needs it after the screen has closed or the
// caller's string has gone.
QCoro::Task<> QrScanScreen::finish(QString text) {
  if (busy_) co_return;
  // Never cleared again, so a second click or a late camera frame cannot start another outcome
  // while the first is awaited.
  busy_ = true;
  use_->setEnabled(false);
  paste_->setEnabled(false);
  if (camera_) camera_->stop();
  // Raw mode comes first, so in this mode even a join code is returned as plain text.
  if (options_.returnRawText) co_return dismiss(text);
  Navigator* navigator = Navigator::of(this);
  // The opener's route needs both callbacks and a yes from takesJoinCode; if one is missing, the
  // text goes on to the router.
  if (options_.takesJoinCode && options_.onJoinCode && options_.takesJoinCode(text)) {
    // Copied because dismiss() may destroy the screen, and options_ with it, before the callback
    // is called. After that only locals are used.
    const auto onJoinCode = options_.onJoinCode;
    dismiss(std::nullopt);
    onJoinCode(text);
    co_return;
  }
  QPointer<QrScanScreen> self = this;
  co_await handleInboundQrPayload(this, text);
  // The screen may have closed during the await, or another page may lie over it; popping then
  // would close the wrong page.
  if (self && navigator && navigator->isTopPage(navigator->pageOf(self))) navigator->pop();
}

// With onResult set, the owner of the overlay has to close the screen, and nothing is popped.
// Otherwise the page is popped only while on top, so a repeated call cannot take away the page
// below.
void QrScanScreen::dismiss(std::optional<QString> result) {
  if (options_.onResult) return options_.onResult(std::move(result));
  Navigator* navigator = Navigator::of(this);
  if (navigator == nullptr || !navigator->isTopPage(navigator->pageOf(this))) return;
  // The text travels as a QVariant, which showQrScanScreen() turns back into a QString; no value
  // means the user went back.
  navigator->pop(result ? std::optional<QVariant>(*result) : std::nullopt);
}

QCoro::Task<std::optional<QString>> showQrScanScreen(QWidget* context, QrScanOptions options) {
  Navigator* navigator = Navigator::of(context);
  if (navigator == nullptr) co_return std::nullopt;
  // The context is passed as parent because the constructor looks up its texts and background
  // colour through it.
  auto* screen = new QrScanScreen(std::move(options), context);
  const std::optional<QVariant> result = co_await navigator->push(screen);
  co_return resultAs<QString>(result);
}

}  // namespace ostrel

#include "moc_qr_scan_screen.cpp"
