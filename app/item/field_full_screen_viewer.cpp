/*
 * Shows one field's value on a full screen as a locked panel, an editor or four renderings, and
 * refresh() picks which of them is visible. text_ holds the current text and baseline_ the text
 * that discarding returns to. A change to text_ clears rendered_, and renderTab() fills the
 * renderings again the next time they are shown. Unlocking keeps the key in params_, and save()
 * seals the text with it before handing it to onUpdateValue. The methods that wait for a dialog or
 * a worker hold a QPointer to the screen and check it before touching members again.
 */
#include "app/item/field_full_screen_viewer.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/item/field_viewer_format.h"
#include "app/item/safe_text_browser.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/ui/generic/secondary_screen_footer.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/open_link.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/utils/line_ends.h"
#include "app/utils/secret_text.h"

namespace ostrel {

namespace {

constexpr int kBodyMaxWidth = 600;
constexpr int kTextPx = 14;
constexpr QRgb kQuoteGrey = style::kGlyph;

QFont systemMonospace(int px) {
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(px);
  return mono;
}

QPlainTextEdit* readOnlyText(const QFont& font, const QString& name) {
  auto* view = new QPlainTextEdit();
  useThinScrollBars(view);
  view->setObjectName(name);
  view->setReadOnly(true);
  // Set after setReadOnly(), which replaces the interaction flags with its own choice.
  view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view->setFrameShape(QFrame::NoFrame);
  view->setFont(font);
  view->document()->setDocumentMargin(16);
  return view;
}

// Headings, code, quotes and links in the viewer's Markdown look.
void styleMarkdown(QTextDocument* document, const QColor& ink) {
  const QColor accent = QColor::fromRgba(style::kAccent);
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    QTextCursor cursor(block);
    const QTextBlockFormat blockFormat = block.blockFormat();
    const int level = blockFormat.headingLevel();
    const bool codeBlock =
        blockFormat.hasProperty(QTextFormat::BlockCodeFence) || blockFormat.hasProperty(QTextFormat::BlockCodeLanguage);
    const bool quote = blockFormat.intProperty(QTextFormat::BlockQuoteLevel) > 0;
    QTextBlockFormat spaced = blockFormat;
    // Code blocks keep the margin they came with; headings get a little more room below than other
    // text.
    if (!codeBlock) spaced.setBottomMargin(level > 0 ? 8 : 6);
    if (codeBlock) spaced.setBackground(style::withOpacity(style::kAccent, 0.08));
    // setBlockFormat() replaces the whole format. As spaced began as a copy, the heading level,
    // quote level and list indents survive.
    cursor.setBlockFormat(spaced);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      QTextCharFormat format = fragment.charFormat();
      // Holds just the properties to change; merging it below leaves the others, such as italics,
      // as the Markdown import set them.
      QTextCharFormat patch;
      // The order decides which look wins: a link inside a quote keeps the accent colour, and code
      // inside a quote keeps the monospace font instead of turning grey.
      if (format.isAnchor()) {
        patch.setForeground(accent);
        patch.setFontWeight(600);
        patch.setFontUnderline(false);
      } else if (format.fontFixedPitch() || codeBlock) {
        patch.setFontFamilies(systemMonospace(13).families());
        patch.setFontFixedPitch(true);
        patch.setProperty(QTextFormat::FontPixelSize, 13);
      } else if (quote) {
        patch.setForeground(QColor::fromRgba(kQuoteGrey));
      } else {
        patch.setForeground(ink);
      }
      // Applied after the branches above, so links and code in a heading take its size and weight
      // too. Level 2 reads kHeadingPx[1], 18 px; levels 4 to 6 keep the size from the import.
      if (level >= 1 && level <= 3) {
        static constexpr int kHeadingPx[] = {22, 18, 16};
        patch.setProperty(QTextFormat::FontPixelSize, kHeadingPx[level - 1]);
        patch.setFontWeight(600);
      }
      QTextCursor range(document);
      range.setPosition(fragment.position());
      range.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      range.mergeCharFormat(patch);
    }
  }
}

