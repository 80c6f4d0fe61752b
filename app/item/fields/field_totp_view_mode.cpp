/*
 * Shows a stored TOTP value as a live code with a countdown, or as the raw text with a reason when
 * it cannot be parsed. parseValue turns the stored text into a configuration or a reason, and
 * rebuild creates the matching body from that. The ticker then takes the light path through
 * refresh and refreshCode, which changes the existing widgets and builds nothing. Changes of
 * value, label, language or URI visibility go through rebuild, so pointers into the body are valid
 * just until the next one. The code and error formatting here also serves the TOTP editor.
 */
#include "app/item/fields/field_totp_view_mode.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

#include "app/app/app_services.h"
#include "app/item/field_row_controls.h"
#include "app/item/form/ostrel_form_chrome.h"
#include "app/item/search/item_text_search.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/qr/qr_payload_sheet.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/utils/clipboard.h"

namespace ostrel {

namespace {

constexpr int kViewTickMs = 1000;
// How long the "copied" chip stays after the last copy.
constexpr int kCopiedMs = 1000;

QFont monospace(int pixelSize, int weight = 400, qreal letterSpacing = 0) {
  QFont font = style::font(pixelSize, weight, letterSpacing);
  // The second family is the generic fallback, and the style hint steers Qt to a fixed-width font
  // if neither is found. Digits of equal width keep the code from shifting as it changes.
  font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  return font;
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, const QString& name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  // By default QLabel guesses whether text is rich, so markup-like characters would be rendered
  // instead of shown.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  style::applyText(label, font, color);
  return label;
}

// The code row answers a click anywhere like "Copy code".
class ClickableRow : public QWidget {
 public:
  explicit ClickableRow(std::function<void()> onClick) : onClick_(std::move(onClick)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Acts on release within the row, so a press can be called off by dragging away before letting
    // go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

// Texts of the item that the in-item search finds: label, code, URI, subtitle, raw value.
ItemSearchableText* searchable(const QString& text, const QFont& font, const QColor& color, const QString& name,
                               bool selectable = false, int maxLines = 0) {
  ItemSearchableText::Options options;
  options.style.font = font;
  options.style.color = color;
  options.selectable = selectable;
  options.maxLines = maxLines;
  // With maxLines at 0 the overflow option keeps its default.
  if (maxLines > 0) options.overflow = ItemTextOverflow::Ellipsis;
  auto* out = new ItemSearchableText(text, std::move(options));
  out->setObjectName(name);
  return out;
}

}  // namespace

// Splits a code in two halves for reading: "123456" becomes "123 456". With an odd length the
// second half is the longer one, so "1234567" becomes "123 4567". Codes under four characters stay
// whole. The result is for display; copying uses the unspaced code.
QString formatTotpPreviewCode(const QString& code) {
  if (code.size() < 4) return code;
  const qsizetype half = code.size() / 2;
  return code.left(half) + QLatin1Char(' ') + code.mid(half);
}

// Returns the code and the seconds it has left, read from the application's clock when the widget
// can reach the services and from the system clock otherwise. The view and the editor both go
// through here, so they follow the same time source.
std::pair<QString, std::int64_t> totpCodeNow(const TotpConfig& config, const QWidget* context) {
  AppServices* services = AppServices::find(context);
  const Clock& clock = services != nullptr ? services->clock() : Clock::system();
  return {QString::fromStdString(config.currentCode(clock)), config.secondsRemaining(clock)};
}

QString localizedTotpParseError(const AppLocalizations& texts, std::optional<TotpParseReason> reason) {
  // No recorded reason gets the general message, as do the three reasons that break out of the
  // switch below.
  if (!reason) return texts.totpErrorInvalid();
  switch (*reason) {
    case TotpParseReason::hotpUnsupported:
      return texts.totpErrorHotp();
    case TotpParseReason::invalidSecret:
      return texts.totpErrorInvalidSecret();
    case TotpParseReason::missingSecret:
      return texts.totpErrorMissingSecret();
    case TotpParseReason::invalidAlgorithm:
      return texts.totpErrorInvalidAlgorithm();
    case TotpParseReason::invalidDigits:
      return texts.totpErrorInvalidDigits();
    case TotpParseReason::invalidPeriod:
      return texts.totpErrorInvalidPeriod();
    case TotpParseReason::empty:
    case TotpParseReason::invalidUri:
    case TotpParseReason::unsupportedScheme:
      break;
  }
  return texts.totpErrorInvalid();
}

TotpCountdownRing::TotpCountdownRing(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("totpCountdownRing"));
  setFixedSize(28, 28);
}

void TotpCountdownRing::setProgress(std::int64_t secondsLeft, std::int64_t period) {
  secondsLeft_ = secondsLeft;
  // A period of zero or less would make the division meaningless, so it counts as no time left and
  // gives a full ring.
  const double share = period > 0 ? static_cast<double>(secondsLeft) / static_cast<double>(period) : 0.0;
  // The ring fills as time runs out: 30 of 30 seconds left gives 0 and no arc, 15 of 30 gives 0.5
  // and a half circle. Clamping covers a remainder larger than the period.
  filled_ = 1.0 - std::clamp(share, 0.0, 1.0);
  update();
}

void TotpCountdownRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half the pen width of 3, so the stroke stays inside the widget and is not clipped at the edge.
  const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  p.setPen(QPen(style::withOpacity(style::kAccent, 0.18), 3));
  p.drawEllipse(ring);
  if (filled_ > 0) {
    QPen arc(QColor::fromRgba(style::kAccent), 3);
    arc.setCapStyle(Qt::FlatCap);
    p.setPen(arc);
    // From twelve o'clock, clockwise.
    p.drawArc(ring, 90 * 16, -static_cast<int>(filled_ * 360 * 16));
  }
  p.setPen(QColor::fromRgba(style::kTitleInk));
  p.setFont(style::font(11, 500));
  p.drawText(rect(), Qt::AlignCenter, QString::number(secondsLeft_));
}

FieldTotpViewMode::FieldTotpViewMode(Params params, QWidget* parent)
    : QWidget(parent), params_(std::move(params)), ticker_(new QTimer(this)), copiedDelay_(new QTimer(this)) {
  setObjectName(QStringLiteral("fieldTotpViewMode"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(0);
  // Stays at the end of the column: rebuild inserts the body at index 0, above this stretch, which
  // keeps it at the top.
  column->addStretch(1);
  ticker_->setInterval(kViewTickMs);
  connect(ticker_, &QTimer::timeout, this, [this] { tick(); });
  copiedDelay_->setSingleShot(true);
  copiedDelay_->setInterval(kCopiedMs);
  connect(copiedDelay_, &QTimer::timeout, this, [this] {
    copied_ = false;
    // The body may have been rebuilt without a chip since the copy, in which case the pointer is
    // null.
    if (copiedChip_ != nullptr) copiedChip_->hide();
  });
  // Parsing comes first because rebuild picks the body by whether a configuration exists.
  parseValue();
  rebuild();
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    // The same texts can be announced again; rebuilding for them would replace the widgets for no
    // gain.
    if (&texts == texts_) return;
    texts_ = &texts;
    rebuild();
  });
  // Keeps running while the value does not parse: a tick then does nothing.
  ticker_->start();
}

// The timers are children: they stop with the view, so no tick reaches it afterwards.
FieldTotpViewMode::~FieldTotpViewMode() = default;

void FieldTotpViewMode::updateInputs(Params params) {
  const bool valueChanged = params.value != params_.value;
  const bool labelChanged = params.label != params_.label;
  params_ = std::move(params);
  // Other changes, such as new callbacks, need no new widgets, as the body shows just the value
  // and the label.
  if (!valueChanged && !labelChanged) return;
  if (valueChanged) {
    // A new value starts with its secret URI hidden, even if the user had opened the old one. A
    // changed label alone keeps it open.
    uriShown_ = false;
    parseValue();
  }
  rebuild();
}

// Sets the configuration or the reason from the stored text. An empty value clears both, and this
// lack of a reason is how buildUnparsable tells "nothing stored" from "not readable".
void FieldTotpViewMode::parseValue() {
  const QString trimmed = params_.value.trimmed();
  if (trimmed.isEmpty()) {
    config_.reset();
    reason_.reset();
    code_.clear();
    secondsLeft_ = 0;
    return;
  }
  try {
    config_ = TotpConfig::parse(trimmed.toStdString());
    reason_.reset();
    refresh();
  } catch (const TotpParseError& error) {
    // The failed parse did not touch the old configuration. It must go, or rebuild would choose
    // the parsed body for a value that is no longer there.
    config_.reset();
    reason_ = error.reason();
  }
}

void FieldTotpViewMode::refresh() {
  if (!config_) return;
  std::tie(code_, secondsLeft_) = totpCodeNow(*config_, this);
}

void FieldTotpViewMode::tick() {
  if (!config_) return;
  // refresh recomputes the values and refreshCode shows them; neither creates widgets, so a text
  // selection elsewhere in the body outlives the tick.
  refresh();
  refreshCode();
}

void FieldTotpViewMode::refreshCode() {
  // Null in the unparsable body, which has neither code nor ring.
  if (codeLabel_ != nullptr) codeLabel_->setText(formatTotpPreviewCode(code_));
  if (ring_ != nullptr && config_) {
    ring_->setProgress(secondsLeft_, config_->period());
    ring_->setToolTip(appTextsOrEnglish(this).totpExpiresIn(QString::number(secondsLeft_)));
  }
}

// Joins issuer and account with a dot: "Site" and "ann" give "Site · ann". If one is missing the
// other stands alone, and with neither the result is empty and buildParsed leaves out the row.
QString FieldTotpViewMode::subtitle() const {
  if (!config_) return {};
  const QString issuer = QString::fromStdString(config_->issuer().value_or(std::string()));
  const QString account = QString::fromStdString(config_->account().value_or(std::string()));
  if (!issuer.isEmpty() && !account.isEmpty()) return issuer + QStringLiteral(" · ") + account;
  return issuer.isEmpty() ? account : issuer;
}

QString FieldTotpViewMode::shownCode() const { return codeLabel_ != nullptr ? codeLabel_->text() : QString(); }
QString FieldTotpViewMode::shownReason() const { return reasonLabel_ != nullptr ? reasonLabel_->text() : QString(); }
QString FieldTotpViewMode::shownRawValue() const { return rawLabel_ != nullptr ? rawLabel_->text() : QString(); }

// Throws the body away and builds it again for the current state. What must survive this, such as
// uriShown_ and copied_, is held in the view and not in the widgets.
void FieldTotpViewMode::rebuild() {
  delete body_;
  // Deleting the body deleted these children too. They are all cleared because each kind of body
  // sets just some of them, and the rest would dangle.
  codeLabel_ = nullptr;
  copiedChip_ = nullptr;
  reasonLabel_ = nullptr;
  rawLabel_ = nullptr;
  ring_ = nullptr;
  body_ = new QWidget();
  body_->setObjectName(QStringLiteral("fieldTotpViewBody"));
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, body_);
  const AppLocalizations& texts = appTextsOrEnglish(this);
  if (config_) {
    buildParsed(texts);
  } else {
    buildUnparsable(texts);
  }
}

