/*
 * Builds the generator dialog with its password, passphrase and PIN tabs and gives back the text
 * the user applies. The option controls write straight into the shared Settings object and then
 * regenerate their tab's preview; Apply reads that preview back instead of generating again, so
 * the user gets exactly what was shown. Cancel and Apply both save the settings before they close
 * the modal layer. showPasswordGenDlg creates the content, sizes it with fitTo and waits on the
 * layer, and fitTo runs again whenever the window is resized.
 */
#include "app/generators/password_gen_dialog.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/passphrase/passphrase_wordlist.h"
#include "app/ui/error_toast.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/choice_dropdown.h"
#include "app/ui/widgets/ostrel_check_box.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/password_strength_meter.h"
#include "app/ui/widgets/scroll_wheel_guard.h"
#include "app/utils/clipboard.h"
#include "core/errors.h"
#include "core/utils/password_generator.h"

namespace ostrel {
namespace {

constexpr int kPasswordPreviewLines = 6;
constexpr int kPassphrasePreviewLines = 8;
constexpr int kPinPreviewLines = 4;
constexpr qreal kPreviewLetterSpacing = 2;

// Pairs the text stored in the settings with the member function that gives its label, so the
// label is looked up in the dialog's language only when the box is filled.
struct SeparatorChoice {
  const char* value;
  QString (AppLocalizations::*label)() const;
};
const SeparatorChoice kSeparators[] = {
    {" ", &AppLocalizations::passwordGenSeparatorSpace},
    {"-", &AppLocalizations::passwordGenSeparatorHyphen},
    {"_", &AppLocalizations::passwordGenSeparatorUnderscore},
    {"", &AppLocalizations::passwordGenSeparatorNone},
};

QString capitalize(const QString& text) { return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1); }

// Whole when shorter than 6 characters, else its first five and "...".
QString abbrevCharset(const QString& chars) { return chars.size() < 6 ? chars : chars.left(5) + "..."; }

// A check box shows "&" as a mnemonic marker unless doubled.
QString charTypeLabel(const QString& name, const QString& chars) {
  // The doubling covers the whole label, the translated name included: a set "#&" goes in as "#&&"
  // and is drawn as "#&".
  QString label = capitalize(name) + " (" + chars + ")";
  return label.replace('&', QStringLiteral("&&"));
}

QLabel* caption(const QString& text) {
  auto* label = new QLabel();
  // Set before the text, so that a caption containing markup characters is shown literally.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  style::applyText(label, style::font(12, 500), QColor::fromRgba(style::kHintInk));
  return label;
}

// A labelled drop-down: an icon and caption above the box.
QWidget* dropDown(QComboBox* box, const QString& name, const QString& text, const QString& glyph) {
  box->setObjectName(name);
  auto* wrapper = new QWidget();
  auto* column = new QVBoxLayout(wrapper);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* head = new QHBoxLayout();
  head->setSpacing(6);
  // The glyph is optional: the separator box passes none and gets the caption alone.
  if (!glyph.isEmpty()) {
    auto* icon = new QLabel();
    icon->setPixmap(materialGlyphPixmap(glyph, QColor::fromRgba(style::kAccent), 16, wrapper->devicePixelRatioF()));
    head->addWidget(icon);
  }
  head->addWidget(caption(text));
  head->addStretch(1);
  column->addLayout(head);
  column->addWidget(box);
  return wrapper;
}

QToolButton* iconButton(const QString& glyph, const QString& tooltip, const QString& name) {
  auto* button = new QToolButton();
  button->setObjectName(name);
  button->setIcon(materialGlyphIcon(glyph, QColor::fromRgba(style::kAccent), 20));
  button->setIconSize({20, 20});
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// Tabs change by clicking only: the wheel must not flip them.
class ClickOnlyTabBar : public QTabBar {
 protected:
  // Ignoring the event, rather than swallowing it, lets Qt offer it to the parent widget.
  void wheelEvent(QWheelEvent* event) override { event->ignore(); }
};

// Monospace; passwords and PINs with wider letter spacing.
QFont previewFont(bool spaced) {
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(16);
  if (spaced) mono.setLetterSpacing(QFont::AbsoluteSpacing, kPreviewLetterSpacing);
  return mono;
}

// Wraps a tab's content so it can scroll vertically. The scroll area takes ownership of the
// content, and fitTo later relies on this nesting to reach the page through QScrollArea::widget().
QScrollArea* scrollPage(QWidget* content) {
  auto* scroll = new QScrollArea();
  guardWheelInside(scroll);
  scroll->setWidget(content);
  // The content follows the viewport's width, so long texts wrap; the horizontal bar can therefore
  // stay off.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  return scroll;
}

}  // namespace

PasswordGenDialog::PasswordGenDialog(std::shared_ptr<Settings> settings, QWidget* context)
    : settings_(std::move(settings)), opener_(context) {
  setObjectName(QStringLiteral("passwordGenDialog"));
  // The tab builders look up their texts through this dialog, which has no parent while it is
  // being constructed, so the opener's language is installed on it first.
  AppLocalizations::install(this, appTextsOrEnglish(context).localeName());
  Settings& s = *settings_;
  // Stored values are brought into range in place, because numberChoice turns them into list
  // indexes. The length comes first since it is the upper bound of the next clamp: a stored length
  // of 0 with 5 special characters becomes 1 and 1.
  s.passwordLength = std::clamp(s.passwordLength, 1, kMaxPasswordLength);
  s.passwordMinSpecialChars = std::clamp(s.passwordMinSpecialChars, 0, s.passwordLength);
  s.passphraseWordCount = std::clamp(s.passphraseWordCount, kMinPassphraseWords, kMaxPassphraseWords);
  s.pinLength = std::clamp(s.pinLength, kMinPinLength, kMaxPinLength);

  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Holds the tab bar and the pages together, so that fitTo can give both one fixed size.
  tabArea_ = new QWidget();
  auto* tabColumn = new QVBoxLayout(tabArea_);
  tabColumn->setContentsMargins(0, 0, 0, 0);
  tabColumn->setSpacing(0);
  column->addWidget(tabArea_, 1);
  tabs_ = new ClickOnlyTabBar();
  tabs_->setObjectName(QStringLiteral("passwordGenTabs"));
  tabs_->addTab(texts.password());
  tabs_->addTab(texts.passwordGenPassphraseTab());
  tabs_->addTab(texts.passwordGenPinTab());
  tabs_->setFocusPolicy(Qt::TabFocus);
  // Flat tabs: the selected one carries the accent colour and an underline.
  tabs_->setStyleSheet(QStringLiteral("QTabBar { qproperty-drawBase: 0; border-bottom: 1px solid %1; }"
                                      "QTabBar::tab { background: transparent; border: none; color: %2;"
                                      " padding: 10px 16px; font-weight: 500; }"
                                      "QTabBar::tab:selected { color: %3; border-bottom: 2px solid %3; }"
                                      "QTabBar::tab:hover:!selected { color: %4; }")
                           .arg(style::qss(style::kHairline), style::qss(style::kHintInk), style::qss(style::kAccent),
                                style::qss(style::kBodyInk)));
  tabColumn->addWidget(tabs_);
  tabColumn->addSpacing(12);
  pages_ = new QStackedWidget();
  // The pages go in the same order as the tabs above, because currentChanged passes the tab's
  // index straight to the stack. applyResultForActiveTab also picks its preview by that index, so
  // a reordering has to touch all three places.
  pages_->addWidget(scrollPage(buildPasswordTab()));
  pages_->addWidget(scrollPage(buildPassphraseTab()));
  pages_->addWidget(scrollPage(buildPinTab()));
  tabColumn->addWidget(pages_, 1);
  connect(tabs_, &QTabBar::currentChanged, pages_, &QStackedWidget::setCurrentIndex);

  // The buttons go into the dialog's action row; until then the content owns them.
  cancel_ = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), QStringLiteral("passwordGenCancel"));
  apply_ = styledButton(texts.passwordGenApply(), ostrelPrimaryButtonStyle(), QStringLiteral("passwordGenApply"));
  cancel_->setParent(this);
  apply_->setParent(this);
  // Cancel saves the chosen options too; it only differs from Apply in returning no text.
  connect(cancel_, &QPushButton::clicked, this, [this] { saveAndPop(std::nullopt); });
  // The preview is read at the moment of the click, before the save starts.
  connect(apply_, &QPushButton::clicked, this, [this] { saveAndPop(applyResultForActiveTab()); });

  // Fills all three previews, so switching tabs shows a text at once. This has to come after the
  // builders, which create the previews and the strength meter that these calls write to.
  regeneratePreview();
  regeneratePassphrase();
  regeneratePin();
}