QWidget* centred(QWidget* child) {
  auto* holder = new QWidget();
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(16, 12, 16, 16);
  row->addStretch(1);
  child->setMaximumWidth(kBodyMaxWidth);
  // The stretch of 1000 against 1 on each side gives the child nearly all the width until it
  // reaches its maximum of 600; what is left is then shared by the two sides, which centres it.
  row->addWidget(child, 1000);
  row->addStretch(1);
  return holder;
}

}  // namespace

FieldFullScreenViewerScreen::FieldFullScreenViewerScreen(Params params, QWidget* parent)
    : QWidget(parent), params_(std::move(params)) {
  setObjectName(QStringLiteral("fieldFullScreenViewer"));
  // A protected value starts from the plain text when the caller already has it, and otherwise
  // empty, since storedValue is then still sealed.
  text_ = params_.passwordProtected ? params_.plainValue.value_or(QString()) : params_.storedValue;
  baseline_ = text_;
  tab_ = detectInitialFieldViewerTabIndex(text_);
  // Editing at the start needs a readable value and somewhere to store it; without either the
  // screen opens locked or in view mode.
  editMode_ = params_.startInEditMode && !isPasswordLocked() && params_.onUpdateValue;

  // Header: the title centred, the mode toggle on the right.
  auto* title = new QWidget();
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  // An empty widget to the left of the title. refresh() gives it the width of the toggle on the
  // right, which keeps the title in the middle.
  toggleBalance_ = new QWidget();
  auto* titleText = new AppLogoScreenTitle(params_.label);
  modeToggle_ = new QToolButton();
  modeToggle_->setObjectName(QStringLiteral("fieldViewerModeToggle"));
  modeToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  modeToggle_->setAutoRaise(true);
  modeToggle_->setCursor(Qt::PointingHandCursor);
  modeToggle_->setFont(style::font(14, 600));
  modeToggle_->setStyleSheet(
      QStringLiteral("QToolButton { color: %1; padding: 4px 8px; }").arg(style::qss(style::kAccent)));
  titleRow->addWidget(toggleBalance_);
  titleRow->addWidget(titleText, 1);
  titleRow->addWidget(modeToggle_);

  // Body: locked panel, editor or the renderings.
  body_ = new QStackedWidget();

  lockedPanel_ = new QWidget();
  lockedPanel_->setObjectName(QStringLiteral("fieldViewerLocked"));
  {
    auto* column = new QVBoxLayout(lockedPanel_);
    column->setContentsMargins(24, 40, 24, 24);
    column->setSpacing(16);
    auto* tile = new QLabel();
    tile->setFixedSize(64, 64);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(
        materialGlyphPixmap(QStringLiteral("lock"), QColor::fromRgba(style::kAccent), 32, devicePixelRatioF()));
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 16px;").arg(style::qss(style::kAccentTint)));
    auto* message = new QLabel();
    message->setObjectName(QStringLiteral("fieldViewerLockedMessage"));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignHCenter);
    style::applyText(message, style::font(15), QColor::fromRgba(style::kBodyInk));
    auto* unlock = styledButton(QString(), ostrelPrimaryButtonStyle(), "fieldViewerUnlock");
    column->addStretch(1);
    column->addWidget(tile, 0, Qt::AlignHCenter);
    column->addWidget(message);
    column->addWidget(unlock, 0, Qt::AlignHCenter);
    column->addStretch(2);
    applyTextsWhenPolished(lockedPanel_, [message, unlock](const AppLocalizations& texts) {
      message->setText(texts.fieldViewerLockedMessage());
      unlock->setText(texts.fieldViewerUnlock());
    });
    // The returned task is not awaited here; the coroutine runs on by itself and checks that the
    // screen still exists after each wait.
    connect(unlock, &QPushButton::clicked, this, [this] { unlockWithPassword(); });
  }

  editor_ = new QPlainTextEdit();
  useThinScrollBars(editor_);
  editor_->setObjectName(QStringLiteral("fieldViewerEditor"));
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->setFont(style::font(15));
  editor_->document()->setDocumentMargin(16);
  // Filled before textChanged is connected: the handler calls refresh(), which uses the tabs, the
  // body pages and the footer, and those do not exist yet.
  editor_->setPlainText(text_);
  editCard_ = centred(itemSectionCardShell(this, editor_));
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    // Compared and saved with the value's own line ends, which the editor drops.
    text_ = withLineEndsOf(editor_->toPlainText(), baseline_);
    // Marks the renderings as out of date without filling them, so typing does not parse Markdown,
    // HTML and JSON on each key; refresh() updates the footer.
    rendered_ = false;
    refresh();
  });

  auto* viewColumnHolder = new QWidget();
  auto* viewColumn = new QVBoxLayout(viewColumnHolder);
  viewColumn->setContentsMargins(0, 12, 0, 0);
  viewColumn->setSpacing(8);
  auto* strip = new QHBoxLayout();
  strip->setContentsMargins(12, 0, 12, 0);
  strip->setSpacing(6);
  tabs_ = new QButtonGroup(this);
  const QString tabStyle =
      QStringLiteral(
          "QPushButton { border: none; border-radius: 8px; padding: 0 14px; color: %1; background: "
          "transparent; }"
          "QPushButton:checked { background: %2; color: white; }")
          .arg(style::qss(style::kTitleInk), style::qss(style::kAccent));
  const char* tabNames[] = {"fieldViewerTabPlain", "fieldViewerTabMarkdown", "fieldViewerTabHtml",
                            "fieldViewerTabJson"};
  // The ids 0 to 3 double as page numbers in renderings_ and as values of tab_, so the names, the
  // buttons and the views added below must stay in the same order.
  for (int i = 0; i < 4; ++i) {
    auto* tab = new QPushButton();
    tab->setObjectName(QString::fromLatin1(tabNames[i]));
    tab->setCheckable(true);
    tab->setFixedHeight(40);
    tab->setFont(style::font(14, 500));
    tab->setCursor(Qt::PointingHandCursor);
    tab->setStyleSheet(tabStyle);
    tabs_->addButton(tab, i);
    strip->addWidget(tab);
  }
  strip->addStretch(1);
  viewColumn->addLayout(strip);
  renderings_ = new QStackedWidget();
  plain_ = readOnlyText(style::font(kTextPx), QStringLiteral("fieldViewerPlain"));
  markdown_ = new SafeTextBrowser();
  markdown_->setObjectName(QStringLiteral("fieldViewerMarkdown"));
  markdown_->setFont(style::font(kTextPx));
  markdown_->document()->setDocumentMargin(16);
  html_ = new SafeTextBrowser();
  html_->setObjectName(QStringLiteral("fieldViewerHtml"));
  html_->document()->setDocumentMargin(16);
  // A default style sheet affects HTML set after it, so it has to be in place before renderTab()
  // calls setHtml().
  html_->document()->setDefaultStyleSheet(
      QStringLiteral("body { margin: 0; font-size: 14px; color: %1; } a { color: %2; }")
          .arg(QColor::fromRgba(style::kBodyInk).name(), QColor::fromRgba(style::kAccent).name()));
  json_ = readOnlyText(systemMonospace(13), QStringLiteral("fieldViewerJson"));
  for (QWidget* view : {static_cast<QWidget*>(plain_), static_cast<QWidget*>(markdown_), static_cast<QWidget*>(html_),
                        static_cast<QWidget*>(json_)}) {
    renderings_->addWidget(view);
  }
  viewColumn->addWidget(renderings_, 1);
  viewCard_ = centred(itemSectionCardShell(this, viewColumnHolder));
  for (SafeTextBrowser* browser : {markdown_, html_}) {
    // Both browsers hand a clicked link to openLink(); an empty target is ignored.
    connect(browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
      const QString target = url.toString();
      if (!target.isEmpty()) openLink(this, target);
    });
  }
  // idClicked comes from clicks and not from setChecked(), so refresh() can check a button without
  // calling selectTab() again.
  connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) { selectTab(id); });

  body_->addWidget(lockedPanel_);
  body_->addWidget(editCard_);
  body_->addWidget(viewCard_);

  auto* discard = new QPushButton();
  discard->setObjectName(QStringLiteral("fieldViewerDiscard"));
  setFooterButtonKind(discard, QStringLiteral("outlined"));
  auto* saveButton = new QPushButton();
  saveButton->setObjectName(QStringLiteral("fieldViewerSave"));
  footer_ = new SecondaryScreenPinnedFooter({discard, saveButton});
  connect(discard, &QPushButton::clicked, this, [this] { discardEdits(); });
  connect(saveButton, &QPushButton::clicked, this, [this] { save(); });

  SecondaryScreenScaffold::Params scaffoldParams;
  scaffoldParams.title = title;
  scaffoldParams.body = body_;
  scaffoldParams.navTrail = params_.navTrail;
  // Going back passes through the question about unsaved edits, whereas save() calls close()
  // directly.
  scaffoldParams.onBack = [this] { handleCloseOrPop(); };
  scaffoldParams.footer = footer_;
  auto* scaffold = new SecondaryScreenScaffold(scaffoldParams);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scaffold);

  applyTextsWhenPolished(this, [this, titleText, discard, saveButton](const AppLocalizations& texts) {
    titleText->setTitle(params_.label.isEmpty() ? texts.fieldViewerDefaultTitle() : params_.label);
    discard->setText(texts.fieldViewerDiscard());
    saveButton->setText(texts.fieldViewerSave());
    const QString names[] = {texts.fieldViewerTabPlainText(), QStringLiteral("Markdown"), QStringLiteral("HTML"),
                             QStringLiteral("JSON")};
    for (int i = 0; i < 4; ++i) tabs_->button(i)->setText(names[i]);
    // The JSON page may contain a translated notice, so the renderings have to be filled again
    // with the new texts.
    rendered_ = false;
    refresh();
  });
  connect(modeToggle_, &QToolButton::clicked, this, [this] { toggleMode(); });
  refresh();
}

