/*
 * Draws an on-screen keyboard panel that edits a QLineEdit through clicks. A key click reaches
 * typeChar or backspace, which rewrite the field's text and caret; the field's textChanged signal
 * then refreshes the preview line. rows_ holds the current key order of the three pages:
 * applyShuffleForCurrentMode refills it, and refreshKeys relabels one fixed set of KeyCap widgets
 * from it. Key presses also restart an idle countdown that ends in requestClose, which does no
 * more than call onClose. Sizes follow the panel width, through applyMetrics. The build functions
 * must run before the refresh functions, which use the widgets without null checks.
 */
#include "app/ui/widgets/secure_virtual_keyboard.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

// The App's preferences; none for a keyboard outside the App (reads give the
// standard order, writes are only logged).
Preferences preferencesOf(const QWidget* context) {
  const AppServices* services = AppServices::find(context);
  return services ? services->preferences() : Preferences();
}

// Shared by the panel's outline and the flash layer, so the tint has the same rounded corners as
// the panel.
constexpr int kPanelRadius = 14;
// The layout margin on all four sides, so it is taken off twice before the keys are sized: a panel
// of 520 leaves 504 for a row.
constexpr int kPanelPadding = 8;
// Peak opacity of the flash; the painted alpha is this times flash_, which runs from 0 to 1 and
// back.
constexpr qreal kFlashOpacity = 0.18;
// Length of the longest row in the tables below. Keys are sized for this many on each page, so
// switching pages keeps their size. A longer row needs a higher value here.
constexpr int kMaxKeysInRow = 10;

// Each key must be a single UTF-16 unit, because shuffling swaps QChars and refreshKeys cuts rows
// with mid(k, 1). Letters are stored in lower case; caps is applied when a key is labelled and
// when it is typed.
const SecureVirtualKeyboard::Rows kLetters{"qwertyuiop", "asdfghjkl", "zxcvbnm"};
const SecureVirtualKeyboard::Rows kNumbers{"1234567890", "+-*/=()[]", "_,.:;?!"};
// Every printable ASCII punctuation character exactly once.
const SecureVirtualKeyboard::Rows kSymbols{"~`!@#$%^&*", "()-_+={}|", "[]\\:;\"'", "<>,.?/"};

QToolButton* chromeButton(const QString& glyph, const QColor& ink, const QString& tooltip, const QString& name,
                          int size = 20) {
  // Made without a parent; the layout the caller adds it to hands it to the widget that owns the
  // layout.
  auto* button = new QToolButton();
  button->setObjectName(name);
  // QToolButton accepts Tab focus by default, which could move the focus from the edited field
  // onto the panel.
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoRaise(true);
  button->setIconSize(QSize(size, size));
  button->setIcon(materialGlyphIcon(glyph, ink, size));
  button->setToolTip(tooltip);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet("QToolButton { border: none; background: transparent; padding: 2px; }");
  return button;
}

// Characters as the user counts them: a surrogate pair is one.
int codePointCount(const QString& text) {
  // For the letter a followed by one emoji outside the basic plane, size() is 3 and the result is
  // 2. A surrogate without its partner counts as one.
  int count = 0;
  for (int i = 0; i < text.size(); ++i) {
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    ++count;
  }
  return count;
}

}  // namespace

// Covers the whole panel in the primary colour while a key press flashes; the
// same for every key, and clicks pass through to the keys.
class SecureVirtualKeyboard::FlashLayer : public QWidget {
 public:
  explicit FlashLayer(SecureVirtualKeyboard* keyboard) : QWidget(keyboard), keyboard_(keyboard) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The value belongs to the keyboard's animation, whose valueChanged handler schedules this
    // repaint. Halfway through, 0.18 * 0.5 gives an alpha of 0.09.
    const qreal v = keyboard_->flash_;
    if (v <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kPanelRadius, kPanelRadius);
    QColor color = style::Palette::of(this).accent;
    color.setAlphaF(static_cast<float>(kFlashOpacity * v));
    p.fillPath(shape, color);
  }

 private:
  SecureVirtualKeyboard* keyboard_;
};

