/*
 * Lets the user pick any number of names from a list shown as wrapping chips, narrowed by a filter
 * field. Two inputs drive it: the filter text and selectedEntries_. A change of either runs
 * rebuild(), which throws the chips away and makes new ones, so a chip holds no state that has to
 * survive. Keys typed outside the field are led into it by handleTypeToFilterKey().
 * showEntriesDlg() puts the widget into a modal panel and waits for the value one of the buttons
 * closes the layer with.
 */
#include "app/item/pickers/entries_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/key_hub.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/glyph_tool_button.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/plain_tool_tip.h"

namespace ostrel {
namespace {

constexpr int kDialogWidth = 440;
constexpr int kDialogMaxHeight = 520;
constexpr int kChipGap = 6;

// Places its items left to right and wraps them onto new lines.
class WrapLayout : public QLayout {
 public:
  explicit WrapLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) { setContentsMargins(0, 0, 0, 0); }
  // A QLayout owns its items but not the widgets in them, so only the items are deleted here.
  ~WrapLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  // QList::value() gives null for an index out of range, which is how QLayout expects the end of
  // the items to be reported.
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // Runs the same placement as setGeometry() without moving anything, so the measured height
  // matches the lines drawn later. The rectangle's height of 0 does not matter, since place()
  // never reads it.
  int heightForWidth(int width) const override {
    const QMargins m = contentsMargins();
    return place(QRect(0, 0, width - m.left() - m.right(), 0), false) + m.top() + m.bottom();
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    place(rect.marginsRemoved(contentsMargins()), true);
  }
  QSize sizeHint() const override { return minimumSize(); }
  // The largest minimum of the single items, not their sum: the layout can always wrap down to one
  // item per line.
  QSize minimumSize() const override {
    QSize size;
    for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    return size;
  }

 private:
  // Walks the items once and returns the height used. With a width of 100, a gap of 6 and items
  // 40, 40 and 30 wide and 34 high, the first two start at 0 and 46; the third would end at 122,
  // so it moves to x 0, y 40, and the result is 74.
  int place(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem* item : items_) {
      const QSize hint = item->sizeHint();
      // An item wider than the line is cut to the line's width.
      const int w = std::min(hint.width(), rect.width());
      // The first item of a line never wraps, which would only leave an empty line. QRect::right()
      // is one less than x plus width, hence the 1.
      if (x > rect.x() && x + w > rect.right() + 1) {
        x = rect.x();
        y += lineHeight + gap_;
        lineHeight = 0;
      }
      if (apply) item->setGeometry(QRect(QPoint(x, y), QSize(w, hint.height())));
      x += w + gap_;
      lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
  }

  QList<QLayoutItem*> items_;
  int gap_;
};

// One entry of the picker: its text on one line, a check mark when chosen.
class EntryChip : public QAbstractButton {
 public:
  static constexpr QRgb kSelectedFill = style::kTagFill;
  static constexpr QRgb kSelectedInk = style::kTagInk;
  static constexpr QRgb kSelectedBorder = style::alpha(style::kTagInk, 0x33);
  static constexpr QRgb kFill = style::kControl;
  static constexpr QRgb kInk = style::kTitleInk;
  static constexpr int kCheck = 14;
  static constexpr int kPadX = 12;
  static constexpr int kPadY = 8;

