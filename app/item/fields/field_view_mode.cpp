/*
 * Shows one field of an item for reading: a header row with label and action buttons, and below it
 * the value as a mask, a placeholder, plain text, links or searchable text. A reveal object tracks
 * whether a concealed value may be seen; its change signal, new inputs, a copy, or a search that
 * starts or stops hitting the value end in rebuild(), which replaces the whole column. Its ticks
 * just redraw the auto-hide bar. Multiline values sit in a scroll box whose height is fitted to
 * the text. A sealed value is decrypted on a worker after a password prompt.
 */
#include "app/item/fields/field_view_mode.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/app/app_services.h"
#include "app/item/field_full_screen_viewer.h"
#include "app/item/fields/field_reveal.h"
#include "app/item/form/ostrel_form_chrome.h"
#include "app/item/search/item_searchable_text.h"
#include "app/item/search/item_text_match.h"
#include "app/item/search/item_text_search_host.h"
#include "app/item/type_on_device_dialog.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/ui/generic/screen_nav_trail.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/open_link.h"
#include "app/ui/qr/qr_payload_sheet.h"
#include "app/ui/widgets/height_caching_label.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/plain_tool_tip.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/utils/clipboard.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"
#include "core/crypto/field_password_crypto.h"

namespace ostrel {

namespace {

constexpr QRgb kLinkBlue = style::kLink;
constexpr int kValuePx = 14;
// The notes box: its frame and padding while it scrolls, and room below a
// text of up to three lines for the rounding of its lines.
constexpr int kScrollFrame = 1;
constexpr QMargins kScrollPadding(6, 2, 6, 2);
constexpr int kValueSlack = 2;

// The height three lines take in the value as it lays its text out: a label
// gives its lines whole pixels, a rich or selectable one a document's, which
// is what the box must hold, not three font line spacings.
int threeLineHeight(const QWidget* value) {
  const QLabel* label = qobject_cast<const QLabel*>(value);
  if (label == nullptr)
    if (const auto* searchable = qobject_cast<const ItemSearchableText*>(value)) label = searchable->label();
  QLabel probe;
  probe.setFont(label != nullptr ? label->font() : value->font());
  probe.setWordWrap(true);
  const bool rich = label != nullptr && label->textFormat() == Qt::RichText;
  probe.setTextFormat(rich ? Qt::RichText : Qt::PlainText);
  probe.setText(rich ? QStringLiteral("X<br>X<br>X") : QStringLiteral("X\nX\nX"));
  // Selectable once the pointer has been over it: the same as a selectable one.
  probe.setTextInteractionFlags(Qt::TextSelectableByMouse);
  const int asDocument = probe.heightForWidth(1000);
  probe.setTextInteractionFlags(Qt::NoTextInteraction);
  const int asLabel = probe.heightForWidth(1000);
  const int bySpacing = static_cast<int>(std::ceil(3 * QFontMetricsF(probe.font()).lineSpacing()));
  // The largest of the three is taken, so the box holds three lines whichever way the text is laid
  // out. A line spacing of 16.4, for instance, gives 49.2 and is rounded up to 50.
  return std::max({asDocument, asLabel, bySpacing});
}

constexpr int kViewCopiedMs = 1000;
constexpr qreal kActionGap = 7.2;

}  // namespace

// Drops everything but ASCII letters and digits, then puts what is left in place of each X.
// "1234-5678 90" with "XXXX XXXX" becomes 1234567890 and then "1234 567890": characters beyond the
// pattern are appended unspaced. The loop stops when the characters run out, so "1234" gets no
// trailing space. A value with no ASCII letter or digit comes out empty.
QString formatStringByPattern(const QString& value, const QString& pattern) {
  if (value.isEmpty()) return value;
  QString cleaned;
  cleaned.reserve(value.size());
  for (const QChar c : value) {
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')) cleaned.append(c);
  }
  QString out;
  qsizetype vi = 0;
  for (qsizetype pi = 0; pi < pattern.size() && vi < cleaned.size(); ++pi) {
    if (pattern[pi] == QLatin1Char('X')) {
      out.append(cleaned[vi++]);
    } else {
      out.append(pattern[pi]);
    }
  }
  out.append(cleaned.mid(vi));
  return out;
}

std::vector<TextLinkPiece> splitStringToLinks(const QString& text) {
  // The same ranges the in-item find makes tappable.
  std::vector<TextLinkPiece> pieces;
  int at = 0;
  // Relies on ranges that are in order and do not overlap, as the position only moves forward. A
  // link at 4 to 9 in a text of 12 gives 0-4 plain, 4-9 link, 9-12 plain; joined, the pieces are
  // the text again.
  for (const ItemTextMatchRange& link : linkRanges(text)) {
    if (link.start > at) pieces.push_back({text.mid(at, link.start - at), false});
    pieces.push_back({text.mid(link.start, link.end - link.start), true});
    at = link.end;
  }
  // An empty text still gives one empty piece, so callers never get an empty list.
  if (at < text.size() || pieces.empty()) pieces.push_back({text.mid(at), false});
  return pieces;
}

// The whole trimmed text must be one address: \S+ allows no space inside, and spaces around it are
// ignored. Callers that use the text must trim it as well.
bool isAbsoluteHttpUrl(const QString& text) {
  static const QRegularExpression re(QStringLiteral(R"(^https?://\S+$)"), QRegularExpression::CaseInsensitiveOption);
  const QString t = text.trimmed();
  if (t.isEmpty() || t.contains(QLatin1Char('\n')) || t.contains(QLatin1Char('\r'))) return false;
  return re.match(t).hasMatch();
}

FieldViewMode::FieldViewMode(Params params, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
  setObjectName(QStringLiteral("fieldViewMode"));
  AppServices& services = AppServices::current();
  reveal_ = new FieldRevealState(
      services.controller(), services.clock(),
      {params_.value, params_.hidden, params_.passwordProtected, params_.vaultIdHash, params_.itemId, params_.fieldId},
      this);
  // A reveal or a concealment changes the text, so the old overflow verdict is dropped and the
  // column built anew. Ticks below update the bar alone; a rebuild there would replace the value's
  // widget and lose a selection made in it.
  connect(reveal_, &FieldRevealState::changed, this, [this] {
    overflowing_ = false;
    rebuild();
  });
  connect(reveal_, &FieldRevealState::ticked, this, [this] { refreshIndicator(); });
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 6, 0, 6);
  column_->setSpacing(4);
  // Polish and show rebuild only what changed: the language, or hits of a
  // search found once the field joins its page. Rebuilding the whole field
  // each time made a page of many fields lay itself out again per field.
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    followSearchHost();
    if (&texts != builtWith_ || searchHitsInValue() != shownAsSearchable_) rebuild();
  });
}