PasswordGenDialog::~PasswordGenDialog() {
  // Leave no generated secret in the widgets' text buffers.
  for (QTextEdit* preview : {passwordPreview_, passphrasePreview_, pinPreview_})
    if (preview != nullptr) preview->clear();
}

QWidget* PasswordGenDialog::previewRow(QTextEdit* preview, const QString& kind, int maxLines,
                                       const std::function<void()>& regenerate) {
  // The kind names the row's parts: "Password" gives passwordPreview, regeneratePassword and
  // copyPassword.
  const QString name = kind.left(1).toLower() + kind.mid(1) + QStringLiteral("Preview");
  const AppLocalizations& texts = appTextsOrEnglish(this);
  preview->setObjectName(name);
  preview->setReadOnly(true);
  // Without an undo history the document keeps no copies of earlier generated texts.
  preview->setUndoRedoEnabled(false);
  preview->setAcceptRichText(false);
  // Asks input methods not to store the text or learn from it.
  preview->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  // Generated passwords contain no spaces as a rule, so a long one must be allowed to break
  // anywhere or it would run out of view.
  preview->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  preview->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  preview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  preview->setStyleSheet(QStringLiteral("QTextEdit { border: 1px solid %1; border-radius: 6px; background: %2; }")
                             .arg(style::qss(style::kHairline), style::qss(style::kSurface)));
  // Grows with its text up to maxLines lines, then scrolls.
  const auto fit = [preview, maxLines] {
    // The metrics are read on each run, so a font changed since the row was built is taken into
    // account.
    const QFontMetrics metrics(preview->font());
    const int frame = 2 * preview->frameWidth() + 2 * static_cast<int>(preview->document()->documentMargin());
    // The document's height includes its margin at the top and bottom, so both are taken off
    // before dividing by the line height. With a frame width of 1, a margin of 4 and a line
    // spacing of 19, a document 65 px high gives 57 / 19 = 3 lines, and the box becomes 3 * 19 +
    // 10 = 67 px. An empty text still gets one line, and the inner max prevents a division by
    // zero.
    const int lines = std::clamp(
        static_cast<int>(std::ceil(preview->document()->size().height() - 2 * preview->document()->documentMargin())) /
            std::max(1, metrics.lineSpacing()),
        1, maxLines);
    preview->setFixedHeight(lines * metrics.lineSpacing() + frame);
    // The row around it follows, or it keeps the text box's default height.
    if (QWidget* row = preview->parentWidget()) row->setFixedHeight(preview->height());
  };
  // The layout reports a new size when the text changes and also when a new width wraps it
  // differently, so both cases resize the box.
  connect(preview->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, preview, fit);

  auto* row = new QWidget();
  // The row may not grow beyond its size hint, which leaves spare height to the stretch at the end
  // of the tab.
  row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(preview, 1);
  auto* refresh =
      iconButton(QStringLiteral("refresh"), texts.passwordGenRegenerate(), QStringLiteral("regenerate") + kind);
  auto* copy = iconButton(QStringLiteral("content_copy"), texts.passwordGenCopy(), QStringLiteral("copy") + kind);
  connect(refresh, &QToolButton::clicked, this, regenerate);
  // Takes the text at the time of the click, so it copies the latest generated value.
  connect(copy, &QToolButton::clicked, preview,
          [preview] { copyToClipboard(AppServices::of(preview).clipboardAutoClear(), preview->toPlainText()); });
  layout->addWidget(refresh, 0, Qt::AlignTop);
  layout->addWidget(copy, 0, Qt::AlignTop);
  return row;
}