  EntryChip(const QString& name, bool selected, int maxWidth)
      : name_(name), maxWidth_(maxWidth), textFont_(style::font(13, 400, -0.12)), metrics_(textFont_) {
    // Drawn here as typed; the button's own text doubles an "&", or Qt would
    // bind Alt and the letter after it to the chip.
    setText(plainButtonText(name));
    setCheckable(true);
    setChecked(selected);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(name);
    setObjectName("entryChip");
  }
  // The width depends on the checked state, as the check mark and its gap take 20 pixels. An
  // unchecked name 50.3 wide gives 24 + 51 + 2 = 77, and a checked one 97, unless maxWidth_ is
  // smaller. The final 2 is the border on both sides.
  QSize sizeHint() const override {
    const int check = isChecked() ? kCheck + 6 : 0;
    // Rounded up, so the text is never cut by a fraction of a pixel.
    const int text = static_cast<int>(std::ceil(metrics_.horizontalAdvance(name_)));
    const int lineHeight = qRound(textFont_.pixelSize() * 1.2);
    return {std::min(maxWidth_, 2 * kPadX + check + text + 2), 2 * kPadY + lineHeight + 2};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    const QColor ink = style::themedInk(this, QColor::fromRgba(on ? kSelectedInk : kInk));
    const QColor border = on ? QColor::fromRgba(kSelectedBorder) : OstrelDialogStyle::border(this);
    QPainterPath shape;
    // Inset by half a pixel so that the one-pixel pen covers whole pixels and is not cut off at
    // the widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(shape, style::themedInk(this, QColor::fromRgba(on ? kSelectedFill : kFill)));
    p.setPen(QPen(border, 1));
    p.drawPath(shape);
    int x = 1 + kPadX;
    if (on) {
      p.drawPixmap(x, (height() - kCheck) / 2, materialGlyphPixmap("check", ink, kCheck, devicePixelRatioF()));
      x += kCheck + 6;
    }
    // What is left after the border, the padding and the check mark. At the full size hint the
    // name fits; in a chip held to its maximum width it ends in an ellipsis.
    const QRectF textRect(x, 0, width() - x - kPadX, height());
    p.setPen(ink);
    // Its own font: a style sheet above may change the widget's.
    p.setFont(textFont_);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               metrics_.elidedText(name_, Qt::ElideRight, textRect.width()));
  }

 private:
  QString name_;
  int maxWidth_;
  QFont textFont_;
  QFontMetricsF metrics_;
};

QToolButton* iconButton(const QString& glyph, const QString& tooltip, const char* name) {
  QToolButton* button = glyphToolButton(name, glyph, QColor::fromRgba(style::kHintInk), 20, 32);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  return button;
}

// Printable characters only: no space, no control character.
bool isTypeToFilterText(const QString& text) {
  // Keys such as Shift or the arrows carry no text and must not start a filter.
  if (text.isEmpty()) return false;
  for (const QChar c : text)
    if (c.unicode() <= 32 || c.unicode() == 127) return false;
  return true;
}

}  // namespace