FieldViewMode::~FieldViewMode() = default;

void FieldViewMode::setInputs(Params params) {
  const bool multilineInputsChanged =
      params.value != params_.value || params.hidden != params_.hidden || params.textPattern != params_.textPattern ||
      params.multiline != params_.multiline || params.passwordProtected != params_.passwordProtected;
  params_ = std::move(params);
  if (params_.multiline && multilineInputsChanged) overflowing_ = false;
  // Silences the changed signal for the rest of the method, so new inputs lead to the one
  // rebuild() below and not to a second from the handler.
  const QSignalBlocker quiet(reveal_);
  reveal_->setInputs(
      {params_.value, params_.hidden, params_.passwordProtected, params_.vaultIdHash, params_.itemId, params_.fieldId});
  rebuild();
}

QString FieldViewMode::formatted(const QString& text) const {
  return params_.textPattern ? formatStringByPattern(text, *params_.textPattern) : text;
}

// For a protected field params_.value is the sealed text, so it is not returned here; without a
// revealed plaintext the result is empty, as it is for an obscured hidden value.
QString FieldViewMode::displayedValue() const {
  if (params_.passwordProtected)
    return reveal_->revealedPlaintext() ? formatted(*reveal_->revealedPlaintext()) : QString();
  if (params_.hidden && reveal_->obscured()) return {};
  return formatted(params_.value);
}