OstrelCheckBox* PasswordGenDialog::addSwitch(QBoxLayout* layout, const QString& name, const QString& title,
                                             const QString& subtitle, bool checked,
                                             const std::function<void(bool)>& onToggle) {
  auto* box = new OstrelCheckBox(title);
  box->setObjectName(name);
  // Set before the signal is connected. Otherwise an option that starts checked would call its
  // handler during construction, when widgets the handler uses, such as minSpecialChoice_, do not
  // exist yet.
  box->setChecked(checked);
  box->setFont(style::font(14, 500));
  connect(box, &QCheckBox::toggled, this, onToggle);
  layout->addWidget(box);
  if (!subtitle.isEmpty()) {
    auto* sub = new QLabel(subtitle);
    sub->setObjectName(name + QStringLiteral("Subtitle"));
    sub->setTextFormat(Qt::PlainText);
    sub->setWordWrap(true);
    // Indents the subtitle so that it lines up with the check box's text, not with its mark.
    sub->setContentsMargins(OstrelCheckBox::kLabelIndent, 0, 0, 0);
    style::applyText(sub, style::font(12), QColor::fromRgba(style::kHintInk));
    layout->addWidget(sub);
  }
  return box;
}

// Creates the preview and stores it through the reference, which sets the dialog's own member.
// Each builder calls this first, so that the handlers it connects afterwards find a preview to
// write to. The caller gets the page and its column and adds its options below the preview row.
PasswordGenDialog::TabPage PasswordGenDialog::tabPage(QTextEdit*& preview, const QString& kind, bool spaced,
                                                      int maxLines, const std::function<void()>& regenerate) {
  auto* page = new QWidget();
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  preview = new QTextEdit();
  preview->setFont(previewFont(spaced));
  column->addWidget(previewRow(preview, kind, maxLines, regenerate));
  return {page, column};
}