// Reckons 40 px for each character key with its gap and shrinks everything by one factor when the
// longest row would not fit; extra width never enlarges the keys. A width of 300 for 10 keys gives
// 300 / 400 = 0.75: keys of 26 by 30, wide keys of 42, font 12, and an icon of 13.5 raised to 14.
KeyboardMetrics KeyboardMetrics::forWidth(int keysInLongestRow, qreal width) {
  KeyboardMetrics m;
  qreal scale = 1;
  if (keysInLongestRow > 0 && width < 40.0 * keysInLongestRow)
    scale = std::max<qreal>(width, 0) / (40.0 * keysInLongestRow);
  // At scale 0 this is -4, so the result has to be bounded before it becomes a widget size;
  // applyMetrics raises it to at least 1.
  m.keyWidth = 40 * scale - 4;  // each character key keeps 2 px either side
  m.keyHeight = 40 * scale;
  m.wideKeyWidth = 56 * scale;
  m.fontSize = std::clamp<qreal>(16 * scale, 12, 16);
  m.iconSize = std::clamp<qreal>(18 * scale, 14, 18);
  return m;
}

// ---- KeyCap -------------------------------------------------------------------

KeyCap::KeyCap(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

// What is typed and what is drawn are kept apart: with caps on, the key holds "q" and shows "Q".
// An empty character makes the click handler ignore the key.
void KeyCap::setKey(const QString& character, const QString& shown) {
  keyText_ = character;
  setText(shown);
  update();
}

void KeyCap::setGlyph(const QString& materialName) {
  glyph_ = materialName;
  update();
}

void KeyCap::setKind(Kind kind) {
  if (kind_ == kind) return;
  kind_ = kind;
  update();
}

void KeyCap::setFontPixelSize(qreal size) {
  fontSize_ = size;
  update();
}

void KeyCap::setGlyphSize(qreal size) {
  glyphSize_ = size;
  update();
}

// The size of an unscaled key; applyMetrics later replaces it with a fixed size.
QSize KeyCap::sizeHint() const { return {36, 40}; }

void KeyCap::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const style::Palette palette = style::Palette::of(this);
  const QColor fill = kind_ == Kind::accent        ? palette.accent
                      : kind_ == Kind::highlighted ? palette.accentContainer
                                                   : palette.control;
  const QColor ink = kind_ == Kind::accent ? palette.onAccent : palette.text;
  // Key rows are stacked without spacing, so these 2 px above and below make the 4 px vertical gap
  // that matches the row layout's spacing sideways.
  const QRectF box = QRectF(rect()).adjusted(0, 2, 0, -2);
  QPainterPath shape;
  shape.addRoundedRect(box, 6, 6);
  p.fillPath(shape, fill);
  // A glyph wins over the label: once one is set, text() is not drawn.
  if (!glyph_.isEmpty()) {
    const int size = static_cast<int>(std::lround(glyphSize_));
    const QPixmap glyph = materialGlyphPixmap(glyph_, ink, size, devicePixelRatioF());
    const QPointF topLeft = box.center() - QPointF(size / 2.0, size / 2.0);
    p.drawPixmap(topLeft, glyph);
    return;
  }
  QFont font = this->font();
  // A pixel size must be above 0, hence the lower bound after rounding.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(fontSize_))));
  p.setFont(font);
  p.setPen(ink);
  p.drawText(box, Qt::AlignCenter, text());
}

// ---- SecureVirtualKeyboard -------------------------------------------------------

void SecureVirtualKeyboard::setIdleCloseInterval(int ms) {
  // If the countdown is not running, the new length is just stored and used by the next
  // kickAutoCloseTimer.
  idleCloseMs_ = ms;
  if (idleTimer_->isActive()) kickAutoCloseTimer();
}

const SecureVirtualKeyboard::Rows& SecureVirtualKeyboard::standardRows(Page page) {
  switch (page) {
    case Page::numbers:
      return kNumbers;
    case Page::symbols:
      return kSymbols;
    case Page::letters:
      break;
  }
  return kLetters;
}