QString FieldViewMode::shownText() const {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  if (params_.passwordProtected && !reveal_->revealedPlaintext()) return texts.fieldViewEncrypted();
  if (!params_.passwordProtected && params_.hidden && reveal_->obscured()) return texts.fieldViewClickToUnhide();
  return displayedValue();
}

std::optional<QString> FieldViewMode::plainTextForOptionalQr() const {
  if (params_.passwordProtected) return reveal_->revealedPlaintext();
  if (params_.hidden && reveal_->obscured()) return std::nullopt;
  return params_.value;
}

bool FieldViewMode::canShowUrlQr() const {
  const auto text = plainTextForOptionalQr();
  return params_.isWebsiteUrl && !params_.multiline && text && isAbsoluteHttpUrl(*text);
}

bool FieldViewMode::canShowSshPublicKeyQr() const {
  const auto text = plainTextForOptionalQr();
  if (!params_.isSshPublicKey || !text) return false;
  const qsizetype n = text->trimmed().size();
  return n >= 1 && n <= kQrTextMaxLength;
}

bool FieldViewMode::canShowGenericTextQr() const {
  const auto text = plainTextForOptionalQr();
  if (!params_.multiline || !text) return false;
  const qsizetype n = text->trimmed().size();
  return n >= 1 && n <= kQrTextMaxLength;
}

int FieldViewMode::qrIconCount() const {
  return int(canShowUrlQr()) + int(canShowSshPublicKeyQr()) + int(canShowGenericTextQr());
}

std::optional<QString> FieldViewMode::plainForTypeOnDevice() const {
  if (params_.multiline) return std::nullopt;
  // Only a value on screen in clear: hidden while shown, protected while revealed.
  const bool concealed =
      params_.passwordProtected ? !reveal_->revealedPlaintext().has_value() : params_.hidden && reveal_->obscured();
  if (concealed) return std::nullopt;
  // The text as shown, pattern applied: that is what gets typed.
  const QString text = displayedValue();
  if (text.isEmpty() || text.size() > kTypeOnDeviceMaxLength) return std::nullopt;
  return text;
}

// Must count the buttons buildActions() adds, under the same conditions, or the label gets the
// wrong width. A revealed protected multiline field whose text fits a QR code, and which is no SSH
// key, has four: copy, hide, full screen and text QR.
int FieldViewMode::actionButtonCount() const {
  int n = 1;  // copy
  if (params_.passwordProtected)
    ++n;  // key, or hide
  else if (params_.hidden && !reveal_->obscured())
    ++n;
  if (plainForTypeOnDevice()) ++n;
  if (params_.multiline) ++n;
  return n + qrIconCount();
}

int FieldViewMode::labelMaxWidth(int rowWidth) const {
  const int n = actionButtonCount();
  qreal bar = n >= 2 ? n * 32 + (n - 1) * kActionGap : 32;
  bar += 8;
  if (reveal_->isValueRevealed()) bar += 40;
  if (copied_) bar += 72;
  return std::max(0, static_cast<int>(rowWidth - bar));
}

void FieldViewMode::revealHiddenValue() {
  overflowing_ = false;
  reveal_->revealHiddenValue();
}

void FieldViewMode::concealHiddenValue() {
  overflowing_ = false;
  reveal_->concealHiddenValue();
}

void FieldViewMode::hideRevealedValue() {
  overflowing_ = false;
  reveal_->hideRevealedPlaintext();
}