EntriesDlg::EntriesDlg(QStringList entryNames, QStringList selectedEntries, const QString& title, QWidget* parent)
    : QWidget(parent), entryNames_(std::move(entryNames)), selectedEntries_(std::move(selectedEntries)) {
  setObjectName("entriesDlg");
  // The dialog itself takes the focus when it opens, so typing reaches the
  // filter through type-to-filter rather than straight into the field.
  setFocusPolicy(Qt::StrongFocus);
  const AppLocalizations& texts = appTextsOrEnglish(parent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(12);

  // The close button on the right, an empty space as wide on the left, so
  // the title stays centred.
  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  auto* balance = new QWidget();
  balance->setFixedSize(32, 32);
  auto* titleLabel = OstrelDialogStyle::titleLabel(title, parent);
  titleLabel->setAlignment(Qt::AlignCenter);
  titleLabel->setWordWrap(true);
  auto* close = iconButton("close", texts.close(), "entriesClose");
  header->addWidget(balance);
  header->addWidget(titleLabel, 1);
  header->addWidget(close);
  layout->addLayout(header);

  filter_ = new OstrelTextField({.hintText = texts.entriesFilterHint()});
  filter_->setObjectName("entriesFilter");
  auto* searchIcon = new QLabel();
  searchIcon->setPixmap(materialGlyphPixmap("search", QColor::fromRgba(style::kHintInk), 20, devicePixelRatioF()));
  searchIcon->setFixedSize(36, 40);
  searchIcon->setAlignment(Qt::AlignCenter);
  filter_->setPrefix(searchIcon);
  clearFilter_ = iconButton("close", texts.entriesClearSearch(), "entriesClearFilter");
  clearFilter_->setFixedSize(24, 24);
  filter_->setSuffix(clearFilter_);
  layout->addWidget(filter_);

  chips_ = new QWidget();
  chips_->setObjectName("entriesChips");
  // Room on the right for the thin scroll bar.
  new WrapLayout(chips_, kChipGap);
  chips_->layout()->setContentsMargins(0, 0, 8, 0);
  scroll_ = new QScrollArea();
  scroll_->setWidget(chips_);
  // Makes the chip area follow the width of the viewport, so the wrap layout breaks its lines
  // there and the area scrolls only vertically.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }") +
                         style::thinVerticalScrollBarQss());
  layout->addWidget(scroll_, 1);
  // Shares the place of the scroll area: both have stretch 1, and rebuild() shows exactly one of
  // them.
  noMatches_ = OstrelDialogStyle::bodyLabel(texts.entriesNoMatches(), parent);
  noMatches_->setObjectName("entriesNoMatches");
  noMatches_->setAlignment(Qt::AlignCenter);
  noMatches_->setMinimumHeight(48);
  layout->addWidget(noMatches_, 1);

  auto* clearAll = styledButton(texts.clearAll(), ostrelSoftFilledButtonStyle(), "entriesClearAll");
  auto* apply = styledButton(texts.passwordGenApply(), ostrelPrimaryButtonStyle(), "entriesApply");
  layout->addWidget(OstrelDialogStyle::actionRow(apply, clearAll));

  // Closing hands over no value, unlike Clear all, which hands over an empty list. The caller can
  // thus tell "leave it as it was" from "nothing chosen".
  connect(close, &QToolButton::clicked, this, [this] { ModalLayer::of(this)->close(std::nullopt); });
  connect(clearAll, &QPushButton::clicked, this,
          [this] { ModalLayer::of(this)->close(QVariant::fromValue(QStringList())); });
  // Hands over the whole selection, including names the filter currently hides.
  connect(apply, &QPushButton::clicked, this,
          [this] { ModalLayer::of(this)->close(QVariant::fromValue(selectedEntries_)); });
  connect(clearFilter_, &QToolButton::clicked, this, [this] { filter_->edit()->clear(); });
  connect(filter_->edit(), &QLineEdit::textChanged, this, [this] { rebuild(); });
  // Enter in the filter is the keyboard's search action: it only filters.
  connect(filter_->edit(), &QLineEdit::returnPressed, this, [] {});

  KeyHub::addHandlerWhenPlaced(this, [this](QKeyEvent* event) { return handleTypeToFilterKey(event); });
  // The first call creates the chips and sets which of the clear button, the list and the
  // no-matches text are visible.
  rebuild();
}

EntriesDlg::~EntriesDlg() = default;

QLineEdit* EntriesDlg::filterEdit() const { return filter_->edit(); }

// Matches anywhere in the name, ignoring case and spaces around the filter text: " Wor " finds
// "Homework". The order of entryNames_ is kept.
QStringList EntriesDlg::visibleNames() const {
  const QString needle = filter_->text().trimmed().toLower();
  if (needle.isEmpty()) return entryNames_;
  QStringList out;
  for (const QString& name : entryNames_)
    if (name.toLower().contains(needle)) out.append(name);
  return out;
}

// A newly chosen name goes to the end, so the list handed over keeps the order of choosing, not
// that of the chips.
void EntriesDlg::toggle(const QString& name) {
  if (const qsizetype at = selectedEntries_.indexOf(name); at >= 0)
    selectedEntries_.removeAt(at);
  else
    selectedEntries_.append(name);
  rebuild();
}