// The controller may be null, and may also be destroyed while the keyboard is open, since it is
// held in a QPointer; the keys then type nothing and the preview treats the text as empty.
SecureVirtualKeyboard::SecureVirtualKeyboard(QLineEdit* controller, Callbacks callbacks, QWidget* parent)
    : QFrame(parent), controller_(controller), callbacks_(std::move(callbacks)) {
  setObjectName("secureVirtualKeyboard");
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_StyledBackground, false);
  // Filled before the first refreshKeys, which reads the labels from rows_. The standard order
  // stays until the stored mode is read.
  for (Page page : {Page::letters, Page::numbers, Page::symbols}) rows_[static_cast<int>(page)] = standardRows(page);
  metrics_ = KeyboardMetrics::forWidth(kMaxKeysInRow, kMaxPanelWidth - 2 * kPanelPadding);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPanelPadding, kPanelPadding, kPanelPadding, kPanelPadding);
  column->setSpacing(6);
  column->addWidget(buildHeader());
  column->addWidget(buildInputPreview());
  column->addWidget(buildPageTabs());
  column->addWidget(buildKeyRows());
  column->addWidget(buildBottomRow());
  // Created after the keys so that it lies above them, and kept out of the layout; resizeEvent
  // gives it its geometry.
  flashLayer_ = new FlashLayer(this);

  idleTimer_ = new QTimer(this);
  idleTimer_->setObjectName("secureKeyboardIdleTimer");
  // Fires once per countdown. If the owner leaves the panel open after onClose, the next counted
  // action starts a new one.
  idleTimer_->setSingleShot(true);
  idleTimer_->setTimerType(Qt::PreciseTimer);
  connect(idleTimer_, &QTimer::timeout, this, [this] {
    if (!closed_) requestClose();
  });

  flashCtrl_ = new QVariantAnimation(this);
  flashCtrl_->setStartValue(0.0);
  flashCtrl_->setEndValue(1.0);
  flashCtrl_->setDuration(kFlashMs);
  connect(flashCtrl_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    flash_ = v.toReal();
    flashLayer_->update();
  });
  // One flash is two runs of the same animation: 90 ms forward to full tint, then 90 ms backward
  // to none. The end of the backward run leaves flash_ at exactly 0, where the layer paints
  // nothing.
  connect(flashCtrl_, &QVariantAnimation::finished, this, [this] {
    if (closed_) return;
    if (flashCtrl_->direction() == QAbstractAnimation::Forward) {
      flashCtrl_->setDirection(QAbstractAnimation::Backward);
      flashCtrl_->start();
    } else {
      flash_ = 0;
      flashLayer_->update();
    }
  });

  if (controller_) {
    // Also typing on the physical keyboard shows in the preview.
    connect(controller_, &QLineEdit::textChanged, this, [this] { refreshPreview(); });
  }
  // Labels, preview, mode buttons and tabs get their first state here; the key sizes come later,
  // from heightForWidth or the first resizeEvent.
  refreshKeys();
  refreshPreview();
  refreshChrome();
  kickAutoCloseTimer();
  // The stored mode arrives after the first showing, as a read of the store.
  QTimer::singleShot(0, this, [this] {
    if (closed_) return;
    // Assigned directly instead of through setLayoutMode, which would write the value just read
    // back to the store.
    layoutMode_ = SecureVirtualKeyboardPrefs::read(preferencesOf(this));
    applyShuffleForCurrentMode();
    refreshChrome();
  });
}

SecureVirtualKeyboard::~SecureVirtualKeyboard() {
  // Set before the stops, so that a handler still triggered during teardown returns early instead
  // of calling back into the owner.
  closed_ = true;
  idleTimer_->stop();
  flashCtrl_->stop();
}