// Offers the whole numbers from first to last and writes the chosen one into setting. The handler
// keeps a reference to setting, so it must be a field that outlives the box; here the fields
// belong to the Settings object held by settings_.
QComboBox* PasswordGenDialog::numberChoice(int first, int last, int& setting, const std::function<void()>& changed) {
  auto* box = new KitComboBox();
  for (int i = first; i <= last; ++i) box->addItem(QString::number(i), i);
  // Items are consecutive, so the index is the distance from first: with first 1, a setting of 16
  // selects index 15. The constructor's clamps keep this in range.
  box->setCurrentIndex(setting - first);
  // activated is emitted only for a choice by the user, so selecting the initial index does not
  // run the handler.
  connect(box, &QComboBox::activated, this, [box, &setting, changed](int index) {
    setting = box->itemData(index).toInt();
    changed();
  });
  return box;
}

QWidget* PasswordGenDialog::buildPasswordTab() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  Settings& s = *settings_;
  const auto [page, column] = tabPage(passwordPreview_, QStringLiteral("Password"), true, kPasswordPreviewLines,
                                      [this] { regeneratePreview(); });
  meter_ = new PasswordStrengthMeter(page, false);
  column->addWidget(meter_);

  auto* pools = new QGridLayout();
  pools->setHorizontalSpacing(12);
  pools->setVerticalSpacing(4);
  // Captures the builder's locals by reference, which is fine because it is only called inside
  // this function. The toggle handler within it lives longer and therefore captures just the
  // dialog and the settings field.
  const auto poolSwitch = [&](const QString& name, const QString& label, bool& field, int row, int col) {
    auto* holder = new QVBoxLayout();
    OstrelCheckBox* box = addSwitch(holder, name, label, {}, field, [this, &field](bool on) {
      field = on;
      // The pool is recognised by the address of its field. Only the punctuation pool controls the
      // minimum of special characters, which has no effect while that pool is off.
      if (&field == &settings_->passwordPunctuation) minSpecialChoice_->setEnabled(on);
      regeneratePreview();
    });
    pools->addLayout(holder, row, col);
    return box;
  };
  poolSwitch(QStringLiteral("passwordLowercase"), charTypeLabel(texts.passwordGenLowercase(), "a-z"),
             s.passwordLowercase, 0, 0);
  poolSwitch(QStringLiteral("passwordUppercase"), charTypeLabel(texts.passwordGenUppercase(), "A-Z"),
             s.passwordUppercase, 1, 0);
  poolSwitch(QStringLiteral("passwordNumbers"), charTypeLabel(texts.passwordGenNumbers(), "0-9"), s.passwordNumbers, 0,
             1);
  // The label stays empty here because it lists the pool's characters, which depend on the
  // ambiguity option; updatePunctuationLabel fills it in below.
  punctuationSwitch_ = poolSwitch(QStringLiteral("passwordPunctuation"), QString(), s.passwordPunctuation, 1, 1);
  column->addLayout(pools);

  lengthChoice_ = numberChoice(1, kMaxPasswordLength, s.passwordLength, [this] {
    // A shorter password lowers the minimum with it: at a minimum of 8, choosing length 5 makes it
    // 5. This must precede the rebuild, which uses the minimum as an index into the shortened
    // list.
    settings_->passwordMinSpecialChars = std::min(settings_->passwordMinSpecialChars, settings_->passwordLength);
    rebuildMinSpecialChoices();
    regeneratePreview();
  });
  minSpecialChoice_ = new KitComboBox();
  minSpecialChoice_->setEnabled(s.passwordPunctuation);
  // The box needs no handler yet: its items come from the length, and the same call refills it
  // whenever the length changes.
  rebuildMinSpecialChoices();
  connect(minSpecialChoice_, &QComboBox::activated, this, [this](int index) {
    settings_->passwordMinSpecialChars = minSpecialChoice_->itemData(index).toInt();
    regeneratePreview();
  });
  lengthBox_ = dropDown(lengthChoice_, QStringLiteral("passwordLength"), texts.passwordGenLength(), "tune");
  minSpecialBox_ = dropDown(minSpecialChoice_, QStringLiteral("passwordMinSpecialChars"),
                            texts.passwordGenMinSpecialChars(), "alternate_email");
  // A grid rather than a row, so that fitTo can move the second box below the first in a narrow
  // window.
  lengthRow_ = new QGridLayout();
  lengthRow_->setHorizontalSpacing(12);
  lengthRow_->setVerticalSpacing(8);
  lengthRow_->addWidget(lengthBox_, 0, 0);
  lengthRow_->addWidget(minSpecialBox_, 0, 1);
  column->addLayout(lengthRow_);

  addSwitch(column, QStringLiteral("passwordAvoidAmbiguous"), texts.passwordGenAvoidAmbiguous(),
            texts.passwordGenAvoidAmbiguousSubtitle(), s.passwordAvoidAmbiguous, [this](bool on) {
              settings_->passwordAvoidAmbiguous = on;
              // The option changes which punctuation characters are offered, so the label is
              // renewed along with the password.
              updatePunctuationLabel();
              regeneratePreview();
            });
  updatePunctuationLabel();
  column->addStretch(1);
  return page;
}

