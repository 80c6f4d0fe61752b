/*
 * Checks a TOTP setup text as it is edited and previews the current code beneath it. Typing,
 * pasting and new stored values all end in validate, which sets the parsed configuration, the
 * error reason, the preview and the ticker together. Text that parses is reported in canonical
 * form when that differs from the stored value. While a configuration is held, the ticker
 * recomputes the code once a second.
 */
#include "app/item/fields/field_totp_modify_mode.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QTimer>
#include <QVBoxLayout>
#include <tuple>

#include "app/item/field_row_controls.h"
#include "app/item/fields/field_totp_view_mode.h"
#include "app/item/fields/field_value_input.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {

namespace {
// The preview counts in whole seconds, so one tick a second keeps it current.
constexpr int kCodeTickMs = 1000;
}

FieldTotpModifyMode::FieldTotpModifyMode(Params params, QWidget* parent)
    : QWidget(parent), params_(std::move(params)), ticker_(new QTimer(this)) {
  setObjectName(QStringLiteral("fieldTotpModifyMode"));
  ticker_->setInterval(kCodeTickMs);
  connect(ticker_, &QTimer::timeout, this, [this] { tick(); });

  auto [column, header] = makeFieldEditorFrame(this, params_.label, params_.mode, &params_.onEditLabel);
  header_ = header;

  input_ = new FieldValueInput(false);
  input_->setMonospace(true);
  // A TOTP secret is as sensitive as a password.
  input_->setSensitive(true);
  auto* paste = new FieldRowButton(
      QString(), QStringLiteral("content_paste"), [this] { pasteFromClipboard(); }, QColor::fromRgba(style::kBodyInk));
  paste->setObjectName(QStringLiteral("totpPasteButton"));
  input_->setButtons({paste});
  applyTextsWhenPolished(this, [this, paste](const AppLocalizations& texts) {
    input_->setHint(texts.totpPasteHint());
    paste->setToolTip(texts.pasteFromClipboard());
    paste->setAccessibleName(texts.pasteFromClipboard());
    // The error is kept as a reason, not as text, so it can be worded again when the language
    // changes.
    input_->setErrorText(reason_ ? localizedTotpParseError(texts, reason_) : QString());
  });
  // Set before the listener is attached; the validate call at the end of the constructor checks
  // this first text.
  input_->setText(params_.value);
  column->addWidget(input_);

  preview_ = new QWidget();
  preview_->setObjectName(QStringLiteral("totpPreview"));
  auto* row = new QHBoxLayout(preview_);
  row->setContentsMargins(2, 6, 0, 0);
  row->setSpacing(8);
  auto* caption = new QLabel();
  caption->setObjectName(QStringLiteral("totpPreviewCaption"));
  style::applyText(caption, style::font(12, 500), QColor::fromRgba(style::kAccent));
  applyTextsWhenPolished(
      caption, [caption](const AppLocalizations& texts) { caption->setText(texts.totpPreview() + QLatin1Char(':')); });
  previewCodeLabel_ = new QLabel();
  previewCodeLabel_->setObjectName(QStringLiteral("totpPreviewCode"));
  QFont codeFont = style::font(16, 600, 1.5);
  codeFont.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
  codeFont.setStyleHint(QFont::Monospace);
  style::applyText(previewCodeLabel_, codeFont, QColor::fromRgba(style::kTitleInk));
  previewSeconds_ = new QLabel();
  previewSeconds_->setObjectName(QStringLiteral("totpPreviewSeconds"));
  style::applyText(previewSeconds_, style::font(12), QColor::fromRgba(style::kAccent));
  row->addWidget(caption);
  row->addWidget(previewCodeLabel_);
  row->addWidget(previewSeconds_);
  row->addStretch(1);
  column->addWidget(preview_);
  column->addStretch(1);

  input_->setOnChanged([this] {
    if (!suppress_) validate();
  });
  // Comes last because it shows or hides the preview built above. The initial flag keeps the
  // opening of the editor from being reported as a change.
  validate(true);
}