QWidget* SecureVirtualKeyboard::buildHeader() {
  const AppLocalizations& texts = appTextsOrEnglish(controller_);
  auto* header = new QWidget();
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(4, 0, 0, 0);
  row->setSpacing(8);
  auto* shield = new QLabel();
  const style::Palette palette = style::Palette::of(this);
  shield->setPixmap(materialGlyphPixmap("shield", palette.accent, 20, devicePixelRatioF()));
  shield->setFixedSize(20, 20);
  row->addWidget(shield);

  auto* selector = new QWidget();
  selector->setObjectName("secure_kb_layout_mode");
  auto* segments = new QHBoxLayout(selector);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  auto* group = new QButtonGroup(selector);
  group->setExclusive(true);
  // Order matters: the index becomes the button id, which is cast to
  // SecureVirtualKeyboardLayoutMode on a click and compared with layoutMode_ in refreshChrome.
  // Labels, names and enum values must stay aligned.
  const std::array<QString, 3> labels{texts.keyboardLayoutFixed(), texts.keyboardLayoutRandom(),
                                      texts.keyboardLayoutShuffle()};
  const std::array<const char*, 3> names{"secureKeyboardModeFixed", "secureKeyboardModeRandom",
                                         "secureKeyboardModeShuffle"};
  for (int i = 0; i < 3; ++i) {
    auto* segment = new QToolButton();
    segment->setObjectName(names[i]);
    segment->setText(labels[i]);
    segment->setCheckable(true);
    segment->setFocusPolicy(Qt::NoFocus);
    segment->setCursor(Qt::PointingHandCursor);
    segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    segment->setMinimumHeight(28);
    // Rounds just the outer corners, so the three buttons read as one segmented control.
    const QString corners = i == 0   ? "border-top-left-radius: 14px; border-bottom-left-radius: 14px;"
                            : i == 2 ? "border-top-right-radius: 14px; border-bottom-right-radius: 14px;"
                                     : "";
    segment->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %2; %1 background: %3; color: %4;"
                                          " padding: 2px 8px; font-size: 12px; }"
                                          "QToolButton:checked { background: %5; color: %6; }")
                               .arg(corners, style::qss(palette.controlEdge), style::qss(palette.surface),
                                    style::qss(palette.text), style::qss(palette.accentContainer),
                                    style::qss(palette.title)));
    group->addButton(segment, i);
    segments->addWidget(segment, 1);
    modeButtons_[i] = segment;
  }
  // idClicked comes from clicks and not from setChecked, so refreshChrome can mark the current
  // mode without triggering a save.
  connect(group, &QButtonGroup::idClicked, this,
          [this](int id) { setLayoutMode(static_cast<SecureVirtualKeyboardLayoutMode>(id)); });
  row->addWidget(selector, 1);

  closeButton_ = chromeButton("close", palette.muted, texts.closeOnScreenKeyboard(), "secureKeyboardClose");
  connect(closeButton_, &QToolButton::clicked, this, [this] { requestClose(); });
  row->addWidget(closeButton_);
  return header;
}

QWidget* SecureVirtualKeyboard::buildInputPreview() {
  const AppLocalizations& texts = appTextsOrEnglish(controller_);
  auto* box = new QFrame();
  box->setObjectName("secureKeyboardPreviewBox");
  const style::Palette palette = style::Palette::of(this);
  box->setStyleSheet(
      QStringLiteral("#secureKeyboardPreviewBox { border: 1px solid %1; border-radius: 6px; background: %2; }")
          .arg(style::qss(palette.controlEdge), style::qss(palette.control)));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(2, 0, 2, 0);
  row->setSpacing(0);
  // Icon and tooltip match obscured_ starting as true; refreshPreview replaces both on each
  // toggle.
  previewToggle_ = chromeButton("visibility_off", palette.muted, texts.showPassword(), "secureKeyboardPreviewToggle");
  connect(previewToggle_, &QToolButton::clicked, this, [this] { togglePreview(); });
  row->addWidget(previewToggle_);
  preview_ = new QLineEdit();
  preview_->setObjectName("secure_kb_input_preview");
  preview_->setReadOnly(true);
  preview_->setFocusPolicy(Qt::NoFocus);
  // No selection, no context menu: the preview is only looked at.
  preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
  preview_->setContextMenuPolicy(Qt::NoContextMenu);
  preview_->setFrame(false);
  preview_->setStyleSheet(
      QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; font-size: 15px; }")
          .arg(style::qss(palette.text)));
  preview_->setMinimumHeight(30);
  row->addWidget(preview_, 1);
  clearAll_ = chromeButton("close", palette.muted, texts.clearAll(), "secureKeyboardClearAll", 18);
  connect(clearAll_, &QToolButton::clicked, this, [this] { clearAll(); });
  row->addWidget(clearAll_);
  return box;
}