void EntriesDlg::rebuild() {
  // Tests the raw text, not the trimmed one: a filter of spaces hides no name but can still be
  // cleared.
  clearFilter_->setVisible(!filter_->text().isEmpty());
  QLayout* wrap = chips_->layout();
  // Taking an item out of the layout leaves its widget alive in chips_, so the widget and the item
  // are deleted separately. takeAt() returns null once the layout is empty, which ends the loop.
  while (QLayoutItem* item = wrap->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QStringList names = visibleNames();
  // 440 less the dialog's side margins of 20 each and 12 more, which covers the 8 kept free for
  // the scroll bar: 388.
  const int maxChipWidth = kDialogWidth - 40 - 12;
  for (const QString& name : names) {
    auto* chip = new EntryChip(name, selectedEntries_.contains(name), maxChipWidth);
    // Queued: the chip is deleted by the rebuild the toggle causes.
    connect(
        chip, &QAbstractButton::clicked, this, [this, name] { toggle(name); }, Qt::QueuedConnection);
    wrap->addWidget(chip);
  }
  scroll_->setVisible(!names.isEmpty());
  noMatches_->setVisible(names.isEmpty());
}

// Returns true only when the key was put into the filter; with false it is left for others. The
// checks run from the dialog's state to the key itself.
bool EntriesDlg::handleTypeToFilterKey(QKeyEvent* event) {
  if (!isVisible() || (event->type() != QEvent::KeyPress)) return false;
  // Only the dialog on top takes the keys.
  ModalLayer* layer = ModalLayer::of(this);
  if (layer == nullptr || layer->isClosing()) return false;
  // Focus in a widget outside this layer means the key is not meant for the dialog. No focus at
  // all is accepted.
  if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && !layer->isAncestorOf(focus)) return false;
  // With the caret already in the field, normal typing handles the key; taking it here too would
  // replace the text by that one character.
  if (filter_->edit()->hasFocus()) return false;
  // Leaves shortcuts alone. Shift is not in the list, so capital letters still start a filter.
  if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) return false;
  const QString character = event->text();
  if (!isTypeToFilterText(character)) return false;
  focusFilterAndInsert(character);
  return true;
}

void EntriesDlg::focusFilterAndInsert(const QString& character) {
  QLineEdit* edit = filter_->edit();
  // Replaces whatever the filter held, so typing from outside the field starts a new search. The
  // change of text also runs rebuild() before the focus moves.
  edit->setText(character);
  edit->setCursorPosition(static_cast<int>(character.size()));
  edit->setFocus(Qt::OtherFocusReason);
  // Gaining the focus may select the text; put the caret back after it.
  QTimer::singleShot(0, this, [this, character] {
    QLineEdit* e = filter_->edit();
    // If more was typed before the timer fired, the text is left alone: after "a" and then "b" it
    // reads "ab" and no longer equals the captured "a".
    if (!isVisible() || !e->hasFocus() || e->text() != character) return;
    // Nothing to repair when the caret is already at the end. A selected "a" would otherwise be
    // overwritten by the next key.
    if (!e->hasSelectedText() && e->cursorPosition() == e->text().size()) return;
    e->setText(character);
    e->setCursorPosition(static_cast<int>(character.size()));
  });
}

QCoro::Task<std::optional<QStringList>> showEntriesDlg(QWidget* context, QStringList entryNames,
                                                       QStringList selectedEntries, QString title) {
  // Without an overlay host there is nowhere to show the dialog, so the call ends as if it had
  // been dismissed.
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  // The context is passed as parent only so that the constructor can look up texts and styles
  // through it. The widget is then detached, ready to become the panel's content.
  auto* dlg = new EntriesDlg(std::move(entryNames), std::move(selectedEntries), title, context);
  dlg->setParent(nullptr);
  OstrelAlertDialog::Params params;
  params.content = dlg;
  params.contentPadding = {};
  params.actionsPadding = {};
  params.minWidth = kDialogWidth;
  params.maxWidth = kDialogWidth;
  auto* panel = new OstrelAlertDialog(params);
  panel->setObjectName("entriesDialog");
  // Limits the panel's height, so a long list scrolls inside it.
  panel->setMaximumHeight(kDialogMaxHeight);
  const auto result = co_await ModalLayer::show(context, panel, panel->modalOptions());
  co_return resultAs<QStringList>(result);
}

}  // namespace ostrel

#include "moc_entries_dialog.cpp"