FieldFullScreenViewerScreen::~FieldFullScreenViewerScreen() {
  // The value may be a revealed secret: drop the views' copies at once and
  // wipe the screen's own; the key wipes itself.
  const QSignalBlocker block(editor_);
  // The editor's signals are blocked because clear() would otherwise run the textChanged handler,
  // which replaces text_ before it can be wiped and refreshes a screen that is being destroyed.
  for (QPlainTextEdit* view : {editor_, plain_, json_}) view->clear();
  markdown_->clear();
  html_->clear();
  wipeText(text_);
  wipeText(baseline_);
  if (params_.plainValue) wipeText(*params_.plainValue);
}

// Either a key or an already revealed text is enough to open the screen. With the text alone the
// value can be read and edited, but save() still has to ask for the password.
bool FieldFullScreenViewerScreen::isPasswordLocked() const {
  return params_.passwordProtected && !params_.sealKey && !params_.plainValue;
}

void FieldFullScreenViewerScreen::selectTab(int index) {
  // Indexes outside 0 to 3 are ignored, because refresh() uses tab_ to look up a button without
  // checking it.
  if (index < 0 || index > 3) return;
  tab_ = index;
  refresh();
}

// Changes the text from code rather than from typing. Callers set the mode and baseline they need
// and then call refresh(), which this method leaves to them.
void FieldFullScreenViewerScreen::setText(const QString& text) {
  text_ = text;
  // The editor is rewritten only if it would read back as something else, which otherwise keeps
  // its cursor and undo history. The line ends are restored before comparing, so a value with
  // "\r\n" does not look different just because the editor holds "\n".
  if (withLineEndsOf(editor_->toPlainText(), text) != text) {
    // Without the blocker the textChanged handler would rebuild text_ with the line ends of the
    // old baseline_ and refresh too early.
    const QSignalBlocker block(editor_);
    editor_->setPlainText(text);
  }
  rendered_ = false;
}