QWidget* SecureVirtualKeyboard::buildPageTabs() {
  const style::Palette palette = style::Palette::of(this);
  auto* bar = new QWidget();
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  // Same order as the Page enum, since the tab index is cast to Page on a click and compared with
  // page_ in refreshChrome.
  const std::array<QString, 3> labels{"abc", "123", "#+="};
  const std::array<const char*, 3> names{"secureKeyboardTabLetters", "secureKeyboardTabNumbers",
                                         "secureKeyboardTabSymbols"};
  for (int i = 0; i < 3; ++i) {
    auto* tab = new QToolButton();
    tab->setObjectName(names[i]);
    tab->setText(labels[i]);
    tab->setFocusPolicy(Qt::NoFocus);
    tab->setCursor(Qt::PointingHandCursor);
    tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tab->setMinimumHeight(28);
    tab->setStyleSheet(
        QStringLiteral(
            "QToolButton { border: none; border-radius: 6px; background: transparent; color: %1; font-size: 13px; }"
            "QToolButton[current=\"true\"] { background: %2; color: %3; font-weight: 600; }")
            .arg(style::qss(palette.glyph), style::qss(palette.accentContainer), style::qss(palette.title)));
    connect(tab, &QToolButton::clicked, this, [this, i] { setPage(static_cast<Page>(i)); });
    row->addWidget(tab, 1);
    tabs_[i] = tab;
  }
  return bar;
}

QWidget* SecureVirtualKeyboard::buildKeyRows() {
  auto* block = new QWidget();
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // As many keys as the longest page needs; pages relabel them.
  const Rows& widest = kSymbols;
  // The symbols page has rows of 10, 9, 7 and 6 keys; letters and numbers use 10, 9 and 7, so they
  // fit into the first three. A row longer than its counterpart here would lose its last
  // characters, as refreshKeys fills only keys that exist.
  for (const QString& standardRow : widest) {
    auto* rowBox = new QWidget();
    auto* row = new QHBoxLayout(rowBox);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addStretch(1);
    std::vector<KeyCap*> keys;
    for (int k = 0; k < standardRow.size(); ++k) {
      auto* key = new KeyCap();
      key->setObjectName("secureKeyboardKey");
      connect(key, &KeyCap::clicked, this, [this, key] {
        // keyText() returns a copy, so the character stays the clicked one even when typeChar
        // relabels the keys in the per-press mode. Caps is applied here because the stored
        // character is lower case.
        if (!key->keyText().isEmpty())
          typeChar(page_ == Page::letters && caps_ ? key->keyText().toUpper() : key->keyText());
      });
      row->addWidget(key);
      keys.push_back(key);
    }
    row->addStretch(1);
    column->addWidget(rowBox);
    rowBoxes_.push_back(rowBox);
    keyRows_.push_back(std::move(keys));
  }
  return block;
}

QWidget* SecureVirtualKeyboard::buildBottomRow() {
  const AppLocalizations& texts = appTextsOrEnglish(controller_);
  auto* bar = new QWidget();
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(2, 0, 2, 0);
  row->setSpacing(4);
  capsKey_ = new KeyCap();
  capsKey_->setObjectName("secureKeyboardCaps");
  capsKey_->setToolTip(texts.capsLock());
  connect(capsKey_, &KeyCap::clicked, this, [this] { toggleCaps(); });
  row->addWidget(capsKey_);
  // Takes the place of the caps key on pages without letters, at the same size, so the space bar
  // neither moves nor grows.
  capsSpacer_ = new QWidget();
  row->addWidget(capsSpacer_);
  space_ = new KeyCap();
  space_->setObjectName("secureKeyboardSpace");
  // This sets the label alone; keyText() stays empty, and the handler below supplies the blank
  // itself.
  space_->setText(texts.spaceKey());
  space_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(space_, &KeyCap::clicked, this, [this] { typeChar(QStringLiteral(" ")); });
  row->addWidget(space_, 1);
  enter_ = new KeyCap();
  enter_->setObjectName("secureKeyboardEnter");
  enter_->setGlyph("keyboard_return");
  enter_->setKind(KeyCap::Kind::accent);
  enter_->setAccessibleName(texts.enterKey());
  connect(enter_, &KeyCap::clicked, this, [this] { enter(); });
  row->addWidget(enter_);
  backspace_ = new KeyCap();
  backspace_->setObjectName("secureKeyboardBackspace");
  backspace_->setGlyph("backspace");
  backspace_->setToolTip(texts.backspaceKey());
  connect(backspace_, &KeyCap::clicked, this, [this] { backspace(); });
  row->addWidget(backspace_);
  return bar;
}

// Reorders all three pages, starting from the standard rows each time, so returning to the fixed
// mode restores the original order. In the other modes a page switch also brings a new order,
// because setPage calls this.
void SecureVirtualKeyboard::applyShuffleForCurrentMode() {
  for (Page page : {Page::letters, Page::numbers, Page::symbols}) {
    const Rows& standard = standardRows(page);
    rows_[static_cast<int>(page)] =
        layoutMode_ == SecureVirtualKeyboardLayoutMode::fixed ? standard : shuffleRows(standard);
  }
  refreshKeys();
}