QWidget* PasswordGenDialog::buildPassphraseTab() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  Settings& s = *settings_;
  const auto [page, column] = tabPage(passphrasePreview_, QStringLiteral("Passphrase"), false, kPassphrasePreviewLines,
                                      [this] { regeneratePassphrase(); });
  auto* words =
      numberChoice(kMinPassphraseWords, kMaxPassphraseWords, s.passphraseWordCount, [this] { regeneratePassphrase(); });
  column->addWidget(
      dropDown(words, QStringLiteral("passphraseWordCount"), texts.passwordGenWordCount(), "format_list_numbered"));

  auto* separator = new KitComboBox();
  int current = 0;
  for (const SeparatorChoice& choice : kSeparators) {
    // count() is read before the item is added, so it is the index this choice is about to get:
    // "_" matches when two items are already in and gives 2. A stored value outside the table
    // leaves the first entry selected.
    if (s.passphraseSeparator == choice.value) current = separator->count();
    separator->addItem((texts.*choice.label)(), QString::fromUtf8(choice.value));
  }
  separator->setCurrentIndex(current);
  connect(separator, &QComboBox::activated, this, [this, separator](int index) {
    // Stores the item's data, not its visible label, so the setting does not depend on the
    // language.
    settings_->passphraseSeparator = separator->itemData(index).toString().toStdString();
    regeneratePassphrase();
  });
  column->addWidget(dropDown(separator, QStringLiteral("passphraseSeparator"), texts.passwordGenSeparator(), {}));

  addSwitch(column, QStringLiteral("passphraseCapitalize"), texts.passwordGenCapitalize(),
            texts.passwordGenCapitalizeSubtitle(), s.passphraseCapitalize, [this](bool on) {
              settings_->passphraseCapitalize = on;
              regeneratePassphrase();
            });
  addSwitch(column, QStringLiteral("passphraseIncludeNumber"), texts.passwordGenIncludeNumber(),
            texts.passwordGenIncludeNumberSubtitle(), s.passphraseIncludeNumber, [this](bool on) {
              settings_->passphraseIncludeNumber = on;
              regeneratePassphrase();
            });
  column->addStretch(1);
  return page;
}