// Asks for the password and returns the decrypted value, or nothing when the dialog gives no
// password, the password is empty or wrong, or the view is destroyed meanwhile. The view can go
// away during either wait, hence the guard is tested after each before any member is used. The
// caller owns the plaintext and has to wipe it.
QCoro::Task<std::optional<QString>> FieldViewMode::openSealedValue() {
  QPointer<FieldViewMode> self = this;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto password = co_await showPasswordInputDlg(this, texts.fieldPasswordTitle());
  if (!self || !password || password->isEmpty()) {
    if (password) wipeText(*password);
    co_return std::nullopt;
  }
  // One key derivation: off the UI thread.
  auto job = [sealed = params_.value.trimmed().toStdString(), secret = utf8Secret(*password).clone()]() {
    return decryptFieldValueToPlain(sealed,
                                    std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
  };
  // The job already holds its own copies of the sealed value and the password, so this one can be
  // wiped before the worker starts, and the worker does not touch the view.
  wipeText(*password);
  auto plain = co_await runOnWorker(std::move(job));
  if (!self) co_return std::nullopt;
  if (!plain) {
    showErrorSnackBar(this, texts.fieldViewerWrongPassword());
    co_return std::nullopt;
  }
  QString text = QString::fromStdString(*plain);
  secureWipe(plain->data(), plain->size());
  co_return text;
}

QCoro::Task<> FieldViewMode::askPasswordAndReveal() {
  QPointer<FieldViewMode> self = this;
  auto plain = co_await openSealedValue();
  // Nothing to reveal after a cancel or a wrong password; openSealedValue() has already shown the
  // error. The timer below has the view as its context, so the reveal is dropped if the view is
  // destroyed before it fires.
  if (!self || !plain) co_return;
  // Applied after the next frame, as the password layer closes.
  QTimer::singleShot(0, this, [this, text = *plain]() mutable {
    overflowing_ = false;
    reveal_->revealPlaintext(text);
    wipeText(text);
  });
  wipeText(*plain);
}

// Copies the value as stored, without the display pattern. A hidden value is copied while it stays
// obscured, and a sealed one is decrypted after a password prompt without being revealed in the
// view.
QCoro::Task<> FieldViewMode::copyField() {
  QPointer<FieldViewMode> self = this;
  QString text;
  if (!params_.passwordProtected) {
    text = params_.value;
  } else if (reveal_->revealedPlaintext()) {
    text = *reveal_->revealedPlaintext();
  } else {
    auto plain = co_await openSealedValue();
    if (!self || !plain) co_return;
    text = std::move(*plain);
  }
  copyToClipboard(AppServices::of(this).clipboardAutoClear(), text);
  wipeText(text);
  copied_ = true;
  // Ties each timer to its copy. With copies at 0 and 600 ms, the first timer fires at 1000, sees
  // generation 1 against 2 and does nothing; the second removes the chip at 1600.
  const int generation = ++copyGeneration_;
  rebuild();
  QTimer::singleShot(kViewCopiedMs, this, [this, generation] {
    if (generation != copyGeneration_) return;
    copied_ = false;
    rebuild();
  });
}

void FieldViewMode::openFullScreenViewer() {
  FieldFullScreenViewerScreen::Params p;
  p.label = params_.label;
  p.storedValue = params_.value;
  p.passwordProtected = params_.passwordProtected;
  if (params_.passwordProtected) p.plainValue = reveal_->revealedPlaintext();
  p.startInEditMode = false;
  p.onUpdateValue = params_.onUpdateValue;
  p.navTrail = ScreenNavTrailScope::maybeOf(this).value_or(ScreenNavTrail()).append(params_.label);
  showFieldFullScreenViewer(this, std::move(p));
}

QCoro::Task<> FieldViewMode::openUrlQr() {
  // Read at the press and not captured when the button was built, so a value concealed since then
  // yields nothing, and the button keeps no copy of it.
  const auto text = plainTextForOptionalQr();
  if (!text || !isAbsoluteHttpUrl(*text)) co_return;
  co_await showQrPayloadSheet(this, text->trimmed(), appTextsOrEnglish(this).fieldViewLinkQrTitle());
}

QCoro::Task<> FieldViewMode::openSshQr() {
  const auto text = plainTextForOptionalQr();
  if (!text || text->trimmed().isEmpty()) co_return;
  co_await showQrPayloadSheet(this, text->trimmed(), appTextsOrEnglish(this).fieldViewPublicKeyQrTitle());
}

QCoro::Task<> FieldViewMode::openGenericTextQr() {
  const auto text = plainTextForOptionalQr();
  if (!text || text->trimmed().isEmpty()) co_return;
  co_await showQrPayloadSheet(this, text->trimmed(), appTextsOrEnglish(this).fieldViewTextQrTitle());
}

void FieldViewMode::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (label_ != nullptr) label_->setMaximumWidth(labelMaxWidth(width()));
  // The notes box follows the row's width (laid out by now): its text wraps anew.
  updateOverflow();
}