// Brings all visible parts in line with the state, so each change of mode, tab, text or lock ends
// here. The lock is tested first and outranks edit mode.
void FieldFullScreenViewerScreen::refresh() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const bool locked = isPasswordLocked();
  const bool canEdit = static_cast<bool>(params_.onUpdateValue);
  modeToggle_->setVisible(!locked && canEdit);
  modeToggle_->setText(editMode_ ? texts.fieldViewerView() : texts.fieldViewerEdit());
  modeToggle_->setIcon(materialGlyphIcon(editMode_ ? QStringLiteral("visibility") : QStringLiteral("edit"),
                                         QColor::fromRgba(style::kAccent), 18));
  // isVisibleTo() answers as if the screen itself were shown; isVisible() would be false during
  // the constructor's call. The width is read after the text and icon are set, since both change
  // the size hint.
  toggleBalance_->setFixedWidth(modeToggle_->isVisibleTo(this) ? modeToggle_->sizeHint().width() : 0);
  footer_->setVisible(isDirty() && !locked);
  if (locked) {
    body_->setCurrentWidget(lockedPanel_);
  } else if (editMode_) {
    body_->setCurrentWidget(editCard_);
  } else {
    body_->setCurrentWidget(viewCard_);
    tabs_->button(tab_)->setChecked(true);
    renderings_->setCurrentIndex(tab_);
    renderTab();
  }
}