// Shuffles the page as one pool and cuts it back into rows of the old lengths, so a key can land
// in another row while the shape stays. Letters are cut at 0, 10 and 19 into rows of 10, 9 and 7.
SecureVirtualKeyboard::Rows SecureVirtualKeyboard::shuffleRows(const Rows& standard) {
  QString keys;
  for (const QString& row : standard) keys += row;
  // Fisher-Yates with draws from the operating system's secure source.
  for (int i = static_cast<int>(keys.size()) - 1; i >= 1; --i) {
    // The bound is i + 1 so that j can equal i; a key may keep its place, which an even shuffle
    // needs.
    const int j = static_cast<int>(random_.below(static_cast<std::uint32_t>(i) + 1));
    std::swap(keys[i], keys[j]);
  }
  Rows out;
  int at = 0;
  for (const QString& row : standard) {
    out.push_back(keys.mid(at, row.size()));
    at += static_cast<int>(row.size());
  }
  return out;
}

// Replaces the selection, or inserts at the caret when there is none. With "abcd" and "bc"
// selected, typing x gives start 1 and end 3, the text "axd" and the caret at 2.
void SecureVirtualKeyboard::typeChar(const QString& character) {
  if (closed_ || !controller_) return;
  const QString text = controller_->text();
  int start = controller_->hasSelectedText() ? controller_->selectionStart() : controller_->cursorPosition();
  int end = controller_->hasSelectedText() ? controller_->selectionEnd() : start;
  // Without a usable position the character goes to the end of the text.
  if (start < 0 || end < 0) start = end = static_cast<int>(text.size());
  start = std::clamp(start, 0, static_cast<int>(text.size()));
  end = std::clamp(end, 0, static_cast<int>(text.size()));
  if (end < start) std::swap(start, end);
  QString edited = text;
  edited.replace(start, end - start, character);
  controller_->setText(edited);
  // setText puts the caret at the end and drops the selection, so the caret has to be set after
  // it.
  controller_->setCursorPosition(start + static_cast<int>(character.size()));
  afterKeyPress();
}

// Removes the selection, or else the character before the caret. On an empty field, or with the
// caret at 0, nothing is removed, but the press still flashes, restarts the countdown and reports
// through afterKeyPress.
void SecureVirtualKeyboard::backspace() {
  if (closed_ || !controller_) return;
  const QString text = controller_->text();
  if (!text.isEmpty()) {
    int start = controller_->hasSelectedText() ? controller_->selectionStart() : controller_->cursorPosition();
    int end = controller_->hasSelectedText() ? controller_->selectionEnd() : start;
    start = std::clamp(start, 0, static_cast<int>(text.size()));
    end = std::clamp(end, 0, static_cast<int>(text.size()));
    if (end < start) std::swap(start, end);
    if (start == end && start > 0) {
      // A character made of a surrogate pair goes whole.
      const bool pair = start >= 2 && text.at(start - 1).isLowSurrogate() && text.at(start - 2).isHighSurrogate();
      // For the letter a and an emoji pair with the caret at 3, start becomes 1 and both halves
      // go; removing one unit would leave a broken character.
      start -= pair ? 2 : 1;
    }
    if (start != end) {
      QString edited = text;
      edited.remove(start, end - start);
      controller_->setText(edited);
      controller_->setCursorPosition(start);
    }
  }
  afterKeyPress();
}

// Common end of typeChar and backspace. The owner's callback comes last, when the field, the
// preview and any new key order are already in place.
void SecureVirtualKeyboard::afterKeyPress() {
  kickAutoCloseTimer();
  flash();
  if (layoutMode_ == SecureVirtualKeyboardLayoutMode::randomPerPress) applyShuffleForCurrentMode();
  if (callbacks_.onChanged) callbacks_.onChanged();
}

// Relabels the keys without a new shuffle, so in the random modes the letters keep their places
// when caps changes.
void SecureVirtualKeyboard::toggleCaps() {
  caps_ = !caps_;
  kickAutoCloseTimer();
  flash();
  refreshKeys();
}