void FieldTotpViewMode::buildParsed(const AppLocalizations& texts) {
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* labelRow = new QHBoxLayout();
  labelRow->setSpacing(6);
  // Two lines at most, then an ellipsis, since the label shares its row with the buttons and the
  // chip.
  ItemSearchableText* label = searchable(params_.label, style::font(14, 500), QColor::fromRgba(style::kAccent),
                                         QStringLiteral("fieldTotpLabel"), false, 2);
  labelRow->addWidget(label, 1);
  auto* copy =
      new OstrelFieldActionIconButton(QStringLiteral("content_copy"), texts.totpCopyCode(), [this] { copyCode(); });
  copy->setObjectName(QStringLiteral("totpCopyCode"));
  auto* eye = new OstrelFieldActionIconButton(
      uriShown_ ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
      uriShown_ ? texts.totpHideSecretUri() : texts.totpShowSecretUri(), [this] { toggleUri(); });
  eye->setObjectName(QStringLiteral("totpToggleUri"));
  auto* qr =
      new OstrelFieldActionIconButton(QStringLiteral("qr_code"), texts.totpShowSetupQr(), [this] { onShowSetupQr(); });
  qr->setObjectName(QStringLiteral("totpShowSetupQr"));
  labelRow->addWidget(copy, 0, Qt::AlignTop);
  labelRow->addWidget(eye, 0, Qt::AlignTop);
  labelRow->addWidget(qr, 0, Qt::AlignTop);
  copiedChip_ = textLabel(texts.copied(), style::font(11, 500), QColor::fromRgba(style::kBodyInk),
                          QStringLiteral("totpCopiedChip"));
  copiedChip_->setWordWrap(false);
  copiedChip_->setContentsMargins(8, 2, 8, 2);
  const bool dark = style::ColorScheme::of(this).dark;
  copiedChip_->setStyleSheet(
      QStringLiteral("QLabel { background: %1; border-radius: 4px; }")
          .arg(style::qss(dark ? style::withOpacity(style::kSurface, 0.15) : QColor::fromRgba(style::kControl))));
  // A rebuild within the second after a copy creates a new chip, which takes over the shown state
  // from here.
  copiedChip_->setVisible(copied_);
  labelRow->addWidget(copiedChip_, 0, Qt::AlignVCenter);
  column->addLayout(labelRow);

  auto* codeRow = new ClickableRow([this] { copyCode(); });
  codeRow->setObjectName(QStringLiteral("totpCodeRow"));
  auto* codeLayout = new QHBoxLayout(codeRow);
  codeLayout->setContentsMargins(0, 0, 0, 0);
  codeLayout->setSpacing(12);
  // Created empty; refreshCode fills it once the ring exists too, so the first display and later
  // ticks share one path.
  codeLabel_ =
      searchable(QString(), monospace(28, 600, 2), QColor::fromRgba(style::kTitleInk), QStringLiteral("totpCode"));
  codeLayout->addWidget(codeLabel_);
  ring_ = new TotpCountdownRing();
  codeLayout->addWidget(ring_, 0, Qt::AlignVCenter);
  codeLayout->addStretch(1);
  column->addWidget(codeRow);
  refreshCode();

  if (uriShown_) {
    auto* block = new QFrame();
    block->setObjectName(QStringLiteral("totpUriBlock"));
    // Bound to the object name because QLabel derives from QFrame: a plain QFrame rule would draw
    // the border around the labels inside as well.
    block->setStyleSheet(QStringLiteral("QFrame#totpUriBlock { border: 1px solid %1; border-radius: 6px; }")
                             .arg(style::qss(style::kHairline)));
    auto* blockColumn = new QVBoxLayout(block);
    blockColumn->setContentsMargins(10, 8, 6, 10);
    blockColumn->setSpacing(6);
    auto* warningRow = new QHBoxLayout();
    warningRow->setSpacing(6);
    auto* icon = new QLabel();
    // Drawn at the screen's pixel ratio, so the icon stays sharp on scaled displays.
    icon->setPixmap(materialGlyphPixmap(QStringLiteral("warning_amber"), QColor::fromRgba(style::kErrorRed), 16,
                                        devicePixelRatioF()));
    warningRow->addWidget(icon, 0, Qt::AlignTop);
    warningRow->addWidget(textLabel(texts.totpUriWarning(), style::font(11), QColor::fromRgba(style::kErrorRed),
                                    QStringLiteral("totpUriWarning")),
                          1);
    auto* copyUriButton = new FieldRowButton(
        texts.totpCopyUri(), QStringLiteral("content_copy"), [this] { copyUri(); }, QColor::fromRgba(style::kBodyInk));
    copyUriButton->setObjectName(QStringLiteral("totpCopyUri"));
    warningRow->addWidget(copyUriButton, 0, Qt::AlignTop);
    blockColumn->addLayout(warningRow);
    // The canonical URI built from the configuration, which can differ from the stored text, for
    // instance when that is a bare secret. It can be selected by hand.
    ItemSearchableText* uri = searchable(QString::fromStdString(config_->uri()), monospace(12),
                                         QColor::fromRgba(style::kTitleInk), QStringLiteral("totpUri"), true);
    blockColumn->addWidget(uri);
    column->addWidget(block);
  }

  const QString sub = subtitle();
  if (!sub.isEmpty()) {
    column->addWidget(
        searchable(sub, style::font(12), QColor::fromRgba(style::kHintInk), QStringLiteral("totpSubtitle")));
  }
}