FieldTotpModifyMode::~FieldTotpModifyMode() = default;

QString FieldTotpModifyMode::text() const { return input_->text(); }
QString FieldTotpModifyMode::errorText() const { return input_->errorText(); }

QString FieldTotpModifyMode::shownPreview() const {
  // isHidden looks at the widget's own flag, so this also works before the window is on screen,
  // when isVisible would be false.
  if (preview_->isHidden()) return {};
  return previewCodeLabel_->text() + QLatin1Char(' ') + previewSeconds_->text();
}

void FieldTotpModifyMode::updateInputs(Params params) {
  const QString previous = params_.value;
  params_ = std::move(params);
  header_->setLabel(params_.label);
  // The editor's own report may come back here. If it equals the text nothing happens; if a bare
  // secret was typed, the canonical URI replaces it.
  if (params_.value != previous && params_.value != input_->text()) {
    suppress_ = true;
    input_->setText(params_.value);
    suppress_ = false;
    validate();
  }
}

// Puts the state into one of three forms: empty, which is valid input and reported as a cleared
// value; unparsable, which shows the reason and keeps the last stored value; or parsed, which
// starts the preview. Spaces around the text are ignored, so a text of spaces counts as empty.
void FieldTotpModifyMode::validate(bool initial) {
  const QString trimmed = input_->text().trimmed();
  const AppLocalizations& texts = appTextsOrEnglish(this);
  if (trimmed.isEmpty()) {
    config_.reset();
    reason_.reset();
    previewCode_.clear();
    secondsLeft_ = 0;
    ticker_->stop();
    input_->setErrorText(QString());
    showPreview();
    if (!initial && params_.onUpdateValue) params_.onUpdateValue(QString());
    return;
  }
  try {
    config_ = TotpConfig::parse(trimmed.toStdString());
  } catch (const TotpParseError& error) {
    // A throwing parse leaves the previous configuration in place, so it is dropped here, or the
    // preview would go on showing codes for the old secret.
    config_.reset();
    reason_ = error.reason();
    previewCode_.clear();
    secondsLeft_ = 0;
    ticker_->stop();
    input_->setErrorText(localizedTotpParseError(texts, reason_));
    showPreview();
    return;
  }
  reason_.reset();
  input_->setErrorText(QString());
  // The code is computed before the preview is shown, since showPreview hides the row while the
  // code is empty.
  refreshPreview();
  ticker_->start();
  showPreview();
  if (initial) return;
  const QString canonical = QString::fromStdString(config_->uri());
  // Reporting just on a difference ends the round trip: once the canonical form is stored and
  // handed back, there is nothing more to report.
  if (canonical != params_.value && params_.onUpdateValue) params_.onUpdateValue(canonical);
}

void FieldTotpModifyMode::refreshPreview() {
  if (!config_) return;
  std::tie(previewCode_, secondsLeft_) = totpCodeNow(*config_, this);
}

void FieldTotpModifyMode::tick() {
  // The public tick can be called without a configuration and then does nothing.
  if (!config_) return;
  refreshPreview();
  showPreview();
}

void FieldTotpModifyMode::showPreview() {
  const bool shown = config_.has_value() && !previewCode_.isEmpty();
  preview_->setVisible(shown);
  if (!shown) return;
  previewCodeLabel_->setText(formatTotpPreviewCode(previewCode_));
  previewSeconds_->setText(QString::number(secondsLeft_) + QLatin1Char('s'));
}

void FieldTotpModifyMode::pasteFromClipboard() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  // Clipboard content without text, such as an image, leaves the field as it was.
  if (mime == nullptr || !mime->hasText()) return;
  const QString pasted = mime->text();
  if (pasted.isEmpty()) return;
  // The listener is muted so the paste is checked once, by the call below, whether or not the text
  // differs from the old one.
  suppress_ = true;
  input_->setText(pasted);
  suppress_ = false;
  validate();
}

}  // namespace ostrel

#include "moc_field_totp_modify_mode.cpp"