// Builds the buttons from the state of this moment; rebuild() runs again when that state changes.
// Each condition here has its counterpart in actionButtonCount(), so a new button needs a change
// in both.
QWidget* FieldViewMode::buildActions() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto* bar = new QWidget();
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(7);
  auto add = [&](const char* name, const QString& glyph, const QString& tip, std::function<void()> action) {
    auto* b = new OstrelFieldActionIconButton(glyph, tip, std::move(action));
    b->setObjectName(QLatin1String(name));
    row->addWidget(b);
  };
  add("fieldCopyButton", QStringLiteral("content_copy"), plainToolTip(texts.fieldViewCopyTooltip(params_.label)),
      [this] { copyField(); });
  // A hidden value that is still obscured gets no button here: the mask made in buildValue() is
  // what reveals it.
  if (params_.passwordProtected && !reveal_->revealedPlaintext()) {
    add("fieldRevealButton", QStringLiteral("key"), texts.fieldViewEnterPasswordToView(),
        [this] { askPasswordAndReveal(); });
  } else if (params_.passwordProtected) {
    add("fieldHideButton", QStringLiteral("visibility_off"), texts.fieldViewHideValue(),
        [this] { hideRevealedValue(); });
  } else if (params_.hidden && !reveal_->obscured()) {
    add("fieldHideOnScreenButton", QStringLiteral("visibility_off"), texts.fieldViewHideValueOnScreen(),
        [this] { concealHiddenValue(); });
  }
  if (plainForTypeOnDevice()) {
    add("fieldTypeOnDeviceButton", QStringLiteral("keyboard"), texts.fieldViewTypeOnDevice(), [this] {
      if (const auto text = plainForTypeOnDevice()) showTypeOnDeviceDlg(this, params_.label, *text);
    });
  }
  if (params_.multiline) {
    add("fieldFullScreenButton", QStringLiteral("open_in_full"), texts.openFullScreen(),
        [this] { openFullScreenViewer(); });
  }
  if (canShowUrlQr())
    add("fieldUrlQrButton", QStringLiteral("qr_code_2"), texts.fieldViewLinkQr(), [this] { openUrlQr(); });
  if (canShowSshPublicKeyQr())
    add("fieldSshQrButton", QStringLiteral("qr_code_2"), texts.fieldViewPublicKeyQr(), [this] { openSshQr(); });
  if (canShowGenericTextQr())
    add("fieldTextQrButton", QStringLiteral("qr_code_2"), texts.fieldViewTextQr(), [this] { openGenericTextQr(); });
  if (reveal_->isValueRevealed()) {
    auto* indicator = new QLabel();
    indicator->setObjectName(QStringLiteral("fieldAutoHideIndicator"));
    indicator->setFixedSize(32, 3);
    indicator_ = indicator;
    row->addWidget(indicator);
    refreshIndicator();
  } else {
    // Cleared so that a later tick does not draw into the bar of the previous header, which
    // rebuild() has given up for deletion.
    indicator_ = nullptr;
  }
  if (copied_) {
    auto* chip = new QLabel(texts.copied());
    chip->setObjectName(QStringLiteral("fieldCopiedChip"));
    chip->setStyleSheet(QStringLiteral("background:%1;color:%2;border-radius:6px;padding:2px 8px;font-size:12px;")
                            .arg(style::qss(this, style::kControlEdge), style::qss(this, style::kText)));
    row->addWidget(chip);
  }
  return bar;
}