QWidget* PasswordGenDialog::buildPinTab() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  Settings& s = *settings_;
  const auto [page, column] =
      tabPage(pinPreview_, QStringLiteral("Pin"), true, kPinPreviewLines, [this] { regeneratePin(); });
  auto* length = numberChoice(kMinPinLength, kMaxPinLength, s.pinLength, [this] { regeneratePin(); });
  column->addWidget(dropDown(length, QStringLiteral("pinLength"), texts.passwordGenPinLength(), "pin"));
  addSwitch(column, QStringLiteral("pinAvoidAmbiguousDigits"), texts.passwordGenAvoidAmbiguousDigits(),
            texts.passwordGenAvoidAmbiguousDigitsSubtitle(), s.pinAvoidAmbiguousDigits, [this](bool on) {
              settings_->pinAvoidAmbiguousDigits = on;
              regeneratePin();
            });
  column->addStretch(1);
  return page;
}

// Refills the list with 0 up to the current length. It starts at 0 without gaps, so value and
// index are equal and the setting can be selected directly; the setting must already be no larger
// than the length. Refilling does not emit activated, so no password is generated here.
void PasswordGenDialog::rebuildMinSpecialChoices() {
  minSpecialChoice_->clear();
  for (int i = 0; i <= settings_->passwordLength; ++i) minSpecialChoice_->addItem(QString::number(i), i);
  minSpecialChoice_->setCurrentIndex(settings_->passwordMinSpecialChars);
}

void PasswordGenDialog::updatePunctuationLabel() {
  const std::string_view pool = passwordPunctuationPool(settings_->passwordAvoidAmbiguous);
  // The pool is a string_view, which need not end in a null character, so its length is passed
  // along.
  punctuationSwitch_->setText(
      charTypeLabel(appTextsOrEnglish(this).passwordGenPunctuation(),
                    abbrevCharset(QString::fromLatin1(pool.data(), static_cast<qsizetype>(pool.size())))));
}

// Plain text keeps generated characters such as "<" and "&" from being read as markup.
void PasswordGenDialog::setPreview(QTextEdit* preview, const QString& text) { preview->setPlainText(text); }