// Fills all four views at once, not just the current tab, so switching tabs afterwards does no
// work until text_ or the interface texts change.
void FieldFullScreenViewerScreen::renderTab() {
  if (rendered_) return;
  rendered_ = true;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  plain_->setPlainText(text_);
  markdown_->document()->setMarkdown(text_, QTextDocument::MarkdownDialectGitHub);
  // Has to follow setMarkdown(), which builds the document anew with its own formats.
  styleMarkdown(markdown_->document(), QColor::fromRgba(style::kBodyInk));
  html_->setHtml(sanitizeHtmlForViewer(text_));
  if (auto pretty = prettyJsonForViewer(text_)) {
    json_->setPlainText(*pretty);
  } else {
    // Text that cannot be formatted as JSON is still shown in full, below the notice and an empty
    // line.
    json_->setPlainText(texts.fieldViewerNotValidJson() + QStringLiteral("\n\n") + text_);
  }
}

void FieldFullScreenViewerScreen::toggleMode() {
  if (isPasswordLocked() || !params_.onUpdateValue) return;
  if (!editMode_) {
    editMode_ = true;
    refresh();
    // refresh() has by now brought the editor's page to the front, so the focus goes to a visible
    // widget.
    editor_->setFocus();
    return;
  }
  // With unsaved edits the switch to view mode is left to discardEdits(), which makes it if the
  // user agrees; a refusal leaves the editor open.
  if (isDirty()) {
    discardEdits();
    return;
  }
  editMode_ = false;
  refresh();
}

QCoro::Task<bool> FieldFullScreenViewerScreen::confirmDiscard() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const auto answer = co_await showRemovalConfirmationDlg(this, texts.cancel(), texts.discardChangesMessage(),
                                                          texts.discardChangesTitle(), texts.fieldViewerDiscard());
  // A dialog that ends without an answer counts as a refusal, so the edits are kept.
  co_return answer.value_or(false);
}

QCoro::Task<> FieldFullScreenViewerScreen::discardEdits() {
  QPointer<FieldFullScreenViewerScreen> self = this;
  const bool confirmed = co_await confirmDiscard();
  // The screen may be gone by the time the dialog closes, so self is tested before any member is
  // used.
  if (!self || !confirmed) co_return;
  setText(baseline_);
  editMode_ = false;
  refresh();
}

// Asks for the password and opens the stored value with it. The result is empty if the screen has
// gone, if no password was entered or if the value did not open, and callers treat these cases
// alike.
QCoro::Task<std::optional<OpenedFieldValue>> FieldFullScreenViewerScreen::askFieldPassword() {
  QPointer<FieldFullScreenViewerScreen> self = this;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // Copied before the first wait, so the message does not depend on the texts reference staying
  // valid while the dialog is open.
  const QString wrong = texts.fieldViewerWrongPassword();
  PasswordInputOptions options;
  options.scanQr = false;
  auto password = co_await showPasswordInputDlg(this, texts.fieldPasswordTitle(), options);
  if (!self || !password || password->isEmpty()) co_return std::nullopt;
  // The key derivation takes a moment: keep the window responsive.
  std::optional<OpenedFieldValue> opened = co_await openFieldOnWorker(params_.storedValue, std::move(*password));
  if (!self) co_return std::nullopt;
  // Only a failed opening is reported; cancelling the dialog or leaving it empty passes silently.
  if (!opened) showErrorSnackBar(this, wrong);
  co_return std::move(opened);
}