// The body for a value without a configuration. An empty value shows the label alone; one that
// failed to parse adds the reason, a note and the stored text.
void FieldTotpViewMode::buildUnparsable(const AppLocalizations& texts) {
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(searchable(params_.label, style::font(14, 500), QColor::fromRgba(style::kAccent),
                               QStringLiteral("fieldTotpLabel")));
  if (reason_) {
    auto* reasonRow = new QHBoxLayout();
    reasonRow->setSpacing(6);
    auto* icon = new QLabel();
    icon->setPixmap(materialGlyphPixmap(QStringLiteral("warning_amber"), QColor::fromRgba(style::kErrorRed), 16,
                                        devicePixelRatioF()));
    reasonRow->addWidget(icon, 0, Qt::AlignTop);
    reasonLabel_ = textLabel(localizedTotpParseError(texts, reason_), style::font(12),
                             QColor::fromRgba(style::kErrorRed), QStringLiteral("totpReason"));
    reasonRow->addWidget(reasonLabel_, 1);
    column->addLayout(reasonRow);
    column->addWidget(textLabel(texts.totpStoredValueInvalid(), style::font(11), QColor::fromRgba(style::kBodyInk),
                                QStringLiteral("totpInvalidNote")));
  }
  if (!params_.value.isEmpty()) {
    // Shown as stored, without trimming, and selectable, so the user can still get at a value the
    // app cannot use.
    rawLabel_ =
        searchable(params_.value, monospace(12), QColor::fromRgba(style::kTitleInk), QStringLiteral("totpRaw"), true);
    column->addWidget(rawLabel_);
  }
}