void PasswordGenDialog::regeneratePreview() {
  const Settings& s = *settings_;
  PasswordOptions options;
  options.length = std::clamp(s.passwordLength, 1, kMaxPasswordLength);
  // With punctuation off the generator is asked for no special characters, while the stored
  // minimum stays as it is and applies again once the pool is switched back on.
  options.minSpecialChars = s.passwordPunctuation ? std::clamp(s.passwordMinSpecialChars, 0, options.length) : 0;
  options.lowercase = s.passwordLowercase;
  options.uppercase = s.passwordUppercase;
  options.numbers = s.passwordNumbers;
  options.punctuation = s.passwordPunctuation;
  options.avoidAmbiguous = s.passwordAvoidAmbiguous;
  const QString password = QString::fromStdString(generatePassword(options));
  setPreview(passwordPreview_, password);
  // The meter rates the very string that is shown, not a second generated one.
  meter_->setPassword(password);
}

void PasswordGenDialog::regeneratePassphrase() {
  const Settings& s = *settings_;
  PassphraseOptions options;
  options.wordCount = std::clamp(s.passphraseWordCount, kMinPassphraseWords, kMaxPassphraseWords);
  options.separator = s.passphraseSeparator;
  options.capitalize = s.passphraseCapitalize;
  options.includeNumber = s.passphraseIncludeNumber;
  // A missing or empty word list leaves the preview empty (Apply then gives
  // the empty text, which callers ignore) and says so. While the dialog is
  // being built it has no window yet: its opener's window shows the toast.
  QWidget* reportTo = OverlayHost::of(this) != nullptr ? this : opener_.data();
  const std::optional<QString> passphrase = runWithErrorToast(
      reportTo, [&] { return QString::fromStdString(generatePassphrase(options, loadPassphraseWordlist())); });
  // A failure replaces the previous passphrase with an empty text, so no result of earlier options
  // remains on show.
  setPreview(passphrasePreview_, passphrase.value_or(QString()));
}

void PasswordGenDialog::regeneratePin() {
  PinOptions options;
  // Needs no clamp of its own: the constructor has limited the value, and the drop-down offers
  // only lengths within the same bounds.
  options.length = settings_->pinLength;
  options.avoidAmbiguousDigits = settings_->pinAvoidAmbiguousDigits;
  setPreview(pinPreview_, QString::fromStdString(generatePin(options)));
}

int PasswordGenDialog::activeTab() const { return tabs_->currentIndex(); }

// Returns the text on show in the selected tab; the password tab is the default case.
QString PasswordGenDialog::applyResultForActiveTab() const {
  switch (activeTab()) {
    case passphraseTab:
      return passphrasePreview_->toPlainText();
    case pinTab:
      return pinPreview_->toPlainText();
    default:
      return passwordPreview_->toPlainText();
  }
}

void PasswordGenDialog::saveAndPop(std::optional<QString> result) {
  // A failed save keeps the dialog open, returning nothing yet.
  if (!runWithErrorToast(this, [&] { AppServices::of(this).settings().saveSettings(settings_); })) return;
  // Outside a modal layer there is nothing to close. A second click while the layer is already
  // closing must not close it again with another result.
  if (ModalLayer* layer = ModalLayer::of(this); layer != nullptr && !layer->isClosing()) {
    // No value means cancelled, which stays distinct from applying an empty preview.
    layer->close(result ? std::optional<QVariant>(*result) : std::nullopt);
  }
}