QCoro::Task<> FieldFullScreenViewerScreen::unlockWithPassword() {
  QPointer<FieldFullScreenViewerScreen> self = this;
  std::optional<OpenedFieldValue> opened = co_await askFieldPassword();
  if (!self || !opened) co_return;
  const QString plain = opened->plain();
  // With the key stored, isPasswordLocked() turns false, and the refresh() at the end leaves the
  // locked panel. The same key seals later edits, so save() need not ask again.
  params_.sealKey = std::move(opened->key);
  setText(plain);
  // Makes the revealed text the new starting point, so unlocking does not count as an edit.
  baseline_ = plain;
  editMode_ = false;
  // Detected again, because the constructor had nothing but an empty text to judge while the value
  // was locked.
  tab_ = detectInitialFieldViewerTabIndex(plain);
  refresh();
}

// Seals the text if the field is protected, hands it to the owner and closes the screen. Each
// early return comes before onUpdateValue, so the edits stay on screen and nothing is stored.
QCoro::Task<> FieldFullScreenViewerScreen::save() {
  QPointer<FieldFullScreenViewerScreen> self = this;
  if (!params_.onUpdateValue) co_return;
  // A value revealed elsewhere comes without its key: only then is the
  // password asked again.
  if (params_.passwordProtected && !params_.sealKey) {
    std::optional<OpenedFieldValue> opened = co_await askFieldPassword();
    if (!self) co_return;
    if (opened) params_.sealKey = std::move(opened->key);
  }
  // Still no key means the password was cancelled or wrong; stopping here keeps plain text from
  // being stored in place of a sealed value.
  if (params_.passwordProtected && !params_.sealKey) co_return;
  QString stored = text_;
  if (params_.passwordProtected) {
    std::optional<QString> sealed = params_.sealing.seal(text_, *params_.sealKey);
    if (!sealed) {
      // The screen stays with the edits; nothing was stored.
      showErrorSnackBar(this, appTextsOrEnglish(this).fieldRowSealFailed());
      co_return;
    }
    stored = *sealed;
  }
  params_.onUpdateValue(stored);
  // The owner's callback may rebuild its interface and delete this screen, so it is checked once
  // more.
  if (!self) co_return;
  // The saved text becomes the baseline before close(), so if close() does not pop the page, the
  // screen remains in view mode without unsaved edits.
  baseline_ = text_;
  editMode_ = false;
  refresh();
  close();
}

QCoro::Task<> FieldFullScreenViewerScreen::handleCloseOrPop() {
  QPointer<FieldFullScreenViewerScreen> self = this;
  if (isDirty()) {
    const bool confirmed = co_await confirmDiscard();
    if (!self || !confirmed) co_return;
  }
  close();
}

void FieldFullScreenViewerScreen::close() {
  // pop() takes no page and removes the top one, so it is called only when that is this screen's
  // page; otherwise another page would disappear.
  if (Navigator* navigator = Navigator::of(this); navigator && navigator->isTopPage(navigator->pageOf(this))) {
    navigator->pop();
  }
}

QCoro::Task<> showFieldFullScreenViewer(QWidget* context, FieldFullScreenViewerScreen::Params params) {
  Navigator* navigator = Navigator::of(context);
  // Tested before the screen is built, so without a navigator nothing is created and the value is
  // simply dropped with params.
  if (navigator == nullptr) co_return;
  auto* screen = new FieldFullScreenViewerScreen(std::move(params));
  co_await navigator->push(screen);
}

}  // namespace ostrel

#include "moc_field_full_screen_viewer.cpp"