void FieldViewMode::refreshIndicator() {
  if (indicator_ == nullptr) return;
  // The bar shrinks as progress() rises: at 0.25 it is 0.75 full, 24 of 32 pixels.
  const double fill = std::clamp(1.0 - reveal_->progress(), 0.0, 1.0);
  QPixmap pm(QSize(32, 3) * devicePixelRatioF());
  pm.setDevicePixelRatio(devicePixelRatioF());
  pm.fill(Qt::transparent);
  {
    // The braces end the painter before the pixmap is handed to the label.
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(style::withOpacity(style::kAccent, 0.18));
    p.drawRoundedRect(QRectF(0, 0, 32, 3), 2, 2);
    p.setBrush(QColor::fromRgba(style::kAccent));
    p.drawRoundedRect(QRectF(0, 0, 32 * fill, 3), 2, 2);
  }
  static_cast<QLabel*>(indicator_)->setPixmap(pm);
  indicator_->setToolTip(appTextsOrEnglish(this).fieldViewAutoHideIn(QString::number(reveal_->secondsLeft())));
}

QWidget* FieldViewMode::buildValue() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // The mask stands in for the value entirely, so no child widget gets the concealed text. It
  // returns before the scroll box is made, even for a multiline field.
  if (!params_.passwordProtected && params_.hidden && reveal_->obscured()) {
    auto* mask = new QPushButton(texts.fieldViewClickToUnhide());
    mask->setObjectName(QStringLiteral("fieldUnhide"));
    mask->setFlat(true);
    mask->setCursor(Qt::PointingHandCursor);
    mask->setFont(style::font(kValuePx));
    mask->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;border:none;padding:0;text-align:left;background:transparent;}")
            .arg(style::qss(this, kLinkBlue)));
    connect(mask, &QPushButton::clicked, this, [this] { revealHiddenValue(); });
    auto* box = new QWidget();
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(mask);
    line->addStretch(1);
    return box;
  }
  auto* value = new HeightCachingLabel();
  value->setObjectName(QStringLiteral("fieldValue"));
  value->setWordWrap(true);
  if (params_.passwordProtected && !reveal_->revealedPlaintext()) {
    value->setTextFormat(Qt::PlainText);
    value->setText(texts.fieldViewEncrypted());
    style::applyText(value, style::font(kValuePx), style::withOpacity(style::kAccent, 0.85));
    return value;
  }
  const QString text = displayedValue();
  shownAsSearchable_ = searchHitsInValue();
  QWidget* shown = value;
  if (shownAsSearchable_) {
    delete value;
    ItemSearchableText::Options options;
    options.style = ItemTextStyle{.font = style::font(kValuePx), .color = QColor::fromRgba(style::kBodyInk)};
    options.selectable = true;
    // A revealed protected value is never made tappable.
    options.linkify = !params_.passwordProtected;
    options.linkStyle = ItemTextStyle{.color = style::themedInk(this, QColor::fromRgba(kLinkBlue))};
    auto* searchable = new ItemSearchableText(text, options);
    searchable->setObjectName(QStringLiteral("fieldValueSearchable"));
    shown = searchable;
  } else if (!params_.passwordProtected) {
    style::applyText(value, style::font(kValuePx), QColor::fromRgba(style::kBodyInk));
    const std::vector<TextLinkPiece> pieces = splitStringToLinks(text);
    const bool hasLink = std::any_of(pieces.begin(), pieces.end(), [](const TextLinkPiece& p) { return p.isLink; });
    if (!hasLink) {
      // Plain text lays out without a document of its own.
      value->setSelectableOnPointer(Qt::TextSelectableByMouse);
      value->setTextFormat(Qt::PlainText);
      value->setText(text);
    } else {
      value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
      QString html;
      for (const TextLinkPiece& piece : pieces) {
        // Escaping comes before the line breaks become tags, or those tags would be escaped and
        // shown as text.
        const QString escaped = piece.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        // The three-argument arg() fills the markers in a single pass. Chained calls would scan
        // the inserted text again, and an address containing %2F would have its %2 replaced.
        if (piece.isLink) {
          // The href is the link itself: "Copy Link Location" copies it.
          html += QStringLiteral("<a href=\"%1\" style=\"color:%3;text-decoration:none\">%2</a>")
                      .arg(linkHref(piece.text).toHtmlEscaped(), escaped,
                           style::themedInk(this, QColor::fromRgba(kLinkBlue)).name());
        } else {
          html += escaped;
        }
      }
      value->setTextFormat(Qt::RichText);
      value->setText(html);
      connect(value, &QLabel::linkActivated, this, [this](const QString& link) { openLink(this, link); });
    }
  } else {
    value->setSelectableOnPointer(Qt::TextSelectableByMouse);
    style::applyText(value, style::font(kValuePx), QColor::fromRgba(style::kBodyInk));
    value->setTextFormat(Qt::PlainText);
    value->setText(text);
  }
  if (!params_.multiline) return shown;
  auto* scroll = new QScrollArea();
  scroll->setObjectName(QStringLiteral("fieldValueScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(shown);
  scroll->viewport()->setAutoFillBackground(false);
  // Has to follow setWidget(), which turns on background filling for the widget it takes; left on,
  // the value would paint its own background over what lies behind the box.
  shown->setAutoFillBackground(false);
  shown->setAttribute(Qt::WA_TranslucentBackground);
  // Both scroll_ and threeLines_ must be set before updateOverflow() runs, as it measures the one
  // against the other.
  scroll_ = scroll;
  threeLines_ = threeLineHeight(shown);
  styleScroll();
  updateOverflow();
  connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateOverflow(); });
  return scroll;
}