void SecureVirtualKeyboard::enter() {
  kickAutoCloseTimer();
  flash();
  // The owner may delete the keyboard inside onEnter; the QPointer turns null then, and
  // requestClose is not called on a dead object.
  QPointer<SecureVirtualKeyboard> self = this;
  if (callbacks_.onEnter) callbacks_.onEnter();
  if (self) requestClose();
}

void SecureVirtualKeyboard::clearAll() {
  // An empty field is left alone: no callback and no new countdown. Otherwise clear() emits
  // textChanged, and refreshPreview hides the clear button.
  if (!controller_ || controller_->text().isEmpty()) return;
  controller_->clear();
  if (callbacks_.onChanged) callbacks_.onChanged();
  kickAutoCloseTimer();
}

void SecureVirtualKeyboard::togglePreview() {
  obscured_ = !obscured_;
  refreshPreview();
  kickAutoCloseTimer();
}

void SecureVirtualKeyboard::setPage(Page page) {
  page_ = page;
  applyShuffleForCurrentMode();
  refreshChrome();
  kickAutoCloseTimer();
}

// Keys and mode buttons change at once; the save waits for the event loop. It holds copies of the
// mode and the preferences and names no receiver object, so it still runs if the keyboard has been
// deleted by then.
void SecureVirtualKeyboard::setLayoutMode(SecureVirtualKeyboardLayoutMode mode) {
  layoutMode_ = mode;
  applyShuffleForCurrentMode();
  refreshChrome();
  // Not awaited: a slow or failing store never holds up the keys.
  QTimer::singleShot(
      0, [mode, preferences = preferencesOf(this)] { SecureVirtualKeyboardPrefs::write(mode, preferences); });
}

void SecureVirtualKeyboard::kickAutoCloseTimer() {
  if (closed_) return;
  // Starting a running QTimer restarts it, so the panel closes after idleCloseMs_ without a
  // counted action. Text typed on the physical keyboard updates the preview but does not pass
  // through here.
  idleTimer_->start(idleCloseMs_);
}

void SecureVirtualKeyboard::flash() {
  if (closed_) return;
  // A press during a running flash starts it over from 0. The direction must be set again because
  // a completed flash leaves it at Backward.
  flashCtrl_->stop();
  flashCtrl_->setDirection(QAbstractAnimation::Forward);
  flashCtrl_->start();
}

// Does not mark the keyboard as closed; closed_ is set by the destructor. Until the owner removes
// the panel, a further request calls onClose again.
void SecureVirtualKeyboard::requestClose() {
  if (closed_) return;
  if (callbacks_.onClose) callbacks_.onClose();
}

// Fits the current page into the fixed key widgets: the fourth row is hidden for letters and
// numbers, and keys beyond a row's length are hidden too.
void SecureVirtualKeyboard::refreshKeys() {
  const Rows& rows = rows_[static_cast<int>(page_)];
  const bool upper = page_ == Page::letters && caps_;
  for (std::size_t r = 0; r < keyRows_.size(); ++r) {
    const bool used = r < rows.size();
    rowBoxes_[r]->setVisible(used);
    for (std::size_t k = 0; k < keyRows_[r].size(); ++k) {
      KeyCap* key = keyRows_[r][k];
      const bool present = used && static_cast<int>(k) < rows[r].size();
      key->setVisible(present);
      if (!present) {
        // Clears what an earlier page left on the key, so a hidden key holds no character to type.
        key->setKey({}, {});
        continue;
      }
      const QString character = rows[r].mid(static_cast<int>(k), 1);
      key->setKey(character, upper ? character.toUpper() : character);
    }
  }
  const bool letters = page_ == Page::letters;
  capsKey_->setVisible(letters);
  capsSpacer_->setVisible(!letters);
  capsKey_->setGlyph(caps_ ? "keyboard_capslock" : "arrow_upward");
  capsKey_->setKind(caps_ ? KeyCap::Kind::highlighted : KeyCap::Kind::plain);
}

void SecureVirtualKeyboard::refreshPreview() {
  const AppLocalizations& texts = appTextsOrEnglish(controller_ ? static_cast<QWidget*>(controller_) : this);
  const QString text = controller_ ? controller_->text() : QString();
  // While hidden, the preview widget receives one bullet per character and not the text itself;
  // the text enters it only once the user chooses to show it.
  preview_->setText(obscured_ ? QString(codePointCount(text), QChar(0x2022)) : text);
  // Crossed-out eye while hidden, the reverse of the password fields' toggle.
  previewToggle_->setIcon(
      materialGlyphIcon(obscured_ ? "visibility_off" : "visibility", style::Palette::of(this).muted, 20));
  previewToggle_->setToolTip(obscured_ ? texts.showPassword() : texts.hidePassword());
  clearAll_->setVisible(!text.isEmpty());
}