// Computes the size from the window alone, keeping nothing from earlier calls, so it can run
// before the dialog is shown and after each resize in either direction.
void PasswordGenDialog::fitTo(QSize window) {
  constexpr int kWrapRoom = 48;
  const bool narrow = window.width() < kNarrowWidth;
  const int inset = narrow ? 10 : 40;
  // With the inset of 40, a window 800 px wide leaves 800 - 80 - 48 = 672, which is capped at 480;
  // with the inset of 10, one 360 px wide gives 292.
  const int width = std::clamp(window.width() - 2 * inset - 48, 240, 480);
  // The 64 taken off here is added back below, so the ceiling for tabs and page together lies
  // between 240 and 900. A window 800 px high gives 584, then h = 520 and a ceiling of 584; one
  // 400 px high gives 240, h = 176 and a ceiling of 240.
  const int h = std::clamp(std::clamp(window.height() - 216, 240, 900) - 64, 120, 840);
  // No taller than the tallest tab needs: the rest would stand empty.
  int content = 0;
  // Measures every page, not just the visible one, so the dialog keeps its height when the tab
  // changes.
  for (int i = 0; i < pages_->count(); ++i) {
    auto* scroll = qobject_cast<QScrollArea*>(pages_->widget(i));
    QWidget* page = scroll ? scroll->widget() : nullptr;
    if (page == nullptr) continue;
    // Applies pending styles and fonts first; a page that has not been shown yet would otherwise
    // be measured without them.
    page->ensurePolished();
    // What its rows need, with room for the texts that wrap at narrow widths
    // (two lines at most); the preferred height stood some 150 px empty.
    const int needed = page->minimumSizeHint().height() + kWrapRoom;
    content = std::max(content, needed + 2 * scroll->frameWidth());
  }
  // The 12 is the spacing the constructor puts between the tab bar and the pages, and the two must
  // stay equal.
  const int needed = tabs_->sizeHint().height() + 12 + content;
  // Takes the smaller of ceiling and need; when the ceiling wins, the scroll areas handle the
  // rest. Without a measured page the ceiling is used.
  tabArea_->setFixedSize(width, content > 0 ? std::min(h + 64, needed) : h + 64);
  // Narrow windows: scrollable, centred tabs; otherwise they share the width.
  tabs_->setExpanding(!narrow);
  tabs_->setUsesScrollButtons(narrow);
  if (auto* column = qobject_cast<QBoxLayout*>(tabArea_->layout()))
    column->setAlignment(tabs_, narrow ? Qt::AlignHCenter : Qt::Alignment());
  // Taken out before it is added at its new cell, so the layout does not hold it twice: row 1,
  // column 0 when narrow, else row 0, column 1.
  lengthRow_->removeWidget(minSpecialBox_);
  lengthRow_->addWidget(minSpecialBox_, narrow ? 1 : 0, narrow ? 0 : 1);
}

QCoro::Task<std::optional<QString>> showPasswordGenDlg(QWidget* context) {
  OverlayHost* host = OverlayHost::of(context);
  // Without an overlay host the dialog cannot be shown, and the caller gets the same empty answer
  // as for Cancel.
  if (host == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* content = new PasswordGenDialog(AppServices::of(context).settings().settings(), context);
  // Sized before the dialog is assembled around it, so it is laid out at its final size from the
  // start.
  content->fitTo(host->window()->size());

  auto* title = new QWidget();
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(12);
  titleRow->addWidget(OstrelDialogStyle::titleIcon(QStringLiteral("key")));
  QLabel* titleLabel = OstrelDialogStyle::titleLabel(texts.passwordGenTitle(), context);
  titleLabel->setObjectName(QStringLiteral("passwordGenTitle"));
  titleRow->addWidget(titleLabel, 1);

  OstrelAlertDialog::Params params;
  params.title = title;
  params.content = content;
  // The content created these buttons and keeps their click handlers; only their place moves to
  // the action row.
  params.actions = {OstrelDialogStyle::actionRow(content->applyButton(), content->cancelButton())};
  params.titlePadding = {24, 20, 24, 8};
  params.contentPadding = {24, 8, 24, 20};
  params.actionsPadding = {24, 12, 24, 20};
  params.insetPadding = host->window()->width() < PasswordGenDialog::kNarrowWidth ? 10 : 40;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName(QStringLiteral("passwordGenPanel"));
  QPointer<PasswordGenDialog> guard = content;
  // The content is the connection's context, so resizes stop reaching it once it is destroyed, and
  // the guarded pointer is checked as well.
  QObject::connect(host, &OverlayHost::windowResized, content, [guard](QSize size) {
    if (guard) guard->fitTo(size);
  });
  // Suspends until the layer closes; saveAndPop supplies a QVariant with the text for Apply and
  // nothing for Cancel.
  const auto result = co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  co_return resultAs<QString>(result);
}

}  // namespace ostrel

#include "moc_password_gen_dialog.cpp"