// The box is as tall as its text up to three lines, decided from the text's
// height at the box's width: the layout alone gives a scroll area its
// content's size hint, which for wrapped text is not the height it needs,
// and a box squeezed once would then scroll and frame even three lines.
void FieldViewMode::updateOverflow() {
  // Before the first layout the width can be 0 and no height can be worked out from it;
  // resizeEvent() calls again.
  if (scroll_ == nullptr || scroll_->widget() == nullptr || scroll_->width() <= 0) return;
  QWidget* value = scroll_->widget();
  // The text's height at the box's width, whatever padding it has now.
  const QMargins padding = value->contentsMargins();
  // Padding is added to the width and taken off the height, so the answer is the same framed or
  // not. A box 300 wide with 6 at each side asks for 312, so the text still wraps at 300.
  // Otherwise the frame's padding could add a line, and the verdict could flip from call to call.
  const int textHeight =
      value->heightForWidth(scroll_->width() + padding.left() + padding.right()) - padding.top() - padding.bottom();
  // With three lines of 51 pixels, a text of 51 fits and gets a box of 53; one of 68 exceeds 53,
  // so the box is 51 + 2 * 1 + 2 + 2 = 57 and scrolls.
  const bool over = textHeight > threeLines_ + kValueSlack;
  // Scrolling, it shows three whole lines and not a sliver of the fourth.
  const int boxHeight = over ? threeLines_ + 2 * kScrollFrame + kScrollPadding.top() + kScrollPadding.bottom()
                             : std::max(textHeight, 0) + kValueSlack;
  if (over != overflowing_) {
    overflowing_ = over;
    styleScroll();
  }
  // resizeEvent() and rangeChanged lead back here, so an unchanged height is not set again and the
  // calls come to rest.
  if (scroll_->minimumHeight() != boxHeight || scroll_->maximumHeight() != boxHeight)
    scroll_->setFixedHeight(boxHeight);
}

// A box that scrolls shows a thin frame, so the user sees there is more.
void FieldViewMode::styleScroll() {
  if (scroll_ == nullptr) return;
  const QString frame = overflowing_
                            ? QStringLiteral("border:%2px solid %1;border-radius:6px;")
                                  .arg(style::qss(style::withOpacity(style::ColorScheme::of(this).outline, 0.4)))
                                  .arg(kScrollFrame)
                            : QString();
  scroll_->setStyleSheet(thinVerticalScrollBarStyle() +
                         QStringLiteral("QScrollArea{background:transparent;%1}").arg(frame));
  if (QWidget* value = scroll_->widget()) value->setContentsMargins(overflowing_ ? kScrollPadding : QMargins());
}