void SecureVirtualKeyboard::refreshChrome() {
  for (int i = 0; i < 3; ++i) {
    // In an exclusive group, unchecking the checked button has no effect; checking the new one
    // releases the old. Moving from mode 0 to 2, the first call is ignored and the third switches
    // both.
    modeButtons_[i]->setChecked(static_cast<int>(layoutMode_) == i);
    const bool current = static_cast<int>(page_) == i;
    if (tabs_[i]->property("current").toBool() != current) {
      tabs_[i]->setProperty("current", current);
      // A style sheet does not re-evaluate a [current="true"] selector by itself when the property
      // changes; unpolish and polish make it. The check above skips this for tabs whose state
      // stays the same.
      tabs_[i]->style()->unpolish(tabs_[i]);
      tabs_[i]->style()->polish(tabs_[i]);
    }
  }
}

void SecureVirtualKeyboard::applyMetrics(int panelWidth) {
  metrics_ = KeyboardMetrics::forWidth(kMaxKeysInRow, panelWidth - 2 * kPanelPadding);
  // Rounding down keeps a full row inside the panel. A panel of 320 leaves 304, so the scale is
  // 0.76 and a key of 26.4 by 30.4 becomes 26 by 30; ten keys and nine gaps of 4 then take 296.
  const int keyW = std::max(1, static_cast<int>(std::floor(metrics_.keyWidth)));
  const int keyH = std::max(1, static_cast<int>(std::floor(metrics_.keyHeight)));
  const int wideW = std::max(1, static_cast<int>(std::floor(metrics_.wideKeyWidth)));
  for (auto& row : keyRows_) {
    for (KeyCap* key : row) {
      key->setFixedSize(keyW, keyH);
      key->setFontPixelSize(metrics_.fontSize);
    }
  }
  for (KeyCap* wide : {capsKey_, enter_, backspace_}) {
    wide->setFixedSize(wideW, keyH);
    wide->setGlyphSize(metrics_.iconSize);
  }
  capsSpacer_->setFixedSize(wideW, keyH);
  space_->setFixedHeight(keyH);
  // The space label is smaller than the key characters: 12 px at full height, shrinking with it
  // but not below 10.
  space_->setFontPixelSize(std::clamp<qreal>(12 * metrics_.keyHeight / 40, 10, 12));
}

// Measures by really resizing the keys, hence the const_cast: the keys keep the sizes for the
// queried width until the next query or resize. The layout must be activated first, or minimumSize
// could still reflect the previous sizes.
int SecureVirtualKeyboard::heightForWidth(int width) const {
  auto* self = const_cast<SecureVirtualKeyboard*>(this);
  self->applyMetrics(width);
  self->layout()->activate();
  return layout()->minimumSize().height();
}

void SecureVirtualKeyboard::resizeEvent(QResizeEvent* event) {
  applyMetrics(width());
  // No layout manages the flash layer, so it follows the panel's size here, and raise keeps it
  // above the keys.
  flashLayer_->setGeometry(rect());
  flashLayer_->raise();
  QFrame::resizeEvent(event);
}

void SecureVirtualKeyboard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inward puts the 1 px outline on pixel centres, which keeps its straight edges
  // sharp and inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, kPanelRadius, kPanelRadius);
  // A soft drop shadow under the raised panel.
  for (int i = 3; i >= 1; --i) {
    QPainterPath shadow;
    shadow.addRoundedRect(box.adjusted(0, i, 0, i), kPanelRadius, kPanelRadius);
    p.fillPath(shadow, QColor::fromRgba(style::alpha(style::kShadow, 10)));
  }
  const style::Palette palette = style::Palette::of(this);
  p.fillPath(shape, palette.surface);
  p.setPen(QPen(palette.hairline, 1));
  p.drawPath(shape);
}

void SecureVirtualKeyboard::mousePressEvent(QMouseEvent* event) {
  event->accept();  // a click between keys never reaches the layer below
}

}  // namespace ostrel

#include "moc_secure_virtual_keyboard.cpp"