void FieldTotpViewMode::copyCode() {
  if (code_.isEmpty()) return;
  if (AppServices* services = AppServices::find(this)) copyToClipboard(services->clipboardAutoClear(), code_);
  copied_ = true;
  if (copiedChip_ != nullptr) copiedChip_->show();
  // Starting a running timer restarts it, so a second copy keeps the chip for a full second more.
  copiedDelay_->start();
}

void FieldTotpViewMode::copyUri() {
  if (!config_) return;
  if (AppServices* services = AppServices::find(this)) {
    copyToClipboard(services->clipboardAutoClear(), QString::fromStdString(config_->uri()));
  }
  showInfoSnackBar(this, appTextsOrEnglish(this).totpCodeCopied());
}

void FieldTotpViewMode::toggleUri() {
  if (!config_) return;
  uriShown_ = !uriShown_;
  rebuild();
}

// Asks for confirmation before the secret appears as a QR code, and stops if there is nothing to
// show.
QCoro::Task<> FieldTotpViewMode::onShowSetupQr() {
  if (!config_) co_return;
  QPointer<FieldTotpViewMode> self = this;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // Taken before the dialog: updateInputs may change or clear the configuration while it is open,
  // and the sheet should show the secret the user was asked about.
  const QString uri = QString::fromStdString(config_->uri());
  const auto answer = co_await showConfirmationDlg(this, texts.cancel(), texts.totpShowQrBody(),
                                                   texts.totpShowQrTitle(), texts.continueLabel());
  // Dismissing the dialog gives no answer and cancelling gives false; both stop here, as does a
  // view destroyed meanwhile.
  if (!self || answer != std::optional<bool>(true)) co_return;
  co_await showQrPayloadSheet(this, uri, appTextsOrEnglish(this).totpQrTitle(), {.treatAsSensitive = true});
}

}  // namespace ostrel

#include "moc_field_totp_view_mode.cpp"