// Says no for a value that is concealed, so a search does not give away that the hidden text
// contains the query. Matching is done on the text as shown, pattern included: "1234 5" hits "1234
// 5678" even if the stored value has no space.
bool FieldViewMode::searchHitsInValue() const {
  if (host_ == nullptr) return false;
  if (params_.passwordProtected && !reveal_->revealedPlaintext()) return false;
  if (!params_.passwordProtected && params_.hidden && reveal_->obscured()) return false;
  return !findMatchRanges(displayedValue(), host_->scope().query).isEmpty();
}

void FieldViewMode::followSearchHost() {
  ItemTextSearchHost* host = ItemTextSearchScope::maybeOf(this);
  if (host == host_) return;
  // Connections to the former host are cut, or its query would go on rebuilding a field that now
  // follows another host.
  if (host_ != nullptr) disconnect(host_, nullptr, this, nullptr);
  host_ = host;
  if (host_ == nullptr) return;
  // The value switches to a searchable text only while the query hits it;
  // that text repaints its hits itself.
  connect(host_, &ItemTextSearchHost::scopeChanged, this, [this] {
    if (searchHitsInValue() != shownAsSearchable_) rebuild();
  });
}

// Replaces the header, value and note from the current state. The search host comes first because
// buildValue() needs it to tell whether the value is hit; builtWith_ records the language for the
// polish handler to compare.
void FieldViewMode::rebuild() {
  followSearchHost();
  builtWith_ = &appTextsOrEnglish(this);
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Deletion waits for the event loop since a click on one of these very buttons can be what
      // led here; hiding takes the old rows off the screen at once. The layout item belongs to the
      // caller after takeAt() and is deleted by hand.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  // The old scroll area is on its way out, and buildValue() makes a new one only for an
  // unconcealed multiline value, so updateOverflow() must find null until then.
  scroll_ = nullptr;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  header_ = new QWidget();
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(8);
  ItemSearchableText::Options labelOptions;
  // The accent as it reads on the card in the card's theme.
  labelOptions.style = ItemTextStyle{.font = style::font(14, 500),
                                     .color = style::accentInkOn(this, itemSectionCardDecoration(this).fill, 4.5)};
  labelOptions.maxLines = 3;
  labelOptions.overflow = ItemTextOverflow::Ellipsis;
  label_ = new ItemSearchableText(params_.label, labelOptions);
  label_->setObjectName(QStringLiteral("fieldLabel"));
  // Without a width yet, 400 stands in; resizeEvent() sets the real limit.
  label_->setMaximumWidth(labelMaxWidth(width() > 0 ? width() : 400));
  // The label's lines sit level with the buttons' middle.
  headerRow->addWidget(label_, 0, Qt::AlignVCenter);
  headerRow->addWidget(buildActions(), 0, Qt::AlignVCenter);
  headerRow->addStretch(1);
  column_->addWidget(header_);
  valueBox_ = buildValue();
  column_->addWidget(valueBox_);
  if (params_.passwordProtected && !reveal_->revealedPlaintext()) {
    auto* note = new QLabel(texts.fieldViewEncryptedNote());
    note->setObjectName(QStringLiteral("fieldEncryptedNote"));
    note->setTextFormat(Qt::PlainText);
    style::applyText(note, style::font(11), QColor::fromRgba(style::kHintInk));
    column_->addWidget(note);
  }
  // Rebuilt while shown (a search hit, a reveal): the new rows show now. Left
  // to Qt, each would show later on its own, and every show lays the whole
  // page out again: a find hitting every field of a large item took seconds.
  if (isVisible())
    for (int i = 0; i < column_->count(); ++i)
      if (QWidget* row = column_->itemAt(i)->widget()) row->show();
}

}  // namespace ostrel

#include "moc_field_view_mode.cpp"
